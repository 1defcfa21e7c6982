// A handler slot that keeps the host's promise to plug-ins: once Set has
// returned, no call of the previous handler is in progress and none will
// start. The caller's thread (physics) holds the slot's lock for the
// duration of each call, so Set on another thread waits for it to end.
//
// A handler must therefore never set its own slot from inside its call.
#pragma once

#include <mutex>
#include <utility>

#include "f8plugincore/method.h"

template <class Sig>
class GuardedHandler {
public:
    void Set(TMethodRef<Sig> handler) {
        std::lock_guard lock(mutex_);
        handler_ = handler;
    }

    TMethodRef<Sig> Get() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }

    // Calls the handler if one is set; false when none is.
    template <class... Args>
    bool Call(Args&&... args) {
        std::lock_guard lock(mutex_);
        if (!handler_) return false;
        handler_(std::forward<Args>(args)...);
        return true;
    }

private:
    mutable std::mutex mutex_;
    TMethodRef<Sig> handler_;
};
