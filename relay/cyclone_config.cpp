#include "cyclone_config.h"

namespace relay {

// Host names, interface names and ports are checked when parsed (letters,
// digits, '.', '-', '_', '@'), so nothing here needs XML escaping.
std::string CycloneConfig(const Options& o) {
    std::string xml = "<CycloneDDS><Domain id=\"any\"><General>";
    if (!o.interface.empty()) xml += "<Interfaces><NetworkInterface name=\"" + o.interface + "\"/></Interfaces>";
    if (!o.peers.empty()) xml += "<AllowMulticast>false</AllowMulticast>";
    xml += "</General>";
    if (!o.peers.empty()) {
        // Fixed participant indices give every participant a well-known
        // unicast port that the peers' discovery messages can be sent to.
        xml += "<Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>20</MaxAutoParticipantIndex><Peers>";
        for (const Peer& p : o.peers)
            xml += "<Peer address=\"" + p.host + (p.port != 0 ? ":" + std::to_string(p.port) : std::string()) + "\"/>";
        xml += "</Peers></Discovery>";
    }
    xml += "</Domain></CycloneDDS>";
    return xml;
}

std::string DiscoveryText(const Options& o, bool interfaceHasMulticast) {
    if (!o.peers.empty()) return "unicast peers";
    if (!interfaceHasMulticast)
        return "no multicast on " + o.interface + ": without --peers only this machine's participants are found";
    return "multicast discovery";
}

}  // namespace relay
