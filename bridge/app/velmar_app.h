// The application object: one per process. InitInstance runs the main
// dialog modally and then ends the program's workers, so that nothing they
// use goes away under them.
#pragma once

#include "app/dialog.h"
#include "can/channel_info.h"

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
    // of its own. `channels` (may be null) is the selected CAN backend's,
    // for the dialog's status line.
    bool InitInstance(AppPlatform& platform, ChannelInfo* channels = nullptr);

    CDialog* m_pMainWnd = nullptr;
    int m_dialogResult = 0;
};

extern CVelmarApp theApp;
