/*
 * Runs a dialog core inside a modal Win32 dialog and translates both ways between them. RunModal
 * passes its stack object through the creation parameter, and DialogProc stores it in the window's
 * user slot and finds it there for later messages. OnMessage hands commands, timers and painting
 * to the core, which calls back into the window methods while it handles them. Other threads only
 * post messages, so texts and worker results reach the core on the UI thread. Once WM_DESTROY has
 * set detached_, nothing more is dispatched to the core.
 */
#include "gui/win32/win32_dialog_window.h"

#include <string>

#include "app/dialog_template.h"
#include "app/resource.h"
#include "gui/win32/dialog_template_bytes.h"

// Null reads as empty text. wchar_t is 16 bits on Windows, so the units copy one to one and
// surrogate pairs stay intact.
std::wstring WideFromUtf8(const char* text) {
    const std::u16string wide = Utf16FromUtf8(text != nullptr ? text : "");
    return std::wstring(wide.begin(), wide.end());
}

int Win32DialogWindow::RunModal(CDialog& dialog, HWND owner) {
    const std::vector<std::uint16_t> bytes = DialogTemplateBytesOf(dialog.TemplateId());
    // The same -1 that DialogBoxIndirectParamW returns when it cannot create the dialog.
    if (bytes.empty()) return -1;
    Win32DialogWindow window(dialog);
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                &Win32DialogWindow::DialogProc, reinterpret_cast<LPARAM>(&window));
    // A window that never got as far as WM_DESTROY still lets go of the core.
    if (!window.detached_ && window.Handle() != nullptr) dialog.WindowDestroying();
    return static_cast<int>(result);
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32DialogWindow*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // The handle must be stored before Attach and OnInitDialog, because every window method
        // the core may call from there goes through Handle().
        self->hwnd_.store(hwnd, std::memory_order_release);
        self->dialog_.Attach(*self);
        // TRUE: the dialog manager gives the focus to the first tab stop.
        return self->dialog_.OnInitDialog() ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, while the user slot is still zero;
    // they go to the default handling.
    if (self == nullptr) return FALSE;
    return self->OnMessage(message, wParam, lParam);
}

INT_PTR Win32DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kDeliverTextsMessage:
        ServeTextDelivery();
        return TRUE;
    case kWorkerDoneMessage:
        if (!detached_) dialog_.WorkerDone();
        return TRUE;
    case WM_DESTROY:
        ::KillTimer(Handle(), kDeliveryTimerId);
        if (!detached_) {
            // Set before the core is told, so that messages arriving during WindowDestroying are
            // dropped and RunModal does not call it a second time.
            detached_ = true;
            dialog_.WindowDestroying();  // joins the reader before the window goes
        }
        return FALSE;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_TIMER:
    case WM_PAINT:
    case WM_QUERYDRAGICON: {
        if (detached_) return FALSE;
        // Cleared for each message; DefaultSysCommand or DefaultPaint sets it again during
        // Dispatch. FALSE then makes the dialog manager process the original message.
        leftToPlatform_ = false;
        std::intptr_t result = 0;
        const bool handled =
            dialog_.Dispatch({message, static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam)}, result);
        if (!handled || leftToPlatform_) return FALSE;
        // WM_QUERYDRAGICON is one of the few messages whose result a dialog procedure returns
        // directly, not through DWLP_MSGRESULT.
        if (message == WM_QUERYDRAGICON) {
            // The core answers with the icon's resource; the platform wants its handle.
            return reinterpret_cast<INT_PTR>(
                LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(static_cast<int>(result))));
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void Win32DialogWindow::SetControlText(int id, const char* text) {
    // By Win32 convention labels share this id, so it does not single out one control.
    if (id == IDC_STATIC) return;
    SetDlgItemTextW(Handle(), id, WideFromUtf8(text).c_str());
}

void Win32DialogWindow::EnableControl(int id, bool enabled) {
    HWND control = GetDlgItem(Handle(), id);
    if (control == nullptr) return;
    // A disabled control cannot hold the focus (the keyboard would go dead):
    // the focus moves on as Tab moves it, and comes back when the control
    // does, unless the user moved it meanwhile.
    if (!enabled && GetFocus() == control) {
        SendMessageW(Handle(), WM_NEXTDLGCTL, 0, FALSE);
        focusBackId_ = id;
        focusMovedTo_ = GetFocus();
    }
    EnableWindow(control, enabled ? TRUE : FALSE);
    // Runs after EnableWindow, since a disabled control cannot take the focus. The remembered id
    // is cleared even when the user has moved the focus.
    if (enabled && focusBackId_ == id) {
        if (GetFocus() == focusMovedTo_) SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        focusBackId_ = 0;
        focusMovedTo_ = nullptr;
    }
}

