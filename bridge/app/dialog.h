// The dialog core's base: a dialog built from a template, bound to a window
// while it runs, and driven by messages through its message map.
//
// Messages (numbers and packing as in the Win32 dialog model):
//   WM_COMMAND     wParam = id | notifyCode << 16 (a click is code 0)
//   WM_SYSCOMMAND  wParam = window-menu command (IDM_ABOUTBOX, SC_CLOSE, ...)
//   WM_TIMER       wParam = timer id
//   WM_PAINT, WM_QUERYDRAGICON  no parameters
// Whatever the dialog's own map leaves goes to this base map: IDOK ends the
// dialog with IDOK, IDCANCEL with IDCANCEL, SC_CLOSE becomes IDCANCEL, other
// window-menu commands go to the window's default processing.
#pragma once

#include <cstdint>

#include "app/dialog_window.h"

struct DialogMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

DialogMessage CommandMessage(int id, int notifyCode = 0) noexcept;
DialogMessage SysCommandMessage(unsigned command) noexcept;
DialogMessage TimerMessage(unsigned timerId) noexcept;

class CDialog {
public:
    explicit CDialog(int templateId) noexcept : templateId_(templateId) {}
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    int TemplateId() const noexcept { return templateId_; }

    // Front-end: bind the window built from the template, then call
    // OnInitDialog (TRUE: focus goes to the first tab stop); before the
    // window goes away, call WindowDestroying.
    void Attach(DialogWindow& window) noexcept { window_ = &window; }
    virtual bool OnInitDialog() { return true; }
    void WindowDestroying();

    // Routes one message; false when neither map handles it. `result` is
    // the handler's result where it has one.
    bool Dispatch(const DialogMessage& message, std::intptr_t& result);
    bool Dispatch(const DialogMessage& message);

    // UI thread, when the window serves PostTextDelivery.
    virtual void DeliverTexts() {}
    // UI thread, for a window that comes back by itself a delivery interval
    // after each delivery: delivers with the wake held (no PostTextDelivery
    // in between); ReleaseTextWake then says whether texts came since (true:
    // deliver again) or lets the wake go (false).
    virtual void DeliverTextsHoldingWake() { DeliverTexts(); }
    virtual bool ReleaseTextWake() { return false; }
    // UI thread, when the window serves PostWorkerDone.
    virtual void WorkerDone() {}

    bool HasEnded() const noexcept { return ended_; }
    int Result() const noexcept { return result_; }

protected:
    virtual bool DispatchOwn(const DialogMessage& message, std::intptr_t& result);
    virtual void OnDestroy() {}
    void OnOK() { EndDialog(IDOK_); }
    void OnCancel() { EndDialog(IDCANCEL_); }
    virtual void EndDialog(int result);
    void DefaultSysCommand(unsigned command);
    DialogWindow* Window() const noexcept { return window_; }

private:
    static constexpr int IDOK_ = 1;
    static constexpr int IDCANCEL_ = 2;
    int templateId_;
    DialogWindow* window_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
};
