// Which device stands behind a channel, written as <plugin>:<interface>:
//
//   socketcan:can1                          the Linux SocketCAN interface can1
//   peakcan:usb0                            a PEAK adapter
//   virtualcan:tcp://127.0.0.1:40001/can0   Qt's virtual bus on a port of one's own
//
// The plugin name is everything before the first ':' (Qt's plugin names hold
// none); the rest, colons and all, is the plugin's interface name. The same
// text is read from VELMAR_CAN_DEVICE and from the tools' --device option.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct CanDeviceId {
    std::string plugin;
    std::string interface;
    bool operator==(const CanDeviceId&) const = default;
};

// nullopt when the text has no ':' or an empty plugin or interface part.
std::optional<CanDeviceId> ParseCanDeviceId(std::string_view text);

// The name the environment variable has.
inline constexpr const char* kCanDeviceVariable = "VELMAR_CAN_DEVICE";
// The variable's text as it stands now; nullopt when it is unset or empty.
// The one place it is read (on the caller's thread, where a program sets it).
std::optional<std::string> CanDeviceVariable();
