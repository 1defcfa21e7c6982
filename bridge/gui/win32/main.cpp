// Velmar on Win32: the CAN bridge dialog. No command line; the CAN library
// canlib32.dll is loaded at the first Connect CAN (can/canlib/canlib_backend.h).
#include "app/velmar_app.h"
#include "app/velmar_dlg.h"
#include "can/canlib/canlib_backend.h"
#include "gui/win32/win32_app_platform.h"
#include "gui/win32/win32_dialog_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    DescribedCanBackend& can = CanlibBackendInstance();
    SelectCanBackend(&can);

    Win32AppPlatform platform;
    theApp.InitInstance(platform, &can);
    return 0;
}
