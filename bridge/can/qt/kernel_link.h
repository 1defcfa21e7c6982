// Whether a kernel network interface behind a SocketCAN device is still the
// one a device was opened on. Qt's SocketCAN plugin does not notice when its
// interface disappears (a USB adapter unplugged, a vcan deleted): the socket
// simply goes quiet, even once an interface of the same name is back. The
// kernel gives every new interface a new index, so comparing the index a
// channel was opened on with the current one tells.
#pragma once

#include <optional>
#include <string>

// The interface's index; 0 when there is no interface of that name; nullopt
// where the platform has no such interfaces to watch.
std::optional<unsigned> KernelLinkIndex(const std::string& name);
