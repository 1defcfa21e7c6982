// The two modes of velmar-relay. Each runs until `stop` is set (by SIGINT
// or SIGTERM) and returns the exit status.
#pragma once

#include <atomic>

#include "relay_options.h"

namespace relay {

int RunSender(const Options& options, const std::atomic<bool>& stop);
int RunReceiver(const Options& options, const std::atomic<bool>& stop);

}  // namespace relay