void Win32DialogWindow::MoveControl(int id, const DialogUnitRect& rect) {
    HWND control = GetDlgItem(Handle(), id);
    if (control == nullptr) return;
    // MapDialogRect scales corners, not sizes, so the size is subtracted afterwards. With base
    // units of 8 by 16 pixels, x 4 and width 40 give edges 4 and 44, which map to 8 and 88: 80
    // pixels wide.
    RECT r{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    MapDialogRect(Handle(), &r);
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// No timer procedure, so ticks arrive as WM_TIMER and reach the core through OnMessage.
void Win32DialogWindow::SetTimer(unsigned id, unsigned periodMs) { ::SetTimer(Handle(), id, periodMs, nullptr); }

void Win32DialogWindow::KillTimer(unsigned id) { ::KillTimer(Handle(), id); }

int Win32DialogWindow::MessageBox(const char* text, const char* caption, unsigned type) {
    return MessageBoxW(Handle(), WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), type);
}

void Win32DialogWindow::EndDialog(int result) { ::EndDialog(Handle(), result); }

int Win32DialogWindow::RunModalChild(CDialog& child) { return RunModal(child, Handle()); }

void Win32DialogWindow::SetIcon(int iconId, bool big) {
    const int size = GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
    // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconId), IMAGE_ICON, size, size, LR_SHARED);
    if (icon != nullptr) SendMessageW(Handle(), WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool Win32DialogWindow::HasSystemMenu() const { return GetSystemMenu(Handle(), FALSE) != nullptr; }

void Win32DialogWindow::AppendSystemMenuSeparator() {
    if (HMENU menu = GetSystemMenu(Handle(), FALSE)) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void Win32DialogWindow::AppendSystemMenuItem(unsigned id, const char* text) {
    if (HMENU menu = GetSystemMenu(Handle(), FALSE)) AppendMenuW(menu, MF_STRING, id, WideFromUtf8(text).c_str());
}

// The id is not needed: the message in hand still carries it to the default handling.
void Win32DialogWindow::DefaultSysCommand(unsigned) { leftToPlatform_ = true; }

bool Win32DialogWindow::IsMinimised() const { return IsIconic(Handle()) != FALSE; }

void Win32DialogWindow::DefaultPaint() { leftToPlatform_ = true; }

void Win32DialogWindow::DrawIconCentred(int iconId) {
    const HWND hwnd = Handle();
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
    HDC dc = BeginPaint(hwnd, &ps);
    SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(hwnd, &client);
    const IconPlace at = CentredIconPlace(client.right - client.left, client.bottom - client.top, cx, cy);
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconId))) DrawIcon(dc, at.x, at.y, icon);
    EndPaint(hwnd, &ps);
}

void Win32DialogWindow::PostTextDelivery() {
    // Never a SendMessage: the reader must not wait for the UI thread.
    if (HWND hwnd = hwnd_.load(std::memory_order_acquire)) PostMessageW(hwnd, kDeliverTextsMessage, 0, 0);
}

void Win32DialogWindow::PostWorkerDone() {
    if (HWND hwnd = hwnd_.load(std::memory_order_acquire)) PostMessageW(hwnd, kWorkerDoneMessage, 0, 0);
}

// Limits deliveries to one per interval. While the timer is armed further posts are absorbed, as
// its tick will deliver for them too. Were the interval 100 ms and the last delivery 30 ms ago,
// the timer would be set for 70 ms.
void Win32DialogWindow::ServeTextDelivery() {
    if (deliveryArmed_ || detached_) return;
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG since = lastDelivery_ == 0 ? kTextDeliveryIntervalMs : now - lastDelivery_;
    if (since >= static_cast<ULONGLONG>(kTextDeliveryIntervalMs)) {
        DeliverTextsNow();
        return;
    }
    const UINT wait = static_cast<UINT>(kTextDeliveryIntervalMs - since);
    // If no timer can be had, the texts go out early rather than not at all.
    if (::SetTimer(Handle(), kDeliveryTimerId, wait, &Win32DialogWindow::DeliveryTimerProc) != 0)
        deliveryArmed_ = true;
    else
        DeliverTextsNow();
}

void CALLBACK Win32DialogWindow::DeliveryTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(hwnd, id);
    auto* self = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr || self->detached_) return;
    // Windows timers repeat, hence the kill above; clearing the flag lets the next post arm a new
    // one.
    self->deliveryArmed_ = false;
    self->DeliverTextsNow();
}

void Win32DialogWindow::DeliverTextsNow() {
    lastDelivery_ = GetTickCount64();
    // Zero is reserved for "none yet", so a clock reading of 0 is stored as 1.
    if (lastDelivery_ == 0) lastDelivery_ = 1;
    dialog_.DeliverTexts();
}
