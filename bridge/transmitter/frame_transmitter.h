// The test frame transmitter: each started sender puts the pair 0x1A3
// (5A 00 00 00 00 00 00 00) then 0x137 (00 00 00 5A 00 00 00 00), 8 bytes,
// flags 0, on the bus every 10 ms, through the channel handle it reads
// afresh before every write; a refused write is counted, never retried.
#pragma once

#include <cstdint>
#include <stop_token>
#include <thread>

// The thread procedure: sleep 10 ms, write the pair, until stop is requested.
void CanTestSenderThread(std::stop_token stop);

// Starts one more sender thread and returns it (the senders live until
// StopAllTestSenders); null when the system could not create a thread, and
// then nothing was started.
std::jthread* StartTestSender() noexcept;

// Stops and joins every sender; the program calls it once before the CAN
// layer and the dialog go away. Safe to call when none runs.
void StopAllTestSenders() noexcept;

// Test frames that canWrite refused on an open channel (the device gone, its
// queue full, ...), counted over all senders since the program started.
std::uint64_t TestFramesRefused() noexcept;
