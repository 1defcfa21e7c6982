#include "can/program_can_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include "can/qt/qt_devices.h"
#include "can/virtualbus/virtual_bus_devices.h"
#if defined(__linux__)
#include "can/socketcan/socketcan_devices.h"
#endif

namespace {

// Qt SerialBus's plug-ins for PEAK and TinyCAN adapters warn, whenever
// devices are listed or opened, that their vendor's library (pcanbasic,
// mhstcan) is not installed, which is the normal case on a machine without
// such an adapter. Those lines alone are dropped; every other message goes
// on to the handler that was there before.
QtMessageHandler g_nextHandler = nullptr;

void DropMissingVendorLibraries(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsMissingVendorLibraryMessage(context.category, message.toStdString())) return;
    if (g_nextHandler != nullptr) g_nextHandler(type, context, message);
}

ChannelRegistry* Choose(StoredDeviceSource storedChoice) {
    g_nextHandler = qInstallMessageHandler(DropMissingVendorLibraries);

    std::vector<DeviceFactory*> factories;
    const char* forced = std::getenv(kCanBackendVariable);
#if defined(__linux__)
    if (forced == nullptr || std::strcmp(forced, "qt") != 0) factories.push_back(&SocketCanDevices());
#else
    (void)forced;
#endif
    factories.push_back(&VirtualBusDevices());
    factories.push_back(&QtDevices());  // every other plugin
    return new ChannelRegistry(std::move(factories), std::move(storedChoice));
}

}  // namespace

bool IsMissingVendorLibraryMessage(const char* category, std::string_view message) {
    return category != nullptr && std::string_view(category).starts_with("qt.canbus.plugins.") &&
           message.starts_with("Cannot load library");
}

ChannelRegistry& ProgramCanBackend(StoredDeviceSource storedChoice) {
    const bool given = static_cast<bool>(storedChoice);
    static const bool withChoice = given;
    static ChannelRegistry* const chosen = Choose(std::move(storedChoice));  // never destroyed: threads may still call in at exit
    if (given && !withChoice) {
        std::fputs("ProgramCanBackend: a stored choice given after the registry was assembled without one\n", stderr);
        std::abort();
    }
    return *chosen;
}

ChannelRegistry& ProgramCanBackend() { return ProgramCanBackend(StoredDeviceSource{}); }
