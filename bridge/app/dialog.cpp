/*
 * Packs dialog messages and routes them: Dispatch offers each to the derived DispatchOwn first,
 * then to the base entries for OK, Cancel and window-menu commands. Routing works only between
 * Attach and WindowDestroying; outside that span Dispatch returns false. EndDialog stores the
 * result and passes it to the window.
 */
#include "app/dialog.h"

#include "app/resource.h"

static_assert(win::kIdOk == 1 && win::kIdCancel == 2);

DialogMessage CommandMessage(int id, int notifyCode) noexcept {
    // The 16-bit cast keeps a negative id out of the notify half: -1 becomes 0xFFFF; id 1000 with
    // code 1 packs to 0x103E8.
    const auto low = static_cast<std::uintptr_t>(static_cast<std::uint16_t>(id));
    const auto high = static_cast<std::uintptr_t>(static_cast<std::uint16_t>(notifyCode)) << 16;
    return {win::kWmCommand, low | high, 0};
}
DialogMessage SysCommandMessage(unsigned command) noexcept { return {win::kWmSysCommand, command, 0}; }
DialogMessage TimerMessage(unsigned timerId) noexcept { return {win::kWmTimer, timerId, 0}; }

void CDialog::WindowDestroying() {
    // Runs before the pointer is cleared, so an override can still use Window().
    OnDestroy();
    window_ = nullptr;
}

bool CDialog::Dispatch(const DialogMessage& message) {
    std::intptr_t ignored = 0;
    return Dispatch(message, ignored);
}

bool CDialog::Dispatch(const DialogMessage& message, std::intptr_t& result) {
    if (window_ == nullptr) return false;
    if (DispatchOwn(message, result)) return true;
    // The base dialog's own entries.
    if (message.message == win::kWmCommand && (message.wParam >> 16) == 0) {
        switch (message.wParam & 0xFFFF) {
        case win::kIdOk: OnOK(); return true;
        case win::kIdCancel: OnCancel(); return true;
        default: return false;
        }
    }
    if (message.message == win::kWmSysCommand) {
        DefaultSysCommand(static_cast<unsigned>(message.wParam));
        return true;
    }
    return false;
}

bool CDialog::DispatchOwn(const DialogMessage&, std::intptr_t&) { return false; }

void CDialog::EndDialog(int result) {
    ended_ = true;
    result_ = result;
    if (window_ != nullptr) window_->EndDialog(result);
}

void CDialog::DefaultSysCommand(unsigned command) {
    // A dialog's window procedure turns Close on the window menu (the close
    // box, Alt+F4) into the Cancel command.
    if ((command & 0xFFF0) == win::kScClose) {
        // Goes back through Dispatch so that a derived map sees Cancel first; the mask makes
        // 0xF063 match too.
        Dispatch(CommandMessage(win::kIdCancel));
        return;
    }
    if (window_ != nullptr) window_->DefaultSysCommand(command);
}
