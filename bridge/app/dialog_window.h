// What the dialog core asks of the window that shows it. A front-end (Qt
// now, Win32 later) implements this for each dialog it builds from a
// template and feeds the window's events back as DialogMessages.
//
// All calls come on the UI thread, except PostTextDelivery and PostWorkerDone.
#pragma once

#include <cstdint>

class CDialog;
struct DialogUnitRect;
class SignalTraces;

class DialogWindow {
public:
    virtual ~DialogWindow() = default;

    // Ids that name no control are ignored. Texts are UTF-8.
    virtual void SetControlText(int id, const char* text) = 0;
    // A disabled control takes no clicks or keys and looks so. Ids that
    // name no control are ignored.
    virtual void EnableControl(int /*id*/, bool /*enabled*/) {}
    // The text shown when the pointer rests on the control ("": none), for
    // platforms that have such tips.
    virtual void SetControlToolTip(int /*id*/, const char* /*text*/) {}
    // The control to stand at `rect` (dialog units, as in its template).
    // Ids that name no control are ignored.
    virtual void MoveControl(int /*id*/, const DialogUnitRect& /*rect*/) {}
    // Timer `id` of this window fires WM_TIMER(id) every `periodMs`; setting
    // a running id again replaces it and restarts its period.
    virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
    // Nothing happens if there is no such timer.
    virtual void KillTimer(unsigned id) = 0;
    // A modal message box owned by this window (MB_* type); its result.
    virtual int MessageBox(const char* text, const char* caption, unsigned type) = 0;
    // Ends the modal run with `result` once the current message is handled.
    virtual void EndDialog(int result) = 0;
    // Builds `child` from its template and runs it modally over this window.
    virtual int RunModalChild(CDialog& child) = 0;
    virtual void SetIcon(int iconId, bool big) = 0;

    // The window menu. Front-ends whose platform lets no program extend it
    // offer the added entries elsewhere (the Qt one: the context menu).
    virtual bool HasSystemMenu() const { return true; }
    virtual void AppendSystemMenuSeparator() {}
    virtual void AppendSystemMenuItem(unsigned /*id*/, const char* /*text*/) {}
    // What the platform does with a window-menu command nobody handled.
    virtual void DefaultSysCommand(unsigned /*id*/) {}

    // A modal chooser of the CAN device and bit rate that the next Connect
    // CAN uses (settings/can_settings.h), where the front-end has one: the
    // "CAN device…" entry, which the status line names after a failed open.
    virtual bool HasCanDeviceChooser() const { return false; }
    virtual void RunCanDeviceChooser() {}
    // A modal chooser of the vehicle profile file the next Connect CAN
    // uses (settings/vehicle_choice.h), where the front-end has one.
    virtual bool HasVehicleProfileChooser() const { return false; }
    virtual void RunVehicleProfileChooser() {}

    // A window of live traces (app/signal_traces.h), where the front-end
    // has one: the "Signals…" entry. Not modal: it shows `traces` as the
    // dialog goes on adding to them, until it is closed or this window goes.
    virtual bool HasSignalsWindow() const { return false; }
    virtual void ShowSignalsWindow(const SignalTraces& /*traces*/) {}

    // Painting of the minimised window, for platforms that leave it to us.
    virtual bool IsMinimised() const { return false; }
    virtual void DefaultPaint() {}
    virtual void DrawIconCentred(int /*iconId*/) {}

    // Any thread: ask the UI thread to call CVelmarDlg::DeliverTexts soon,
    // but no sooner than kTextDeliveryIntervalMs after the last delivery
    // (the fields change at display rate, however fast frames come). Must
    // not block. Calls that arrive after the window is gone are the
    // front-end's to drop.
    virtual void PostTextDelivery() = 0;
    // Any thread: ask the UI thread to call CDialog::WorkerDone soon (a
    // worker of the dialog has left its result). Must not block; calls that
    // arrive after the window is gone are the front-end's to drop.
    virtual void PostWorkerDone() = 0;
};

// 20 deliveries a second: readable figures, and the window's repaints (the
// dearest work of the UI thread on a software-rendered display) stay a
// small cost beside the frames themselves.
inline constexpr int kTextDeliveryIntervalMs = 50;
