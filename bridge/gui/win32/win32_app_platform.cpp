/*
 * Registers the common control classes and runs each dialog as a modal window that has no owner.
 */
#include "gui/win32/win32_app_platform.h"

#include "gui/win32/win32_dialog_window.h"

#include <commctrl.h>

void Win32AppPlatform::InitCommonControls() {
    INITCOMMONCONTROLSEX init{};
    init.dwSize = sizeof init;  // 8
    init.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&init);
}

int Win32AppPlatform::DoModal(CDialog& dialog) { return Win32DialogWindow::RunModal(dialog, nullptr); }
