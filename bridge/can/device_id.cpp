#include "can/device_id.h"

#include <cstdlib>

std::optional<CanDeviceId> ParseCanDeviceId(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    for (char c : text) {
        // Control characters and spaces never belong in a device name; they
        // are what a stray newline or a quoting slip leaves behind.
        if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
    }
    return CanDeviceId{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<std::string> CanDeviceVariable() {
    const char* text = std::getenv(kCanDeviceVariable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
}
