#include "gui/qt/qt_dialog_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTimerEvent>
#include <QWindow>

#include "app/resource.h"
#include "gui/qt/can_device_chooser.h"
#include "gui/qt/signals_window.h"
#include "gui/qt/vehicle_profile_chooser.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

QFont DialogFont(const DialogTemplate& t) {
    // "MS Shell Dlg" is the Windows alias of the dialog font; elsewhere the
    // nearest metric-compatible sans serif stands in.
    QFont font;
    font.setFamilies({QString::fromUtf8(t.fontFace), QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(t.fontPointSize);
    return font;
}

QMessageBox::Icon BoxIcon(unsigned type) {
    switch (type & win::kMbIconMask) {
    case win::kMbIconHand: return QMessageBox::Critical;
    case win::kMbIconQuestion: return QMessageBox::Question;
    case win::kMbIconExclamation: return QMessageBox::Warning;
    case win::kMbIconAsterisk: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QRect ToRect(const PixelRect& r) { return {r.x, r.y, r.width, r.height}; }

CanSettings* g_chooserSettings = nullptr;  // UI thread only
QtDialogWindow::DeviceLister g_chooserLister = nullptr;
CanSettings* g_profileSettings = nullptr;  // UI thread only

}  // namespace

QtDialogWindow::QtDialogWindow(CDialog& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog), template_(FindDialogTemplate(dialog.TemplateId())) {
    Build();
}

QtDialogWindow::~QtDialogWindow() = default;

void QtDialogWindow::Build() {
    const DialogTemplate& t = *template_;
    // Caption, window-menu and close box; no minimise or maximise box. The
    // main dialog is a top-level window of its own (its taskbar entry).
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    flags |= (t.exStyle & win::kWsExAppWindow) ? Qt::Window : Qt::Dialog;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(DialogFont(t));

    const QFontMetrics fm(font());
    units_ = BaseUnitsFromFont(fm.horizontalAdvance(QString::fromLatin1(kAlphabet)), fm.height());
    const PixelRect client = DialogUnitsToPixels(t.rect, units_);
    setFixedSize(client.width, client.height);

    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = nullptr;
        const QString text = QString::fromUtf8(c.text);
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* b = new QPushButton(text, this);
            // Enter is handled here as a dialog does, not by the buttons.
            b->setAutoDefault(false);
            if (c.kind == ControlKind::DefPushButton) defaultButton_ = c.id;
            const int id = c.id;
            connect(b, &QPushButton::clicked, this, [this, id] { Send(CommandMessage(id)); });
            w = b;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(text, this);
            e->setReadOnly((c.style & win::kEsReadOnly) != 0);
            e->setFrame((c.style & win::kWsBorder) != 0);
            e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            w = e;
            break;
        }
        case ControlKind::Static: {
            auto* l = new QLabel(text, this);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            l->setWordWrap(true);
            w = l;
            break;
        }
        case ControlKind::Icon: {
            auto* l = new QLabel(this);
            l->setPixmap(VelmarIcon().pixmap(32, 32));
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        }
        w->setGeometry(ToRect(DialogUnitsToPixels(c.rect, units_)));
        if (c.kind == ControlKind::Icon) w->resize(32, 32);  // an icon control takes the icon's size
        w->setProperty("controlId", c.id);
        if (c.style & win::kWsTabStop) {
            w->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop != nullptr) setTabOrder(previousTabStop, w);
            previousTabStop = w;
        } else {
            w->setFocusPolicy(Qt::NoFocus);
        }
        if (c.id != IDC_STATIC) controls_[c.id] = w;
    }
}

QWidget* QtDialogWindow::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int QtDialogWindow::RunModal(CDialog& dialog, QWidget* parent) {
    QtDialogWindow window(dialog, parent);
    dialog.Attach(window);
    if (dialog.OnInitDialog()) {
        // TRUE: the focus goes to the first tab stop.
        for (const ControlTemplate& c : window.Template().controls) {
            if ((c.style & win::kWsTabStop) == 0) continue;
            if (QWidget* w = window.Control(c.id)) w->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    const int result = dialog.HasEnded() ? dialog.Result() : window.exec();
    // The reader and every other user of the window stop before it goes.
    dialog.WindowDestroying();
    return result;
}

void QtDialogWindow::Send(const DialogMessage& message) { dialog_.Dispatch(message); }

// A text the control shows already is not set again: setting it would
// cost a repaint of the control (and a line edit's cursor reset) for nothing.
void QtDialogWindow::SetControlText(int id, const char* text) {
    QWidget* w = Control(id);
    const QString t = QString::fromUtf8(text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->text() == t) return;
        e->setText(t);
        e->setCursorPosition(0);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text() != t) l->setText(t);
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        if (b->text() != t) b->setText(t);
    }
}

