// Velmar on Qt: the CAN bridge dialog. Its command line is --help and
// --version (answered before Qt starts, with no display), and Qt's own
// options for graphical programs. The CAN device of channel 0 may be pinned
// with VELMAR_CAN_DEVICE (see can/program_can_backend.h) or chosen with
// "CAN device…" in the context menu (qt_can_settings.h).
#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/dialog_template.h"
#include "app/velmar_app.h"
#include "app/velmar_dlg.h"
#include "app/version.h"
#include "can/program_can_backend.h"
#include "command_line.h"
#include "standard_descriptors.h"
#include "gui/qt/can_device_chooser.h"
#include "gui/qt/qt_app_platform.h"
#include "gui/qt/qt_can_settings.h"
#include "gui/qt/qt_dialog_window.h"
#include "gui/qt/runtime_dir.h"
#include "settings/can_settings.h"
#include "settings/stored_can_device.h"

namespace {

constexpr char kProgram[] = "Velmar";
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "Usage: Velmar [--help | --version] [QT-OPTION]...\n"
    "The CAN bridge dialog: reads the vehicle's CAN bus, decodes steering, pedals\n"
    "and further signals, shows and records them, and publishes steering, throttle\n"
    "and brake in the shared record \"ucwinroadwithcan\" for the Sarnobel plug-in.\n"
    "\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Qt's options for graphical programs pass to Qt: -platform NAME, -display\n"
    "HOST:SCREEN, -style STYLE, -reverse and the others (man 7 qt6options).\n"
    "\n"
    "Environment:\n"
    "  VELMAR_CAN_DEVICE   channel 0's device as PLUGIN:INTERFACE (socketcan:can1);\n"
    "                      unset: the device chosen with \"CAN device…\" in the\n"
    "                      dialog's context menu, else the first adapter\n"
    "  VELMAR_CAN_BACKEND  qt: SocketCAN through Qt SerialBus's plug-in\n"
    "  VELMAR_VEHICLE_PROFILE  a vehicle profile (a DBC file and the signals that\n"
    "                      drive); unset: the one chosen with \"Vehicle profile…\",\n"
    "                      else the built-in table\n"
    "\n"
    "Exit status:\n"
    "  0   the dialog was closed (or help or version printed)\n"
    "  2   bad command line\n";

// Qt's options for graphical programs: those that take a value (as the
// next word or after '='), then those that take none. One dash or two.
constexpr std::string_view kQtWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                             "display", "geometry", "style", "stylesheet", "qmljsdebugger",
                                             "dialogs", "fontengine"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool Among(const std::string_view (&names)[N], std::string_view name) {
    for (const std::string_view n : names)
        if (n == name) return true;
    return false;
}

// Reads the words before Qt sees them: -1 to start the dialog, else the
// exit status (help, version or the error said).
int ReadCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "-h" || word == "--help") {
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitUsage;
        }
        if (word == "--version") {
            std::printf("%s %s\n", kProgram, kVersionText);
            return std::fflush(stdout) == 0 ? 0 : kExitUsage;
        }
        if (word.size() < 2 || word[0] != '-') {
            SayCommandLineError(kProgram, "takes no operand ('" + std::string(word) + "')");
            return kExitUsage;
        }
        std::string_view name = word.substr(word.starts_with("--") ? 2 : 1);
        const bool hasValue = name.find('=') != std::string_view::npos;
        name = name.substr(0, name.find('='));
        if (Among(kQtWithValue, name)) {
            if (!hasValue && ++i == argc) {
                SayCommandLineError(kProgram, std::string(word) + " needs a value");
                return kExitUsage;
            }
        } else if (!Among(kQtFlags, name) || hasValue) {
            SayCommandLineError(kProgram, "'" + std::string(word) + "' is not an option");
            return kExitUsage;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // What Qt and we say on a closed standard error must not go into the
    // record, record.txt or the display's connection.
    if (!OpenClosedStandardDescriptors("Velmar")) return 1;
    if (const int status = ReadCommandLine(argc, argv); status >= 0) return status;
    ProvideRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
    QApplication::setWindowIcon(VelmarIcon());
    QApplication::setQuitOnLastWindowClosed(false);  // the modal run decides

    ChannelRegistry& can = ProgramCanBackend(&StoredCanDevice);  // channel 0's stored choice: the settings' device
    SelectCanBackend(&can);
    QtCanSettings settings;
    SelectCanSettings(&settings);
    QtDialogWindow::SetCanDeviceChooser(&settings, &ListCanDevices);
    QtDialogWindow::SetVehicleProfileChooser(&settings);

    QtAppPlatform platform;
    theApp.InitInstance(platform, &can);
    QtDialogWindow::SetVehicleProfileChooser(nullptr);
    QtDialogWindow::SetCanDeviceChooser(nullptr, nullptr);
    SelectCanSettings(nullptr);
    return 0;
}
