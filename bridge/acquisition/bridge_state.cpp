/*
 * Keeps the one shared connection state, initialised before any code runs, behind Bridge().
 */
#include "acquisition/bridge_state.h"

namespace {
constinit BridgeState g_bridge;
}

BridgeState& Bridge() noexcept { return g_bridge; }