void QtDialogWindow::SetControlToolTip(int id, const char* text) {
    if (QWidget* w = Control(id)) w->setToolTip(QString::fromUtf8(text));
}

void QtDialogWindow::EnableControl(int id, bool enabled) {
    QWidget* w = Control(id);
    if (w == nullptr) return;
    // Greying the focused control moves the focus on; it comes back when the
    // control does, unless the user moved it meanwhile: a keyboard user walks
    // the tab order on from the button pressed.
    const bool hadFocus = !enabled && focusWidget() == w;
    w->setEnabled(enabled);
    if (hadFocus) {
        focusBack_ = {id, focusWidget()};
    } else if (enabled && focusBack_.id == id) {
        if (focusWidget() == focusBack_.movedTo) w->setFocus(Qt::OtherFocusReason);
        focusBack_ = {};
    }
}

void QtDialogWindow::MoveControl(int id, const DialogUnitRect& rect) {
    if (QWidget* w = Control(id)) w->setGeometry(ToRect(DialogUnitsToPixels(rect, units_)));
}

void QtDialogWindow::SetTimer(unsigned id, unsigned periodMs) {
    KillTimer(id);
    const int qtId = startTimer(static_cast<int>(periodMs));
    if (qtId != 0) timers_[id] = qtId;
}

void QtDialogWindow::KillTimer(unsigned id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    killTimer(it->second);
    timers_.erase(it);
}

// Field texts come at most every kTextDeliveryIntervalMs, but other changes
// (the status line, focus, a recorder tick's work) may ask for repaints in
// between; the window repaints at most every kRepaintMs, so painting never
// takes more of the UI thread than the screen can show.
bool QtDialogWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        if (sinceRepaint_.isValid() && sinceRepaint_.elapsed() < kRepaintMs) {
            if (!repaintTimer_.isActive())
                repaintTimer_.start(kRepaintMs - static_cast<int>(sinceRepaint_.elapsed()), this);
            return true;
        }
        sinceRepaint_.start();
    }
    return QDialog::event(event);
}

void QtDialogWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() == deliveryTimer_.timerId()) {
        if (!wakeHeld_) {
            DeliverTextsNow();
            return;
        }
        // An interval after a delivery: texts came since, or the wake goes
        // back to the reader. Unseen, the wake stays held until seen again.
        deliveryTimer_.stop();
        if (!TextsSeen()) {
            deliveryHeld_ = true;
            return;
        }
        wakeHeld_ = false;
        if (dialog_.ReleaseTextWake()) DeliverTextsNow();
        return;
    }
    if (event->timerId() == repaintTimer_.timerId()) {
        repaintTimer_.stop();
        QEvent request(QEvent::UpdateRequest);
        QtDialogWindow::event(&request);
        return;
    }
    for (const auto& [id, qtId] : timers_) {
        if (qtId == event->timerId()) {
            Send(TimerMessage(id));
            return;
        }
    }
    QDialog::timerEvent(event);
}

int QtDialogWindow::MessageBox(const char* text, const char* caption, unsigned type) {
    QMessageBox box(BoxIcon(type), QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::Ok, this);
    box.exec();
    return win::kIdOk;
}

void QtDialogWindow::EndDialog(int result) {
    for (const auto& [id, qtId] : timers_) killTimer(qtId);  // a window's timers go with it
    timers_.clear();
    QDialog::done(result);
}

int QtDialogWindow::RunModalChild(CDialog& child) { return RunModal(child, this); }

void QtDialogWindow::SetIcon(int, bool) { setWindowIcon(VelmarIcon()); }

void QtDialogWindow::AppendSystemMenuSeparator() { menu_.emplace_back(0u, QString()); }

void QtDialogWindow::AppendSystemMenuItem(unsigned id, const char* text) {
    menu_.emplace_back(id, QString::fromUtf8(text));
}

void QtDialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_.empty()) return;
    QMenu menu(this);
    for (const auto& [id, text] : menu_) {
        if (id == 0) {
            if (!menu.isEmpty()) menu.addSeparator();
            continue;
        }
        const unsigned command = id;
        menu.addAction(text, this, [this, command] { Send(SysCommandMessage(command)); });
    }
    menu.exec(event->globalPos());
}

void QtDialogWindow::PostTextDelivery() {
    // Queued into this window's thread; dropped by Qt if the window is gone.
    QMetaObject::invokeMethod(this, [this] { ServeTextDelivery(); }, Qt::QueuedConnection);
}

