// The application's toolkit on Qt: modal dialogs from templates.
#pragma once

#include "app/velmar_app.h"

class QtAppPlatform final : public AppPlatform {
public:
    void SetRegistryKey(const char* key) override;
    int DoModal(CDialog& dialog) override;
};
