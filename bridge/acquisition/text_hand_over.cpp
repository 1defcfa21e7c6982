#include "acquisition/text_hand_over.h"

#include <algorithm>
#include <cstring>

void TextHandOver::SetTexts(const ControlText* texts, std::size_t count) {
    for (std::size_t done = 0; done < count; done += kSlotTexts)
        HandOver(texts + done, std::min(kSlotTexts, count - done));
}

void TextHandOver::HandOver(const ControlText* texts, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (shut_) return;
    for (std::size_t i = 0; i < count; ++i) {
        ids_[i] = texts[i].id;
        const char* text = texts[i].text != nullptr ? texts[i].text : "";
        const std::size_t n = std::min(std::strlen(text), kTextMax - 1);
        std::memcpy(texts_[i], text, n);
        texts_[i][n] = '\0';
    }
    count_ = count;
    pending_ = true;
    if (lingering_) {
        arrived_.notify_one();
    } else {
        // Wake without the lock held: the UI thread may be about to take it.
        lock.unlock();
        wake_(context_);
        lock.lock();
    }
    delivered_.wait(lock, [this] { return !pending_ || shut_; });
}

void TextHandOver::Deliver(ControlTexts& target, std::chrono::microseconds linger) {
    std::unique_lock lock(mutex_);
    while (pending_ && !shut_) {
        ControlText out[kSlotTexts];
        for (std::size_t i = 0; i < count_; ++i) out[i] = {ids_[i], texts_[i]};
        // Applied under the lock so that a Shut() on the UI thread cannot
        // come between; the reader is waiting anyway.
        target.SetTexts(out, count_);
        pending_ = false;
        delivered_.notify_all();
        if (linger.count() <= 0) break;
        // Only this thread (the UI thread) ever sets lingering_, and the
        // reader reads it under the lock, so no hand-over goes unwoken.
        lingering_ = true;
        arrived_.wait_for(lock, linger, [this] { return pending_ || shut_; });
        lingering_ = false;
    }
}

void TextHandOver::Shut() noexcept {
    {
        std::lock_guard lock(mutex_);
        shut_ = true;
        pending_ = false;
    }
    delivered_.notify_all();
}

bool TextHandOver::IsShut() const noexcept {
    std::lock_guard lock(mutex_);
    return shut_;
}
