// Velmar on Qt: the CAN bridge dialog. No command line; the CAN device of
// channel 0 may be pinned with VELMAR_CAN_DEVICE (see can/program_can_backend.h)
// or chosen with "CAN device…" in the context menu (qt_can_settings.h).
#include <QApplication>

#include "app/dialog_template.h"
#include "app/velmar_app.h"
#include "app/velmar_dlg.h"
#include "can/program_can_backend.h"
#include "gui/qt/can_device_chooser.h"
#include "gui/qt/qt_app_platform.h"
#include "gui/qt/qt_can_settings.h"
#include "gui/qt/qt_dialog_window.h"
#include "gui/qt/runtime_dir.h"
#include "settings/can_settings.h"

int main(int argc, char** argv) {
    ProvideRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
    QApplication::setWindowIcon(VelmarIcon());
    QApplication::setQuitOnLastWindowClosed(false);  // the modal run decides

    ChannelRegistry& can = ProgramCanBackend();
    SelectCanBackend(&can);
    QtCanSettings settings;
    SelectCanSettings(&settings);
    QtDialogWindow::SetCanDeviceChooser(&settings, &ListCanDevices);

    QtAppPlatform platform;
    theApp.InitInstance(platform, &can);
    QtDialogWindow::SetCanDeviceChooser(nullptr, nullptr);
    SelectCanSettings(nullptr);
    return 0;
}
