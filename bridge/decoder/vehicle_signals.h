// The latest decoded value of every vehicle signal, one set per process.
// Written only by the decoder on the reader thread; read without a lock by
// the publisher (same thread) and the recorder (UI thread). Each field is a
// lock-free 32-bit atomic float written once per frame with its final value,
// so a reader sees a whole value, old or new.
#pragma once

#include <atomic>

struct VehicleSignals {
    std::atomic<float> steering{0.0f};
    std::atomic<float> palstance{0.0f};
    std::atomic<float> throttle{0.0f};
    std::atomic<float> brake{0.0f};
    std::atomic<float> signal268a{0.0f};
    std::atomic<float> signal268b{0.0f};
    std::atomic<float> signal3B6{0.0f};
    std::atomic<float> signal260{0.0f};
    std::atomic<float> signal605a{0.0f};
    std::atomic<float> signal605b{0.0f};
    std::atomic<float> signal601a{0.0f};
    std::atomic<float> signal601b{0.0f};
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(sizeof(VehicleSignals) == 12 * sizeof(float));

// The process-wide instance (zero at start, never reset).
VehicleSignals& Signals() noexcept;

// The twelve fields in their fixed order, for code that walks all of them.
struct SignalField {
    const char* name;
    std::atomic<float> VehicleSignals::*member;
};
inline constexpr SignalField kSignalFields[12] = {
    {"steering", &VehicleSignals::steering},     {"palstance", &VehicleSignals::palstance},
    {"throttle", &VehicleSignals::throttle},     {"brake", &VehicleSignals::brake},
    {"signal268a", &VehicleSignals::signal268a}, {"signal268b", &VehicleSignals::signal268b},
    {"signal3B6", &VehicleSignals::signal3B6},   {"signal260", &VehicleSignals::signal260},
    {"signal605a", &VehicleSignals::signal605a}, {"signal605b", &VehicleSignals::signal605b},
    {"signal601a", &VehicleSignals::signal601a}, {"signal601b", &VehicleSignals::signal601b},
};
