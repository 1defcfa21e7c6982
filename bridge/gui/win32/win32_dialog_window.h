// The Win32 face of a dialog core: the dialog manager builds the window from
// the dialog's template (dialog_template_bytes.h) and runs it modally; its
// dialog procedure passes the messages straight to the core, whose numbers
// are the platform's, and carries out what the core asks of its window.
//
//   button click, Enter, Escape   WM_COMMAND (the dialog manager's own)
//   close box, Alt+F4, window menu  WM_SYSCOMMAND; what the core leaves to
//                                 the platform goes to DefDlgProc
//   WM_PAINT, WM_QUERYDRAGICON    the core; the minimised window's icon is
//                                 drawn centred by DrawIconCentred
//   WM_TIMER                      the core: every timer of the window is one
//                                 of the core's (the recorder's tick)
//
// Texts from the reader thread: PostTextDelivery posts a private message;
// the UI thread delivers at once or arms a one-shot timer that has its own
// timer procedure, so that its ticks never reach the dialog as WM_TIMER.
// A worker's PostWorkerDone posts another, served by CDialog::WorkerDone.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The dialog core's MessageBox, not the platform's macro for MessageBoxW.
#undef MessageBox

#include <atomic>
#include <cstdint>
#include <string>

#include "app/dialog.h"

class Win32DialogWindow final : public DialogWindow {
public:
    // Builds `dialog`'s window over `owner` (null: none) and runs it until
    // it ends; the dialog's result, or -1 when the window could not be made.
    static int RunModal(CDialog& dialog, HWND owner);

    HWND Handle() const noexcept { return hwnd_.load(std::memory_order_acquire); }

    void SetControlText(int id, const char* text) override;
    void EnableControl(int id, bool enabled) override;
    void MoveControl(int id, const DialogUnitRect& rect) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    int MessageBox(const char* text, const char* caption, unsigned type) override;
    void EndDialog(int result) override;
    int RunModalChild(CDialog& child) override;
    void SetIcon(int iconId, bool big) override;
    bool HasSystemMenu() const override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned id, const char* text) override;
    void DefaultSysCommand(unsigned id) override;
    bool IsMinimised() const override;
    void DefaultPaint() override;
    void DrawIconCentred(int iconId) override;
    void PostTextDelivery() override;
    void PostWorkerDone() override;

    // The message the reader's wake posts.
    static constexpr UINT kDeliverTextsMessage = WM_APP + 0x15;
    // The message a worker's PostWorkerDone posts.
    static constexpr UINT kWorkerDoneMessage = WM_APP + 0x16;

private:
    explicit Win32DialogWindow(CDialog& dialog) : dialog_(dialog) {}
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void CALLBACK DeliveryTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ServeTextDelivery();
    void DeliverTextsNow();

    CDialog& dialog_;
    // The control disabled while it had the focus, and where the focus went.
    int focusBackId_ = 0;
    HWND focusMovedTo_ = nullptr;
    std::atomic<HWND> hwnd_{nullptr};  // read by the reader's PostTextDelivery
    bool leftToPlatform_ = false;      // the message in hand goes on to DefDlgProc
    bool detached_ = false;            // WindowDestroying has run
    bool deliveryArmed_ = false;
    ULONGLONG lastDelivery_ = 0;       // GetTickCount64 of the last delivery, 0: none yet
};

// The id of the delivery timer: far from any id the core uses.
inline constexpr UINT_PTR kDeliveryTimerId = 0x7E15;

// UTF-8 text as UTF-16 for the wide calls.
std::wstring WideFromUtf8(const char* text);
