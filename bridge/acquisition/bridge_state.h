// The bridge's one connection state. Written by Connect CAN on the UI
// thread before the reader starts; read afresh at every use by the reader
// (before every read and publication) and by the test transmitter (before
// every write). Atomics, so that those reads are race-free.
#pragma once

#include <atomic>

#include "can/can_layer.h"
#include "shared_record/shared_record.h"

struct BridgeState {
    std::atomic<canHandle> channelHandle{-1};
    std::atomic<MappingHandle> mappingHandle{0};
    std::atomic<TShareMsg*> view{nullptr};
};

// The process-wide instance: constant-initialised, never destroyed.
BridgeState& Bridge() noexcept;
