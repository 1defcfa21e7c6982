#include "can/program_can_backend.h"

#include <cstdlib>
#include <cstring>

#include "can/qt/qt_can_backend.h"
#if defined(__linux__)
#include "can/routed_can_backend.h"
#include "can/socketcan/socketcan_backend.h"
#endif

namespace {

ChannelBackend* Choose() {
    const char* forced = std::getenv(kCanBackendVariable);
    if (forced != nullptr && std::strcmp(forced, "qt") == 0) return &QtCanBackendInstance();
#if defined(__linux__)
    return new RoutedCanBackend(SocketCanBackendInstance(), QtCanBackendInstance());
#else
    return &QtCanBackendInstance();
#endif
}

}  // namespace

ChannelBackend& ProgramCanBackend() {
    static ChannelBackend* const chosen = Choose();  // never destroyed: threads may still call in at exit
    return *chosen;
}
