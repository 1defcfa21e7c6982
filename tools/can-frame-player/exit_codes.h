// The player's exit codes, after BSD's sysexits so that scripts can tell
// the causes apart.
#pragma once

inline constexpr int kExitOk = 0;           // done (also when stopped by SIGINT or SIGTERM)
inline constexpr int kExitUsage = 64;       // bad command line
inline constexpr int kExitDataError = 65;   // the log had malformed lines (skipped; with --strict nothing was sent)
inline constexpr int kExitNoInput = 66;     // the log cannot be read
inline constexpr int kExitUnavailable = 69; // the CAN device cannot be opened, set up as asked or put back as found, or (capture) was down throughout
inline constexpr int kExitCantCreate = 73;  // the output log cannot be created
inline constexpr int kExitIoError = 74;     // frames could not be sent (FD frames on a channel without FD too), or the output could not be written
