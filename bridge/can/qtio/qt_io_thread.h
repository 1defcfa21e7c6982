// A thread with a Qt event loop of its own, for a CAN backend whose devices
// need one (Qt SerialBus, the virtual bus): callers need no event loop. It
// starts on first use; its owner's shutdown, registered with
// qAddPostRoutine, runs when the QCoreApplication (or QApplication) is
// destroyed, and ends the thread with Quit.
//
// The open hand-shake (IoOpen) is the rendezvous of a caller's open with
// the thread: exactly one of the two decides its outcome, the thread by
// finishing it, or the caller by giving up.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "can/can_layer.h"

class QThread;

class QtIoThread {
public:
    using Clock = std::chrono::steady_clock;

    explicit QtIoThread(const char* name) : name_(name), epoch_(Clock::now()) {}
    QtIoThread(const QtIoThread&) = delete;
    QtIoThread& operator=(const QtIoThread&) = delete;

    // Starts the thread, the first time: `first` runs on it before anything
    // posted after, and `atExit` is registered with qAddPostRoutine. Whether
    // the thread runs (false once it has been stopped).
    bool Start(void (*atExit)(), std::function<void()> first = {});
    bool Running() const { return running_.load(); }
    // false from here on; true for the one caller that stopped it.
    bool Stop() { return running_.exchange(false); }
    // Ends the event loop and waits for the thread, at most `patience`.
    void Quit(std::chrono::milliseconds patience);

    // Lives on the thread: what runs there is posted to it, and signals of
    // the devices go to it.
    QObject* Context() const { return context_; }
    // Time 0 of the channels' millisecond clock.
    Clock::time_point Epoch() const { return epoch_; }

    template <class F>
    void Post(F&& fn) {
        QMetaObject::invokeMethod(context_, std::forward<F>(fn), Qt::QueuedConnection);
    }

    // Runs `fn` on the thread and waits for its result, at most `patience`.
    template <class F>
    auto Run(F fn, std::chrono::milliseconds patience = std::chrono::seconds(1)) -> std::optional<decltype(fn())> {
        using R = decltype(fn());
        struct Call {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<R> result;
        };
        auto call = std::make_shared<Call>();
        Post([call, fn] {
            R r = fn();
            {
                std::lock_guard lock(call->mutex);
                call->result = r;
            }
            call->done.notify_all();
        });
        std::unique_lock lock(call->mutex);
        call->done.wait_for(lock, patience, [&] { return call->result.has_value(); });
        return call->result;
    }

    // Asks `done` on the thread until it holds or `until` passes.
    template <class F>
    void WaitUntil(Clock::time_point until, F done) {
        while (Clock::now() < until) {
            const std::optional<bool> d = Run(done);
            if (!d || *d) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    const char* const name_;
    const Clock::time_point epoch_;
    std::once_flag started_;
    std::atomic<bool> running_{false};
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

// One open as the caller and the I/O thread share it.
template <class Channel>
struct IoOpen {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    canStatus status = canERR_TIMEOUT;
    std::string why;
    std::shared_ptr<Channel> channel;

    // The thread's side: false when the caller has given up already.
    bool Finish(canStatus s, std::shared_ptr<Channel> ch, std::string reason = {}) {
        {
            std::lock_guard lock(mutex);
            if (abandoned) return false;
            finished = true;
            status = s;
            why = std::move(reason);
            channel = std::move(ch);
        }
        done.notify_all();
        return true;
    }

    // The caller's side: false when the thread has not finished within
    // `patience` (the open is abandoned then).
    bool Await(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, patience, [&] { return finished; })) return true;
        abandoned = true;
        return false;
    }
};
