#include "can/virtualbus/virtual_bus_devices.h"

#include <memory>
#include <vector>

#include "can/channel_registry.h"
#include "can/qtio/io_devices.h"
#include "can/virtualbus/virtual_bus_channel.h"
#include "can/virtualbus/virtual_bus_server.h"

namespace {

class VirtualBusFactory;
VirtualBusFactory& Instance();

// The callers' side is IoDevices'; what each channel does on the I/O thread
// is VirtualBusChannel's. This adds the bus this process serves.
class VirtualBusFactory final : public IoDevices {
public:
    VirtualBusFactory()
        : IoDevices("velmar.can.virtualbus", "the virtual bus's I/O thread", &VirtualBusFactory::ShutdownAtAppExit) {}

    bool Serves(std::string_view plugin) const override { return plugin == kVirtualBusPlugin; }

    // A virtual bus is reached by naming it only.
    std::vector<CanDeviceId> Adapters() override { return {}; }

    // Called from the QCoreApplication's destructor: the clients (and a bus
    // this process serves) go down on their own thread.
    static void ShutdownAtAppExit() { Instance().Shutdown(); }

private:
    // --- I/O thread from here on ---

    std::shared_ptr<IoChannel> MakeChannel(const CanDeviceId& pin) override {
        if (server_ == nullptr) server_ = new VirtualBusServer(io_.Context());
        return std::make_shared<VirtualBusChannel>(pin, io_, server_);
    }

    void AfterShutdown() override {
        delete server_;  // a bus this process serves ends here
        server_ = nullptr;
    }

    VirtualBusServer* server_ = nullptr;  // the bus this process serves, made by the first open
};

VirtualBusFactory& Instance() {
    static VirtualBusFactory* const instance = new VirtualBusFactory;  // never destroyed: threads may still call in at exit
    return *instance;
}

}  // namespace

DeviceFactory& VirtualBusDevices() { return Instance(); }

ChannelRegistry& VirtualBusCanBackend() {
    static ChannelRegistry* const registry = new ChannelRegistry({&Instance()});  // never destroyed, as its factory
    return *registry;
}
