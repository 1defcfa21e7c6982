// Velmar on Qt: the CAN bridge dialog. No command line; the CAN device of
// channel 0 may be pinned with VELMAR_CAN_DEVICE (see can/program_can_backend.h).
#include <QApplication>

#include "app/dialog_template.h"
#include "app/velmar_app.h"
#include "app/velmar_dlg.h"
#include "can/program_can_backend.h"
#include "gui/qt/qt_app_platform.h"
#include "gui/qt/qt_dialog_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
    QApplication::setWindowIcon(VelmarIcon());
    QApplication::setQuitOnLastWindowClosed(false);  // the modal run decides

    ChannelBackend& can = ProgramCanBackend();
    SelectCanBackend(&can);

    QtAppPlatform platform;
    theApp.InitInstance(platform, &can);
    return 0;
}
