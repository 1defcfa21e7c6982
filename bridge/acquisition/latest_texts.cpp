#include "acquisition/latest_texts.h"

#include <algorithm>
#include <cstring>

LatestTexts::LatestTexts(std::initializer_list<int> ids, WakeFn wake, void* context) noexcept
    : wake_(wake), context_(context) {
    for (int id : ids) {
        if (count_ == kMaxSlots) break;
        slots_[count_++].id = id;
    }
}

LatestTexts::Slot* LatestTexts::Find(int id) noexcept {
    for (std::size_t i = 0; i < count_; ++i)
        if (slots_[i].id == id) return &slots_[i];
    return nullptr;
}

void LatestTexts::Write(Slot& slot, const char* text) noexcept {
    char bytes[kTextMax] = {};
    const std::size_t n = std::min(std::strlen(text), kTextMax - 1);
    std::memcpy(bytes, text, n);
    std::uint64_t words[kWords];
    std::memcpy(words, bytes, sizeof words);

    const std::uint32_t s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t w = 0; w < kWords; ++w) slot.words[w].store(words[w], std::memory_order_relaxed);
    slot.sequence.store(s + 2, std::memory_order_release);
}

bool LatestTexts::Read(const Slot& slot, std::uint32_t& sequence, char (&out)[kTextMax]) noexcept {
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if (before & 1u) return false;
    std::uint64_t words[kWords];
    for (std::size_t w = 0; w < kWords; ++w) words[w] = slot.words[w].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != before) return false;
    std::memcpy(out, words, kTextMax);
    out[kTextMax - 1] = '\0';
    sequence = before;
    return true;
}

void LatestTexts::SetTexts(const ControlText* texts, std::size_t count) {
    if (shut_.load(std::memory_order_acquire)) return;
    bool wrote = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (Slot* slot = Find(texts[i].id)) {
            Write(*slot, texts[i].text != nullptr ? texts[i].text : "");
            wrote = true;
        }
    }
    // One wake until the UI thread has looked: a stalled UI thread gets one
    // request, not one per frame.
    if (wrote && !wakeAsked_.exchange(true, std::memory_order_acq_rel)) wake_(context_);
}

void LatestTexts::Deliver(ControlTexts& target) {
    if (shut_.load(std::memory_order_acquire)) return;
    // Cleared before looking, so a text written from here on asks again.
    wakeAsked_.store(false, std::memory_order_release);
    Apply(target);
}

void LatestTexts::DeliverHoldingWake(ControlTexts& target) {
    if (shut_.load(std::memory_order_acquire)) return;
    wakeAsked_.store(true, std::memory_order_release);
    Apply(target);
}

bool LatestTexts::Unseen() const noexcept {
    for (std::size_t i = 0; i < count_; ++i)
        if (slots_[i].sequence.load(std::memory_order_acquire) != slots_[i].shown) return true;
    return false;
}

bool LatestTexts::ReleaseWake() noexcept {
    if (shut_.load(std::memory_order_acquire)) return false;
    if (Unseen()) return true;
    // A text written before this exchange found the wake asked and asked for
    // none; the exchange orders its slot write before the look that follows.
    wakeAsked_.exchange(false, std::memory_order_acq_rel);
    if (!Unseen()) return false;
    // One came just now: take the wake back unless its writer asked already.
    return !wakeAsked_.exchange(true, std::memory_order_acq_rel);
}

void LatestTexts::Apply(ControlTexts& target) {
    bool busy = false;
    for (std::size_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        if (slot.sequence.load(std::memory_order_acquire) == slot.shown) continue;
        char text[kTextMax];
        std::uint32_t sequence = 0;
        // A write overlaps a copy only for the few nanoseconds the reader
        // spends on it; a slot still busy after a few tries waits for the
        // next delivery.
        bool copied = false;
        for (int attempt = 0; attempt < 4 && !copied; ++attempt) copied = Read(slot, sequence, text);
        if (!copied) {
            busy = true;
            continue;
        }
        slot.shown = sequence;
        if (std::strcmp(text, slot.shownText) == 0) continue;
        std::memcpy(slot.shownText, text, kTextMax);
        const ControlText out{slot.id, text};
        target.SetTexts(&out, 1);
    }
    if (busy && !wakeAsked_.exchange(true, std::memory_order_acq_rel)) wake_(context_);
}

void LatestTexts::Shut() noexcept { shut_.store(true, std::memory_order_release); }
