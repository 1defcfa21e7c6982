// Carries the decoder's control texts from the reader thread to the UI
// thread, which alone may touch the dialog's controls, without ever making
// the reader wait for the UI.
//
// One slot per control holds the newest text; a newer text overwrites one
// the UI has not shown yet (latest value wins). The reader writes a slot and,
// if no delivery is pending already, asks the UI thread for one (a posted
// message or a queued call); it never waits for it, so the driving inputs
// that the reader publishes after each frame keep flowing while the UI
// thread is stalled (a stopped display, a slow disk under the recorder's
// tick). The UI thread applies, at its own pace, each text that changed
// since it last looked: after a stall the fields jump to the newest values,
// they never replay the old ones.
//
// Each slot is a sequence lock over atomic words: the reader (the only
// writer of slots) never blocks; the UI thread copies a slot and keeps the
// copy only if no write overlapped it. Nothing is allocated per frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "decoder/control_texts.h"

class LatestTexts final : public ControlTexts {
public:
    // `wake` asks the UI thread to call Deliver soon; it may be called from
    // any thread and must not block.
    using WakeFn = void (*)(void* context);
    // `ids`: the controls that get a slot (at most kMaxSlots); texts for
    // other ids are dropped.
    LatestTexts(std::initializer_list<int> ids, WakeFn wake, void* context) noexcept;

    // Reader thread (one writer). Never blocks.
    void SetTexts(const ControlText* texts, std::size_t count) override;

    // UI thread: applies to `target` every text that differs from the one
    // it last applied to that control, each once, in slot order. Nothing
    // after Shut().
    void Deliver(ControlTexts& target);

    // UI thread, for a UI that comes back on its own after each delivery
    // interval: delivers as Deliver does, but the wake stays asked, so the
    // reader asks for none until ReleaseWake. Saves the UI thread a wake per
    // delivery (one that would only arm its interval timer) while texts flow.
    void DeliverHoldingWake(ControlTexts& target);
    // UI thread, an interval after DeliverHoldingWake: true if a text came
    // since (the wake stays asked: deliver again); false if none did (from
    // now on the next text asks for a wake). False after Shut().
    bool ReleaseWake() noexcept;

    // UI thread, when the dialog begins to end: from now on nothing is
    // delivered and the reader asks for no more wakes. Final.
    void Shut() noexcept;
    bool IsShut() const noexcept { return shut_.load(std::memory_order_acquire); }

    static constexpr std::size_t kMaxSlots = 16;
    static constexpr std::size_t kTextMax = 32;  // a number is at most 19 characters; a label beside it fills the rest

private:
    static constexpr std::size_t kWords = kTextMax / sizeof(std::uint64_t);
    struct Slot {
        int id = 0;
        std::atomic<std::uint32_t> sequence{0};  // odd while the reader writes
        std::atomic<std::uint64_t> words[kWords] = {};
        std::uint32_t shown = 0;       // UI thread only: the sequence last looked at
        char shownText[kTextMax] = {};  // UI thread only: the text last applied
    };

    Slot* Find(int id) noexcept;
    void Apply(ControlTexts& target);
    // UI thread: whether a slot holds a text not looked at yet.
    bool Unseen() const noexcept;
    void Write(Slot& slot, const char* text) noexcept;
    // UI thread: a consistent copy of the slot's text, or false while a write overlaps.
    static bool Read(const Slot& slot, std::uint32_t& sequence, char (&out)[kTextMax]) noexcept;

    WakeFn wake_;
    void* context_;
    Slot slots_[kMaxSlots];
    std::size_t count_ = 0;
    std::atomic<bool> wakeAsked_{false};
    std::atomic<bool> shut_{false};
};
