// The Cyclone DDS configuration (XML) for a relay's options: the network
// interface, and unicast discovery through a peer list instead of multicast.
#pragma once

#include <string>

#include "relay_options.h"

namespace relay {

std::string CycloneConfig(const Options& options);

// How participants find each other with these options, for the banner:
// unicast peers, multicast, or (an interface without multicast and no
// peers) only this machine's own participants, as Cyclone then does.
std::string DiscoveryText(const Options& options, bool interfaceHasMulticast);

}  // namespace relay
