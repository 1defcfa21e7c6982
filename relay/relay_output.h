// The relay's lines on standard output. When stdout is gone (a pipe whose
// reader has left: `velmar-relay receive | head -n 1`) the lines stop, with
// one note on stderr, and the relay goes on: SIGPIPE is ignored (main) and
// a failed write is the sign. Safe from any thread.
#pragma once

#include <string>

namespace relay {

void Say(const std::string& line);
// printf-style, for the status lines.
void SayF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace relay
