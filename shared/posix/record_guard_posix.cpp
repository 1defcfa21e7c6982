#include "record_guard.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "shared_record/shared_record.h"

namespace {

// A process holds one or two views (the plug-in one, Velmar one, a test a
// few): sixteen leave room to spare.
constexpr int kSlots = 16;
// A slot's address while it is being filled or emptied: never a page's.
constexpr std::uintptr_t kBusy = 1;

struct Slot {
    std::atomic<std::uintptr_t> view{0};
    std::atomic<int> prot{0};
    std::atomic<bool> cut{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the table without a lock");

Slot slots[kSlots];
std::uintptr_t pageSize = 0;  // set before the handler is installed
struct sigaction before {};   // the handler that was there before ours, set before ours is installed

// The handler that was there before ours, for a SIGBUS that is not ours.
void PassOn(int sig, siginfo_t* info, void* context) {
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(sig, info, context);
        return;
    }
    // A fault cannot be ignored: the kernel ends the process for it anyway.
    if (before.sa_handler == SIG_IGN && info->si_code <= 0) return;
    if (before.sa_handler != SIG_IGN && before.sa_handler != SIG_DFL) {
        before.sa_handler(sig);
        return;
    }
    // The default action, as if we had never been here: a fault happens
    // again as soon as we return, a signal sent by kill arrives again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
    if (info->si_code <= 0) raise(SIGBUS);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (info != nullptr && info->si_code == BUS_ADRERR) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Slot& slot : slots) {
            const std::uintptr_t view = slot.view.load(std::memory_order_acquire);
            if (view <= kBusy || address < view || address - view >= pageSize) continue;
            // The page past the object's end, ours: a private zero page in
            // its place. The faulting access runs again when we return.
            void* p = mmap(reinterpret_cast<void*>(view), kShareMemSize, slot.prot.load(std::memory_order_relaxed),
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (p == MAP_FAILED) break;  // it would fault again: let it end as it would have
            slot.cut.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    PassOn(sig, info, context);
}

// The handler is installed once and stays: a handler installed after ours
// may pass faults on to it at any time. The code it runs therefore stays
// too, in a plug-in that the host unloads as well.
bool InstallOnce() {
    static std::mutex mutex;
    static bool installed = false;
    std::lock_guard lock(mutex);
    if (installed) return true;
    pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction ours {};
    ours.sa_sigaction = OnBusError;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    if (sigaction(SIGBUS, nullptr, &before) != 0 || sigaction(SIGBUS, &ours, nullptr) != 0) return false;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&OnBusError), &self) != 0 && self.dli_fname != nullptr)
        (void)dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // never unloaded from now on
    installed = true;
    return true;
}

}  // namespace

bool GuardRecordView(const void* view, int prot) noexcept {
    if (!InstallOnce()) return false;
    for (Slot& slot : slots) {
        std::uintptr_t empty = 0;
        if (!slot.view.compare_exchange_strong(empty, kBusy, std::memory_order_acq_rel)) continue;
        slot.prot.store(prot, std::memory_order_relaxed);
        slot.cut.store(false, std::memory_order_relaxed);
        slot.view.store(reinterpret_cast<std::uintptr_t>(view), std::memory_order_release);
        return true;
    }
    errno = EMFILE;
    return false;
}

void UnguardRecordView(const void* view) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(view);
    for (Slot& slot : slots) {
        std::uintptr_t expected = address;
        if (address > kBusy && slot.view.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

bool SharedRecordCut(const TShareMsg* view) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(view);
    if (address <= kBusy) return false;
    for (const Slot& slot : slots)
        if (slot.view.load(std::memory_order_acquire) == address) return slot.cut.load(std::memory_order_acquire);
    return false;
}

void LetRecordFaultsReachTheGuard() noexcept {
    thread_local bool unblocked = false;
    if (unblocked) return;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    unblocked = pthread_sigmask(SIG_UNBLOCK, &bus, nullptr) == 0;
}
