/*
 * Status lines are written and flushed one at a time until the first failure, which sets a
 * process-wide flag that silences all later ones.
 */
#include "relay_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>

namespace relay {
namespace {

std::atomic<bool> gStdoutGone{false};

}  // namespace

void Say(const std::string& line) {
    if (gStdoutGone.load(std::memory_order_relaxed)) return;
    if (std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return;
    const int err = errno;
    // The exchange lets exactly one of several failing threads print the note.
    if (!gStdoutGone.exchange(true))
        std::fprintf(stderr, "velmar-relay: standard output is gone (%s): no more status lines; the relay goes on\n",
                     std::strerror(err));
}

void SayF(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Say(text);
}

}  // namespace relay
