// velmar-relay send|receive: the driving inputs between two machines over DDS.
#include <csignal>
#include <cstdio>

#include "relay_modes.h"
#include "relay_options.h"
#include "standard_descriptors.h"

namespace {

std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { gStop.store(true, std::memory_order_relaxed); }

}  // namespace

int main(int argc, char** argv) {
    // Status lines on a closed standard output must not go into the record.
    if (!OpenClosedStandardDescriptors("velmar-relay")) return relay::kExitFailure;
    const relay::Parsed parsed = relay::ParseCommandLine(argc, argv);
    if (!parsed.options) {
        if (parsed.exitCode != relay::kExitOk) {
            std::fputs(parsed.text.c_str(), stderr);
            return parsed.exitCode;
        }
        // Help or version: a stdout that takes nothing is no success.
        if (std::fputs(parsed.text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fputs("velmar-relay: cannot write to standard output\n", stderr);
            return relay::kExitUsage;
        }
        return relay::kExitOk;
    }
    for (const std::string& warning : parsed.warnings) std::fprintf(stderr, "velmar-relay: warning: %s\n", warning.c_str());
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed stdout (a pipe whose reader left) stops the status lines, not
    // the relay: the failed write says so (relay_output.h).
    signal(SIGPIPE, SIG_IGN);
    const relay::Options& o = *parsed.options;
    return o.mode == relay::Mode::Send ? relay::RunSender(o, gStop) : relay::RunReceiver(o, gStop);
}
