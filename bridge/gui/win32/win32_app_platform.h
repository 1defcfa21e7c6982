// The application's toolkit on Win32: common controls and modal dialogs
// from templates.
#pragma once

#include "app/velmar_app.h"

class Win32AppPlatform final : public AppPlatform {
public:
    void InitCommonControls() override;
    int DoModal(CDialog& dialog) override;
};
