#include "decoder/vehicle_signals.h"

namespace {
// Constant-initialised and trivially destructible: usable from any thread
// until the very end of the process.
constinit VehicleSignals g_signals;
}  // namespace

VehicleSignals& Signals() noexcept { return g_signals; }
