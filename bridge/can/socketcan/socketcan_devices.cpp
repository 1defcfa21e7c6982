/*
 * Answers for one plugin name, lists adapters found under a directory and opens channels by
 * interface name, giving every channel of one factory the same system calls and the same time
 * origin.
 */
#include "can/socketcan/socketcan_devices.h"

#include <chrono>

#include "can/socketcan/adapter_list.h"

namespace {

class SocketCanDeviceFactory final : public DeviceFactory {
public:
    SocketCanDeviceFactory(SocketCanOps ops, std::string netRoot)
        : ops_(std::move(ops)), netRoot_(std::move(netRoot)), epoch_(std::chrono::steady_clock::now()) {}

    bool Serves(std::string_view plugin) const override { return plugin == kSocketCanPluginName; }

    std::vector<CanDeviceId> Adapters() override {
        std::vector<CanDeviceId> found;
        // The loop reference is non-const so that each name can be moved out of the temporary
        // list.
        for (std::string& name : SocketCanAdapters(netRoot_)) found.push_back({kSocketCanPluginName, std::move(name)});
        return found;
    }

    // Looks only at device.interface; matching the plugin is left to Serves.
    OpenedDevice Open(const CanDeviceId& device) override {
        OpenedDevice out;
        out.channel = SocketCanChannel::Open(device.interface, ops_, epoch_, out.status, &out.why);
        return out;
    }

private:
    const SocketCanOps ops_;
    const std::string netRoot_;
    const std::chrono::steady_clock::time_point epoch_;  // time 0 of the channels' millisecond clock
};

}  // namespace

DeviceFactory& SocketCanDevices() {
    // Allocated once, on the first call, and not deleted, so no destructor runs at exit under a
    // caller still holding the reference.
    static SocketCanDeviceFactory* const instance = new SocketCanDeviceFactory(KernelSocketCanOps(), "/sys/class/net");
    return *instance;
}

std::unique_ptr<DeviceFactory> MakeSocketCanDevices(SocketCanOps ops, std::string netRoot) {
    return std::make_unique<SocketCanDeviceFactory>(std::move(ops), std::move(netRoot));
}
