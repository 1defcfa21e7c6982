// A vehicle profile read that holds until the test lets it go, so that a
// test sees Connect CAN and the profile chooser while a load is under way
// however fast the machine reads: while a HeldProfileRead lives, every
// profile read (SelectProfileRead) waits for Release, then reads for real.
// A read nobody lets go goes on by itself after kGiveUp and says so
// (GaveUp): a window that waits for the load ends the test instead of
// hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "acquisition/profile_loader.h"

class HeldProfileRead {
public:
    static constexpr std::chrono::seconds kGiveUp{20};

    HeldProfileRead() {
        Self() = this;
        SelectProfileRead(&Read);
    }
    // Lets every read go, and waits for those under way to end (the window
    // and the chooser let a load they no longer want go on by itself).
    ~HeldProfileRead() {
        Release();
        std::unique_lock lock(m_);
        cv_.wait_for(lock, kGiveUp, [this] { return ended_ == begun_; });
        lock.unlock();
        SelectProfileRead(nullptr);
        Self() = nullptr;
    }
    HeldProfileRead(const HeldProfileRead&) = delete;
    HeldProfileRead& operator=(const HeldProfileRead&) = delete;

    // Waits up to `limit` until `n` reads have begun.
    bool WaitBegun(int n = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return begun_ >= n; });
    }
    // Waits up to `limit` until every read begun has ended.
    bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return ended_ == begun_; });
    }
    void Release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    // Whether a read is held now: one has begun (waited for, as a worker
    // may not have come to it yet), and none was let go.
    bool Holding() {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return begun_ > 0; });
        return begun_ > ended_ && !released_ && !gaveUp_;
    }
    int Begun() {
        std::lock_guard lock(m_);
        return begun_;
    }
    bool GaveUp() {
        std::lock_guard lock(m_);
        return gaveUp_;
    }

private:
    static HeldProfileRead*& Self() {
        static HeldProfileRead* self = nullptr;
        return self;
    }
    static LoadedProfile Read(const std::string& path) {
        HeldProfileRead& self = *Self();
        {
            std::unique_lock lock(self.m_);
            ++self.begun_;
            self.cv_.notify_all();
            if (!self.cv_.wait_for(lock, kGiveUp, [&] { return self.released_; })) self.gaveUp_ = true;
        }
        LoadedProfile loaded = LoadVehicleProfile(path);
        std::lock_guard lock(self.m_);
        ++self.ended_;
        self.cv_.notify_all();
        return loaded;
    }

    std::mutex m_;
    std::condition_variable cv_;
    int begun_ = 0;
    int ended_ = 0;
    bool released_ = false;
    bool gaveUp_ = false;
};
