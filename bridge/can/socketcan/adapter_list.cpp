/*
 * Scans a sysfs-style directory, keeps the entries whose type is CAN and whose resolved path is
 * not virtual, and returns their names sorted.
 */
#include "can/socketcan/adapter_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {
constexpr int kArphrdCan = 280;  // ARPHRD_CAN in <linux/if_arp.h>
}

std::vector<std::string> SocketCanAdapters(const std::string& netRoot) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(netRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        // A missing type file leaves -1 and unparsable text gives 0, so neither passes for CAN.
        int type = -1;
        std::ifstream(entry / "type") >> type;
        if (type != kArphrdCan) continue;
        std::error_code rc;
        const fs::path real = fs::canonical(entry, rc);
        if (rc || real.string().find("/virtual/") != std::string::npos) continue;
        found.push_back(entry.filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}
