#include "can/qt/kernel_link.h"

#if defined(__linux__)
#include <linux/can.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "can/socketcan/socketcan_channel.h"
#endif

std::optional<unsigned> KernelLinkIndex(const std::string& name) {
#if defined(__linux__)
    return if_nametoindex(name.c_str());
#else
    (void)name;
    return std::nullopt;
#endif
}

std::optional<KernelLinkState> KernelLink(const std::string& name) {
#if defined(__linux__)
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name) return std::nullopt;
    // Any socket asks the kernel of an interface; a local one needs nothing
    // loaded.
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::nullopt;
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    std::optional<KernelLinkState> state;
    if (ioctl(s, SIOCGIFFLAGS, &request) == 0) {
        state.emplace();
        state->up = (request.ifr_flags & IFF_UP) != 0;
        if (ioctl(s, SIOCGIFMTU, &request) == 0) state->fd = request.ifr_mtu == static_cast<int>(CANFD_MTU);
    }
    close(s);
    return state;
#else
    (void)name;
    return std::nullopt;
#endif
}

canStatus ConfigureKernelLink(const std::string& name, std::uint32_t bitRate, std::uint32_t dataBitRate) {
#if defined(__linux__)
    LinkSettings asked;
    asked.bitRate = bitRate;
    asked.dataBitRate = dataBitRate;
    return ConfigureKernel(name, asked);
#else
    (void)name, (void)bitRate, (void)dataBitRate;
    return canERR_NOT_SUPPORTED;
#endif
}
