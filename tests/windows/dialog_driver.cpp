// dialog-driver.exe: drives a Velmar dialog from outside, as a person would,
// under the same Wine as the program. Steps run in order; the first that
// fails ends the run with exit code 1 and a message on stderr. Waits give
// up after 10 s.
//
//   find TITLE          wait for the visible top-level dialog titled TITLE; later
//                       steps act on it
//   click ID            click button ID (posted: a click that opens a
//                       message box does not hold the driver)
//   text ID             print the text of control ID
//   wait-text ID TEXT   wait until control ID shows TEXT; print it
//   wait-change ID OLD  wait until control ID shows something else than OLD
//   statics             print the texts of the dialog's static controls
//                       (icons left out)
//   syscommand N        post WM_SYSCOMMAND N (16: the About entry)
//   gone                wait until the dialog is gone
//
// Texts are printed in UTF-8, one line each.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kWaitMs = 10000;

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Text(HWND control) {
    wchar_t buffer[512] = {};
    SendMessageW(control, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

void Print(const std::wstring& text) {
    const std::string line = Utf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

template <typename Pred>
bool WaitFor(Pred pred) {
    const ULONGLONG until = GetTickCount64() + kWaitMs;
    while (!pred()) {
        if (GetTickCount64() > until) return false;
        Sleep(20);
    }
    return true;
}

int Fail(const wchar_t* step, const std::wstring& detail) {
    std::fprintf(stderr, "dialog-driver: %s: %s\n", Utf8(step).c_str(), Utf8(detail).c_str());
    return 1;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(cls, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) {
        const std::wstring t = Text(child);
        if (!t.empty()) Print(t);
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
    HWND dialog = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::wstring step = argv[i];
        auto arg = [&](int k) -> const wchar_t* { return i + k < argc ? argv[i + k] : nullptr; };
        if (step == L"find" && arg(1)) {
            const std::wstring title = argv[++i];
            // Visible: the dialog manager shows it once its controls are made.
            if (!WaitFor([&] {
                    dialog = FindWindowW(L"#32770", title.c_str());
                    return dialog != nullptr && IsWindowVisible(dialog);
                }))
                return Fail(L"find", L"no dialog titled " + title);
            continue;
        }
        if (dialog == nullptr) return Fail(step.c_str(), L"no dialog found yet");
        if (step == L"click" && arg(1)) {
            const int id = _wtoi(argv[++i]);
            HWND button = GetDlgItem(dialog, id);
            if (button == nullptr) return Fail(L"click", L"no control " + std::to_wstring(id));
            PostMessageW(button, BM_CLICK, 0, 0);
        } else if (step == L"text" && arg(1)) {
            Print(Text(GetDlgItem(dialog, _wtoi(argv[++i]))));
        } else if ((step == L"wait-text" || step == L"wait-change") && arg(2)) {
            const int id = _wtoi(argv[i + 1]);
            const std::wstring want = argv[i + 2];
            i += 2;
            std::wstring seen;
            const bool same = step == L"wait-text";
            if (!WaitFor([&] { return ((seen = Text(GetDlgItem(dialog, id))) == want) == same; }))
                return Fail(step.c_str(), L"control " + std::to_wstring(id) + L" shows \"" + seen + L"\"");
            Print(seen);
        } else if (step == L"statics") {
            EnumChildWindows(dialog, &PrintStatic, 0);
        } else if (step == L"syscommand" && arg(1)) {
            PostMessageW(dialog, WM_SYSCOMMAND, static_cast<WPARAM>(_wtoi(argv[++i])), 0);
        } else if (step == L"gone") {
            if (!WaitFor([&] { return IsWindow(dialog) == FALSE; })) return Fail(L"gone", L"the dialog is still there");
        } else {
            return Fail(step.c_str(), L"unknown step or missing argument");
        }
    }
    return 0;
}
