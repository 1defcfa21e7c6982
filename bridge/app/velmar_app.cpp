#include "app/velmar_app.h"

#include "acquisition/connect_can.h"
#include "app/dialog_template.h"
#include "app/velmar_dlg.h"
#include "transmitter/frame_transmitter.h"

CVelmarApp theApp;

bool CVelmarApp::InitInstance(AppPlatform& platform, ChannelInfo* channels) {
    platform.InitCommonControls();
    platform.SetRegistryKey(kRegistryKey);
    {
        CVelmarDlg dlg(channels);
        m_pMainWnd = &dlg;
        m_dialogResult = platform.DoModal(dlg);
        m_pMainWnd = nullptr;
    }  // the dialog has stopped and joined its reader
    // What the end of the process would otherwise do, in an order that
    // leaves no worker with a released view or a vanished CAN layer: the
    // senders stop, then this process's side of the record goes (a no-op
    // after Close, which released it already).
    StopAllTestSenders();
    ReleaseBridgeRecord();
    return false;
}
