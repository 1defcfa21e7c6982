// Resource and control identifiers of Velmar, and the window-message,
// style and message-box numbers that the portable dialog core speaks. The
// numbers are those of the Win32 dialog model, so that a Win32 front-end can
// pass its messages straight through and the Qt front-end speaks the same.
#pragma once

#include <cstdint>

// Resources.
inline constexpr int IDM_ABOUTBOX = 0x0010;  // window-menu command of the About entry
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_VELMAR_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;    // the application icon

// Commands and controls of the main dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_CONNECT_CAN = 1000;
inline constexpr int IDC_CLOSE = 1001;
inline constexpr int IDC_SEND_TEST_FRAMES = 1002;
inline constexpr int IDC_NO_ACTION = 1005;
inline constexpr int IDC_START_RECORD = 1006;
inline constexpr int IDC_STOP_RECORD = 1007;
inline constexpr int IDC_STATUS = 1020;  // the status line (which channel is open)
// 1003, 1004, 1008, 1009 and 1010..1017 (the value fields) are the
// decoder's IDC_* in decoder/decode_frame.h.

inline constexpr unsigned kRecorderTimerId = 1;
inline constexpr unsigned kRecorderPeriodMs = 100;

// Messages.
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_QUERYDRAGICON = 0x0037;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_SYSCOMMAND = 0x0112;
inline constexpr unsigned WM_TIMER = 0x0113;

// Window-menu commands (the low four bits are the system's own).
inline constexpr unsigned SC_MOVE = 0xF010;
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;

// Window, dialog and control styles.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;  // on a top-level window
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;  // on a top-level window
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t DS_FIXEDSYS = 0x0008;
inline constexpr std::uint32_t DS_SETFONT = 0x0040;
inline constexpr std::uint32_t DS_MODALFRAME = 0x0080;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001;
inline constexpr std::uint32_t ES_LEFT = 0x0000;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_READONLY = 0x0800;
inline constexpr std::uint32_t SS_LEFT = 0x0000;
inline constexpr std::uint32_t SS_ICON = 0x0003;
inline constexpr std::uint32_t SS_NOPREFIX = 0x0080;

// Message boxes.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_ICONHAND = 0x0010;
inline constexpr unsigned MB_ICONQUESTION = 0x0020;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
inline constexpr unsigned MB_ICONASTERISK = 0x0040;
inline constexpr unsigned MB_ICONMASK = 0x00F0;
