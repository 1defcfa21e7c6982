#include "channel_setup.h"

#include "exit_codes.h"

int SetUpChannel(const PlayerOptions&, ChannelRegistry& registry, canHandle handle, const std::string&) {
    // Devices that cannot set the bit rate here (the virtual bus, SocketCAN
    // without privileges) keep the one they were set up with; SocketCAN says
    // why on stderr.
    registry.SetBitRate(handle, 500000);
    registry.BusOn(handle);
    return kExitOk;
}
