// What the relay asks of the machine's network interfaces.
#pragma once

#include <string>

namespace relay {

// Whether the interface named takes multicast (IFF_MULTICAST); true when it
// cannot be told, so that nothing is claimed that was not seen.
bool InterfaceHasMulticast(const std::string& name);

// "velmar-relay send on HOST pid N": what a sender's writer says of itself.
std::string SenderLabel();

}  // namespace relay
