// The kernel's SocketCAN interfaces as a CAN backend, without a thread of
// its own: a channel's reader reads its raw socket on the reader's thread
// (socketcan_channel.h). The adapters are the SocketCAN interfaces of
// devices (adapter_list.h); a virtual interface (vcan, vxcan) is reached
// only by naming it, as VELMAR_CAN_DEVICE=socketcan:vcan0 does.
//
// The bit rates and listen-only are set through the kernel's rtnetlink
// (bit_rate_netlink.h), only when asked: SetBitRate, SetDataBitRate and
// SetListenOnly give canOK when the controller runs so, canERR_NO_ACCESS
// when the process may not change it, and canERR_NOT_SUPPORTED for an
// interface without a bit rate (or without FD, for the data rate).
#pragma once

#include <memory>
#include <string>

#include "can/device_factory.h"
#include "can/socketcan/socketcan_channel.h"

inline constexpr const char* kSocketCanPluginName = "socketcan";

// A process-lifetime object, never destroyed: the kernel's interfaces.
DeviceFactory& SocketCanDevices();

// A factory of its own on `ops`, for tests; `netRoot` is where it looks for adapters.
std::unique_ptr<DeviceFactory> MakeSocketCanDevices(SocketCanOps ops, std::string netRoot);
