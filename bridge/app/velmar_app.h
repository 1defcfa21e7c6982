// The application object: one per process. InitInstance runs the main
// dialog modally and then ends the program's workers, so that nothing they
// use goes away under them.
#pragma once

#include "app/dialog.h"

// What the application needs of its toolkit.
class AppPlatform {
public:
    virtual ~AppPlatform() = default;
    virtual void InitCommonControls() {}
    // The framework's settings key; nothing is stored under it.
    virtual void SetRegistryKey(const char* /*key*/) {}
    // Builds the dialog's window from its template, attaches it, calls
    // OnInitDialog, runs it until EndDialog (or the window is closed by the
    // platform), calls WindowDestroying, destroys the window. The result.
    virtual int DoModal(CDialog& dialog) = 0;
};

class CVelmarApp {
public:
    // Always false: the program ends after the dialog, with no message loop
    // of its own.
    bool InitInstance(AppPlatform& platform);

    CDialog* m_pMainWnd = nullptr;
    int m_dialogResult = 0;
};

extern CVelmarApp theApp;
