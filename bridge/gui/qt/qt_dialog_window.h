// The Qt face of a dialog core: a QDialog built from the dialog's template
// (controls, texts, dialog units converted with the dialog font's metrics)
// that turns clicks, keys, the close box, timers and its context menu into
// the core's messages, and carries out what the core asks of its window.
//
//   click on a button           WM_COMMAND(id)
//   Enter                       WM_COMMAND of the focused button, else of the
//                               default button, else IDOK
//   Escape                      WM_COMMAND(IDCANCEL)
//   close box, Alt+F4           WM_SYSCOMMAND(SC_CLOSE)
//   context-menu entry          WM_SYSCOMMAND(its id)   (X11 and Wayland let
//                               no program extend the window menu)
//   timer                       WM_TIMER(id)
//
// "CAN device…" (when the program set a store) opens can_device_chooser.h,
// "Signals…" the window of live traces (signals_window.h).
//
// The field texts are set only while they can be seen: while this window
// and the Signals window are both hidden, minimised or not exposed (unmapped,
// as a window manager does to an iconified window) a delivery is held back,
// and the reader, whose wake stays unanswered, asks for no other; once
// either can be seen again the latest texts come at once. A window that
// other windows cover is still exposed to Qt on X11 (it does not ask the
// server for visibility changes, which a compositing window manager does
// not give anyway), so it is refreshed. A text a control shows already is
// not set again.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "app/dialog_template.h"
#include "gui/qt/signals_window.h"
#include "settings/can_settings.h"

class QtDialogWindow final : public QDialog, public DialogWindow {
public:
    QtDialogWindow(CDialog& dialog, QWidget* parent);
    ~QtDialogWindow() override;

    // Builds, attaches, initialises and runs `dialog` modally over `parent`;
    // the dialog's result.
    static int RunModal(CDialog& dialog, QWidget* parent);

    QWidget* Control(int id) const;
    DialogBaseUnits BaseUnits() const { return units_; }
    const DialogTemplate& Template() const { return *template_; }
    // The entries that the window menu would get, as the context menu offers them.
    const std::vector<std::pair<unsigned, QString>>& MenuEntries() const { return menu_; }

    // DialogWindow.
    void SetControlText(int id, const char* text) override;
    void SetControlToolTip(int id, const char* text) override;
    void EnableControl(int id, bool enabled) override;
    void MoveControl(int id, const DialogUnitRect& rect) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    int MessageBox(const char* text, const char* caption, unsigned type) override;
    void EndDialog(int result) override;
    int RunModalChild(CDialog& child) override;
    void SetIcon(int iconId, bool big) override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned id, const char* text) override;
    void PostTextDelivery() override;
    void PostWorkerDone() override;
    bool HasCanDeviceChooser() const override;
    void RunCanDeviceChooser() override;
    bool HasVehicleProfileChooser() const override;
    void RunVehicleProfileChooser() override;  // vehicle_profile_chooser.h
    bool HasSignalsWindow() const override { return true; }
    void ShowSignalsWindow(const SignalTraces& traces) override;
    // The Signals window once opened (null before, or once it is gone).
    SignalsWindow* Signals() const { return signals_; }
    // Whether a text delivery is being held back until a window can be seen.
    bool DeliveryHeld() const { return deliveryHeld_; }

    // The store "CAN device…" saves to and what lists the devices it
    // offers; without a store (the default) there is no such entry.
    using DeviceLister = std::vector<std::string> (*)();
    static void SetCanDeviceChooser(CanSettings* settings, DeviceLister lister);
    // The store "Vehicle profile…" saves to; without one (the default)
    // there is no such entry.
    static void SetVehicleProfileChooser(CanSettings* settings);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;

private:
    void Build();
    void Send(const DialogMessage& message);

    CDialog& dialog_;
    const DialogTemplate* template_;
    DialogBaseUnits units_{};
    std::map<int, QWidget*> controls_;
    int defaultButton_ = 0;
    // The control greyed while it had the focus, and where the focus went.
    struct FocusBack {
        int id = 0;
        QPointer<QWidget> movedTo;
    } focusBack_;
    std::map<unsigned, int> timers_;  // dialog's timer id -> Qt timer id
    std::vector<std::pair<unsigned, QString>> menu_;  // id 0: separator
    // Repaints at most every kRepaintMs (see event()).
    static constexpr int kRepaintMs = 15;
    QBasicTimer repaintTimer_;
    QElapsedTimer sinceRepaint_;
    // Texts are delivered at most every kTextDeliveryIntervalMs.
    void ServeTextDelivery();
    void DeliverTextsNow();
    QBasicTimer deliveryTimer_;
    QElapsedTimer sinceDelivery_;
    // Whether this window or the Signals window can be seen now.
    bool TextsSeen() const;
    // A held delivery is made once TextsSeen.
    void DeliverIfHeld();
    void WatchExposure(QWidget* window);
    bool deliveryHeld_ = false;
    // The last delivery held the reader's wake (CDialog::DeliverTextsHoldingWake);
    // deliveryTimer_ then ends the interval.
    bool wakeHeld_ = false;
    QPointer<SignalsWindow> signals_;
};

// The application icon, drawn by us at 16, 32 and 48 pixels.
QIcon VelmarIcon();
