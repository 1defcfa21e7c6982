/*
 * Asks the kernel afresh on each call, so a changed index shows.
 */
#include "can/qt/kernel_link.h"

#if defined(__linux__)
#include <net/if.h>
#endif

std::optional<unsigned> KernelLinkIndex(const std::string& name) {
#if defined(__linux__)
    return if_nametoindex(name.c_str());
#else
    (void)name;
    return std::nullopt;
#endif
}
