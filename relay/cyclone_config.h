// The Cyclone DDS configuration (XML) for a relay's options: the network
// interface, and unicast discovery through a peer list instead of multicast.
#pragma once

#include <string>

#include "relay_options.h"

namespace relay {

std::string CycloneConfig(const Options& options);

}  // namespace relay
