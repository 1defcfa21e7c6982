// The driving-input record that the bridge writes and the simulator plug-in
// reads: three little-endian IEEE 754 floats, nothing else (no header, no
// version, no lock word). Other programs may read it too; the layout is fixed.
//
//   offset 0  SteeringAngle  steering / 780, not limited
//   offset 4  GasPedal       throttle / 3, at most 1
//   offset 8  BreakPedal     brake / 15, at most 1   (sic: both sides spell it so)
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <type_traits>

struct TShareMsg {
    float SteeringAngle;
    float GasPedal;
    float BreakPedal;
};
using pTShareMsg = TShareMsg*;

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "record fields are IEEE 754 binary32");
static_assert(std::is_standard_layout_v<TShareMsg> && std::is_trivially_copyable_v<TShareMsg>);
static_assert(sizeof(TShareMsg) == 12, "the shared record is exactly 12 bytes");
static_assert(offsetof(TShareMsg, SteeringAngle) == 0);
static_assert(offsetof(TShareMsg, GasPedal) == 4);
static_assert(offsetof(TShareMsg, BreakPedal) == 8);
static_assert(std::atomic_ref<float>::required_alignment <= alignof(TShareMsg),
              "each field must be one aligned, indivisible 32-bit access");

// The mapping name, used exactly so: no "Global\\" or "Local\\" prefix on
// Windows, and on POSIX the portable "/name" form of shm_open.
inline constexpr char kShareMemName[] = "ucwinroadwithcan";
inline constexpr wchar_t kShareMemNameW[] = L"ucwinroadwithcan";
inline constexpr std::size_t kShareMemSize = sizeof(TShareMsg);

// The record is shared between processes without a lock. Every field is
// written and read as one relaxed atomic 32-bit access, so no reader ever
// sees a torn float; the three fields are not updated as a unit.
namespace share_msg {

inline void StoreField(float& field, float value) noexcept {
    std::atomic_ref<float>(field).store(value, std::memory_order_relaxed);
}

// The reader's view is mapped read-only. A 32-bit relaxed load is a plain
// load on every target we build for, so reading through atomic_ref never
// writes to the page.
inline float LoadField(const float& field) noexcept {
    return std::atomic_ref<float>(const_cast<float&>(field)).load(std::memory_order_relaxed);
}

// Copies a field's 32 bits into `to` in one relaxed atomic load, never
// through a float value in a register: on 32-bit x86 a float returned from a
// function travels in an x87 register, and loading it there quietens a
// signalling NaN (0x7F800001 would arrive as 0x7FC00001). Readers that hand
// the values on (the plug-in to the car) copy with this.
inline void CopyField(const float& field, float& to) noexcept { __atomic_load(&field, &to, __ATOMIC_RELAXED); }

}  // namespace share_msg
