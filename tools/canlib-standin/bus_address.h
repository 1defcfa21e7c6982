// Where the stand-in library's channel 0 is: the bus named by
// VELMAR_CAN_DEVICE in the form the Linux programs read,
//   virtualcan:tcp://127.0.0.1:PORT/can0     (PORT 35468 when left out)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct BusAddress {
    std::string host;  // dotted IPv4, "localhost" already turned into 127.0.0.1
    std::uint16_t port = 0;
    int channel = 0;   // can0 or can1
};

// nullopt for anything else than a virtualcan device on tcp://.
std::optional<BusAddress> ParseBusAddress(std::string_view device);
