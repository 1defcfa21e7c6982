/*
 * Queries a network interface by name through short-lived ioctl calls, and sets or restores its
 * CAN bit rates through the native SocketCAN helpers. The keeper's single record pairs the state
 * before the first change with the settings last asked; the wording of changes and the way back
 * are both worked out from that pair. Outside Linux the queries yield nullopt and no record is
 * ever made.
 */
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
    // The copy below includes the terminating zero, so a 16-byte ifr_name takes at most 15
    // characters.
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
        // Flags and MTU share a union in ifreq, so the flags must be read before this call
        // overwrites them. If it fails, fd stays false.
        if (ioctl(s, SIOCGIFMTU, &request) == 0) state->fd = request.ifr_mtu == static_cast<int>(CANFD_MTU);
    }
    close(s);
    return state;
#else
    (void)name;
    return std::nullopt;
#endif
}

#if defined(__linux__)
struct KernelLinkKeeper::Found {
    LinkState was;
    LinkSettings asked;
};
#else
struct KernelLinkKeeper::Found {};
#endif

// Defaulted here, where Found is complete, as unique_ptr's deleter requires.
KernelLinkKeeper::KernelLinkKeeper() = default;
KernelLinkKeeper::~KernelLinkKeeper() = default;

canStatus KernelLinkKeeper::Configure(const std::string& name, std::uint32_t bitRate, std::uint32_t dataBitRate) {
#if defined(__linux__)
    LinkSettings asked;
    asked.bitRate = bitRate;
    asked.dataBitRate = dataBitRate;
    LinkChange change;
    const canStatus status = ConfigureKernel(name, asked, change);
    // Recorded whatever the status, and only once: after a second rate, PutBack still aims at the
    // state first found.
    if (change.before && !found_) found_ = std::make_unique<Found>(Found{*change.before, {}});
    if (found_) found_->asked = asked;
    return status;
#else
    (void)name, (void)bitRate, (void)dataBitRate;
    return canERR_NOT_SUPPORTED;
#endif
}

std::vector<std::string> KernelLinkKeeper::Changes() const {
#if defined(__linux__)
    if (!found_) return {};
    return DescribeChanges(found_->was.can, ChangedFrom(found_->was.can, found_->asked));
#else
    return {};
#endif
}

canStatus KernelLinkKeeper::PutBack(const std::string& name, std::string& found) {
    found.clear();
    if (!found_) return canOK;
#if defined(__linux__)
    const LinkSettings changed = ChangedFrom(found_->was.can, found_->asked);
    found = DescribeFound(found_->was, changed);
    const canStatus status = PutBackKernel(name, found_->was, changed);
    // A failed restore keeps the record, so PutBack can be called again.
    if (status == canOK) found_.reset();
    return status;
#else
    (void)name;
    return canOK;
#endif
}
