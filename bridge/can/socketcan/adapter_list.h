// Which SocketCAN interfaces count as adapters: the kernel's network
// interfaces of type CAN (ARPHRD_CAN) whose sysfs entry hangs off a device
// (a PCI card, a USB adapter), in the order of their names. Virtual ones
// (vcan, vxcan: /sys/devices/virtual/net/...) are not counted; they are
// reached by pinning them.
#pragma once

#include <string>
#include <vector>

// `netRoot` is /sys/class/net, or a directory laid out like it.
std::vector<std::string> SocketCanAdapters(const std::string& netRoot = "/sys/class/net");
