/*
 * Asks the system for an interface's multicast flag, and for the host name and process id that
 * make up a sender's label.
 */
#include "relay_net.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace relay {

bool InterfaceHasMulticast(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return true;
    ifreq req{};
    // The request is zeroed and the name shorter than IFNAMSIZ, so the copied name ends in a null
    // byte.
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    const bool known = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    close(fd);
    return !known || (req.ifr_flags & IFF_MULTICAST) != 0;
}

std::string SenderLabel() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "an unnamed host");
    return std::string("velmar-relay send on ") + host + " pid " + std::to_string(getpid());
}

}  // namespace relay
