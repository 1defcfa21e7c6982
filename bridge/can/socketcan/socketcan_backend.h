// The CAN layer on the kernel's SocketCAN, without a thread of its own:
// canReadWait reads the channel's raw socket on the caller's thread (see
// socketcan_channel.h). Channel N is the N-th SocketCAN adapter
// (adapter_list.h); a virtual interface (vcan, vxcan) is reached only by
// naming it, as VELMAR_CAN_DEVICE=socketcan:vcan0 does.
//
// The bit rate is set through the kernel's rtnetlink (bit_rate_netlink.h):
// canSetBusParams gives canOK when the controller runs at the rate,
// canERR_NO_ACCESS when the process may not change it, and
// canERR_NOT_SUPPORTED for an interface without one.
#pragma once

#include <memory>

#include "can/channel_backend.h"
#include "can/socketcan/socketcan_channel.h"

// A process-lifetime object, never destroyed.
ChannelBackend& SocketCanBackendInstance();

// A backend of its own on `ops`, for tests; `netRoot` is where it looks for adapters.
std::unique_ptr<ChannelBackend> MakeSocketCanBackend(SocketCanOps ops, std::string netRoot);

inline constexpr const char* kSocketCanPluginName = "socketcan";
