/*
 * Takes a device string apart from the left, plugin, scheme, host with optional port, then bus
 * name, and returns nullopt at the first piece that does not fit. The result is filled in only
 * after the bus name has passed.
 */
#include "bus_address.h"

#include <charconv>

#include "can/device_id.h"

namespace {
constexpr std::uint16_t kDefaultPort = 35468;
}

std::optional<BusAddress> ParseBusAddress(std::string_view device) {
    const std::optional<CanDeviceId> id = ParseCanDeviceId(device);
    if (!id || id->plugin != "virtualcan") return std::nullopt;
    std::string_view rest = id->interface;
    constexpr std::string_view kScheme = "tcp://";
    if (!rest.starts_with(kScheme)) return std::nullopt;
    rest.remove_prefix(kScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view hostPort = rest.substr(0, slash);
    const std::string_view bus = rest.substr(slash + 1);
    if (bus != "can0" && bus != "can1") return std::nullopt;

    BusAddress out;
    // The check above leaves only can0 and can1, so the fourth character is the digit.
    out.channel = bus[3] - '0';
    std::string_view host = hostPort;
    out.port = kDefaultPort;
    if (const std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        const std::string_view port = hostPort.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses trailing text such as "80x"; an empty port after the colon fails
        // in from_chars.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return std::nullopt;
    out.host = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
    return out;
}