void QtDialogWindow::PostWorkerDone() {
    // Queued into this window's thread; dropped by Qt if the window is gone.
    QMetaObject::invokeMethod(this, [this] { dialog_.WorkerDone(); }, Qt::QueuedConnection);
}

void QtDialogWindow::ServeTextDelivery() {
    if (deliveryTimer_.isActive()) return;
    const qint64 since = sinceDelivery_.isValid() ? sinceDelivery_.elapsed() : kTextDeliveryIntervalMs;
    if (since >= kTextDeliveryIntervalMs)
        DeliverTextsNow();
    else
        deliveryTimer_.start(kTextDeliveryIntervalMs - static_cast<int>(since), this);
}

void QtDialogWindow::DeliverTextsNow() {
    deliveryTimer_.stop();
    if (!TextsSeen()) {
        deliveryHeld_ = true;
        return;
    }
    deliveryHeld_ = false;
    sinceDelivery_.start();
    // The reader asks for no wake until the interval is over: this window
    // comes back then by itself (timerEvent), so while texts flow it wakes
    // once per delivery, not also for the reader's first text after it.
    dialog_.DeliverTextsHoldingWake();
    wakeHeld_ = true;
    deliveryTimer_.start(kTextDeliveryIntervalMs, this);
}

namespace {
bool Seen(const QWidget* w) {
    const QWindow* handle = w != nullptr ? w->windowHandle() : nullptr;
    return w != nullptr && w->isVisible() && !w->isMinimized() && handle != nullptr && handle->isExposed();
}
}  // namespace

bool QtDialogWindow::TextsSeen() const { return Seen(this) || Seen(signals_); }

void QtDialogWindow::DeliverIfHeld() {
    if (deliveryHeld_ && TextsSeen()) DeliverTextsNow();
}

// Exposure is the QWindow's; the minimised state the widget's.
void QtDialogWindow::WatchExposure(QWidget* window) {
    window->installEventFilter(this);
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose || type == QEvent::WindowStateChange || type == QEvent::Show) {
        // After the event has done its work (the state is the new one): queued.
        QMetaObject::invokeMethod(this, [this] { DeliverIfHeld(); }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void QtDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWindow* handle = windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
}

void QtDialogWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) DeliverIfHeld();
}

void QtDialogWindow::ShowSignalsWindow(const SignalTraces& traces) {
    if (signals_ == nullptr) {
        signals_ = new SignalsWindow(traces, this);
        signals_->setAttribute(Qt::WA_DeleteOnClose);
        signals_->setWindowIcon(VelmarIcon());
        signals_->show();
        WatchExposure(signals_);
    } else {
        signals_->showNormal();
    }
    signals_->raise();
    signals_->activateWindow();
}

void QtDialogWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~(Qt::KeypadModifier)) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        Send(CommandMessage(win::kIdCancel));
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // As a dialog manager does: a focused push button is the default for
        // the moment; otherwise the template's default button, else IDOK.
        if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
            b->click();
            return;
        }
        Send(CommandMessage(defaultButton_ != 0 ? defaultButton_ : win::kIdOk));
        return;
    }
    QWidget::keyPressEvent(event);
}

void QtDialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();  // the core decides; SC_CLOSE ends the dialog with IDCANCEL
    Send(SysCommandMessage(win::kScClose));
}

void QtDialogWindow::reject() { Send(CommandMessage(win::kIdCancel)); }
void QtDialogWindow::accept() { Send(CommandMessage(win::kIdOk)); }

void QtDialogWindow::SetCanDeviceChooser(CanSettings* settings, DeviceLister lister) {
    g_chooserSettings = settings;
    g_chooserLister = lister;
}

bool QtDialogWindow::HasCanDeviceChooser() const { return g_chooserSettings != nullptr; }

void QtDialogWindow::RunCanDeviceChooser() {
    if (g_chooserSettings == nullptr) return;
    CanDeviceChooser chooser(*g_chooserSettings, g_chooserLister ? g_chooserLister() : std::vector<std::string>{},
                             this);
    chooser.exec();
}

void QtDialogWindow::SetVehicleProfileChooser(CanSettings* settings) { g_profileSettings = settings; }

bool QtDialogWindow::HasVehicleProfileChooser() const { return g_profileSettings != nullptr; }

void QtDialogWindow::RunVehicleProfileChooser() {
    if (g_profileSettings == nullptr) return;
    VehicleProfileChooser chooser(*g_profileSettings, this);
    chooser.exec();
}
