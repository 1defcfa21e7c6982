// The kernel network interface behind a SocketCAN device of Qt's plug-in.
//
// Whether it is still the one a device was opened on: Qt's SocketCAN plugin
// does not notice when its interface disappears (a USB adapter unplugged, a
// vcan deleted): the socket simply goes quiet, even once an interface of
// the same name is back. The kernel gives every new interface a new index,
// so comparing the index a channel was opened on with the current one
// tells.
//
// Whether its link is up, and whether it carries FD frames (its MTU is
// CANFD_MTU), as the native backend decides both; and its bit rates set as
// the native backend sets them (the plug-in's own way sets a rate of its
// choosing on a link that is down, and cannot on one that is up).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/can_layer.h"

// The interface's index; 0 when there is no interface of that name; nullopt
// where the platform has no such interfaces to watch.
std::optional<unsigned> KernelLinkIndex(const std::string& name);

struct KernelLinkState {
    bool up = false;  // IFF_UP: taken up by `ip link set ... up`
    bool fd = false;  // its MTU is CANFD_MTU
};
// nullopt: no interface of that name, or none to ask on this platform.
std::optional<KernelLinkState> KernelLink(const std::string& name);

// The controller of one channel to run at `bitRate` (and `dataBitRate` in
// FD mode, when not 0) as the native backend's SetBitRate brings it: left
// alone when it runs so, otherwise taken down, set and brought up again if
// it was up; canOK, or why not (said on stderr); canERR_NOT_SUPPORTED where
// the platform has no such interfaces. It remembers how the controller was
// before its first change, words the changes and puts it back as found
// (ChannelDevice's ControllerChanges and PutBackController), as the native
// backend's channel does. Used on one thread.
class KernelLinkKeeper {
public:
    KernelLinkKeeper();
    ~KernelLinkKeeper();
    canStatus Configure(const std::string& name, std::uint32_t bitRate, std::uint32_t dataBitRate);
    std::vector<std::string> Changes() const;
    canStatus PutBack(const std::string& name, std::string& found);

private:
    struct Found;
    std::unique_ptr<Found> found_;  // nullptr: nothing changed yet
};
