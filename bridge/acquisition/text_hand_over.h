// Carries the decoder's control texts from the reader thread to the UI
// thread, which alone may touch the dialog's controls.
//
// The reader calls SetTexts and waits until the UI thread has applied the
// texts (Deliver), as a window message sent to another thread would. The
// wait is cancellable: once the dialog starts to end, Shut() releases a
// waiting reader at once and every later SetTexts returns without handing
// anything over, so no text reaches an ended dialog and ending never waits
// for a reader that waits for the UI.
//
// The texts of one frame (the decoder sends at most two) go over in one
// hand-over, copied into a fixed slot: nothing is allocated per frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "decoder/control_texts.h"

class TextHandOver final : public ControlTexts {
public:
    // `wake` asks the UI thread to call Deliver soon (a posted message or a
    // queued call); it may be called from any thread and must not block.
    using WakeFn = void (*)(void* context);
    TextHandOver(WakeFn wake, void* context) noexcept : wake_(wake), context_(context) {}

    // Reader thread.
    void SetTexts(const ControlText* texts, std::size_t count) override;

    // UI thread: applies the pending texts to `target` and releases the
    // reader. Does nothing when none are pending or after Shut(). With a
    // `linger`, it then waits up to that long for the reader's next texts
    // and applies them too, so that a batch of frames costs one wake of the
    // UI thread rather than one per frame; the UI thread is never held
    // longer than `linger` after the last texts.
    void Deliver(ControlTexts& target, std::chrono::microseconds linger = std::chrono::microseconds(0));

    // UI thread, when the dialog begins to end. Final.
    void Shut() noexcept;
    bool IsShut() const noexcept;

    static constexpr std::size_t kSlotTexts = 2;
    static constexpr std::size_t kTextMax = 32;  // the longest decoder text is 19 characters

private:
    void HandOver(const ControlText* texts, std::size_t count);

    WakeFn wake_;
    void* context_;
    mutable std::mutex mutex_;
    std::condition_variable delivered_;
    std::condition_variable arrived_;
    bool pending_ = false;
    bool lingering_ = false;  // the UI thread waits in Deliver: no wake needed
    bool shut_ = false;
    std::size_t count_ = 0;
    int ids_[kSlotTexts] = {};
    char texts_[kSlotTexts][kTextMax] = {};
};
