// Resource and control identifiers of Velmar, and the window-message,
// style and message-box numbers that the portable dialog core speaks. The
// numbers are those of the Win32 dialog model, so that a Win32 front-end can
// pass its messages straight through and the Qt front-end speaks the same.
// Those numbers live in namespace win under names of our own (kWmCommand
// for WM_COMMAND, kIdOk for IDOK, ...): <windows.h> defines the platform's
// names as macros, and a file of the Win32 front-end includes both.
#pragma once

#include <cstdint>

// Resources.
inline constexpr int IDM_ABOUTBOX = 0x0010;  // window-menu command of the About entry
inline constexpr int IDM_CANDEVICE = 0x0020;  // window-menu command of the CAN device entry
inline constexpr int IDM_SIGNALS = 0x0030;  // window-menu command of the Signals entry
inline constexpr int IDM_VEHICLEPROFILE = 0x0040;  // window-menu command of the vehicle profile entry
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_VELMAR_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;    // the application icon

namespace win {
inline constexpr int kIdOk = 1;      // IDOK
inline constexpr int kIdCancel = 2;  // IDCANCEL
}  // namespace win

// Commands and controls of the main dialog (with win::kIdOk and win::kIdCancel).
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_CONNECT_CAN = 1000;
inline constexpr int IDC_CLOSE = 1001;
inline constexpr int IDC_SEND_TEST_FRAMES = 1002;
inline constexpr int IDC_NO_ACTION = 1005;
inline constexpr int IDC_START_RECORD = 1006;
inline constexpr int IDC_STOP_RECORD = 1007;
inline constexpr int IDC_STATUS = 1020;         // the status headline (which channel is open, or why not)
inline constexpr int IDC_STATUS_DETAIL = 1021;  // the live status below it (device, traffic, input age, ...)
// 1003, 1004, 1008, 1009 and 1010..1017 (the value fields) are the
// decoder's IDC_* in decoder/decode_frame.h.
// The labels of the twelve value fields, in VehicleSignals order (a vehicle
// profile names them): IDC_LABEL_FIRST + 0 steering ... + 11 signal601b.
inline constexpr int IDC_LABEL_FIRST = 1030;
inline constexpr int IDC_LABEL_COUNT = 12;

inline constexpr unsigned kRecorderTimerId = 1;
inline constexpr unsigned kRecorderPeriodMs = 100;
// The status refresh: a timer of our own, apart from the recorder's.
inline constexpr unsigned kStatusTimerId = 0x5354;
inline constexpr unsigned kStatusPeriodMs = 1000;

namespace win {

// Messages.
inline constexpr unsigned kWmPaint = 0x000F;  // WM_PAINT
inline constexpr unsigned kWmQueryDragIcon = 0x0037;  // WM_QUERYDRAGICON
inline constexpr unsigned kWmCommand = 0x0111;  // WM_COMMAND
inline constexpr unsigned kWmSysCommand = 0x0112;  // WM_SYSCOMMAND
inline constexpr unsigned kWmTimer = 0x0113;  // WM_TIMER

// Window-menu commands (the low four bits are the system's own).
inline constexpr unsigned kScMove = 0xF010;  // SC_MOVE
inline constexpr unsigned kScMinimize = 0xF020;  // SC_MINIMIZE
inline constexpr unsigned kScClose = 0xF060;  // SC_CLOSE

// Window, dialog and control styles.
inline constexpr std::uint32_t kWsPopup = 0x80000000;  // WS_POPUP
inline constexpr std::uint32_t kWsChild = 0x40000000;  // WS_CHILD
inline constexpr std::uint32_t kWsVisible = 0x10000000;  // WS_VISIBLE
inline constexpr std::uint32_t kWsCaption = 0x00C00000;  // WS_CAPTION
inline constexpr std::uint32_t kWsBorder = 0x00800000;  // WS_BORDER
inline constexpr std::uint32_t kWsSysMenu = 0x00080000;  // WS_SYSMENU
inline constexpr std::uint32_t kWsGroup = 0x00020000;  // WS_GROUP
inline constexpr std::uint32_t kWsTabStop = 0x00010000;  // WS_TABSTOP
inline constexpr std::uint32_t kWsMinimizeBox = 0x00020000;  // WS_MINIMIZEBOX (on a top-level window)
inline constexpr std::uint32_t kWsMaximizeBox = 0x00010000;  // WS_MAXIMIZEBOX (on a top-level window)
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000;  // WS_EX_APPWINDOW
inline constexpr std::uint32_t kDsFixedSys = 0x0008;  // DS_FIXEDSYS
inline constexpr std::uint32_t kDsSetFont = 0x0040;  // DS_SETFONT
inline constexpr std::uint32_t kDsModalFrame = 0x0080;  // DS_MODALFRAME
inline constexpr std::uint32_t kBsPushButton = 0x0000;  // BS_PUSHBUTTON
inline constexpr std::uint32_t kBsDefPushButton = 0x0001;  // BS_DEFPUSHBUTTON
inline constexpr std::uint32_t kEsLeft = 0x0000;  // ES_LEFT
inline constexpr std::uint32_t kEsAutoHScroll = 0x0080;  // ES_AUTOHSCROLL
inline constexpr std::uint32_t kEsReadOnly = 0x0800;  // ES_READONLY
inline constexpr std::uint32_t kSsLeft = 0x0000;  // SS_LEFT
inline constexpr std::uint32_t kSsIcon = 0x0003;  // SS_ICON
inline constexpr std::uint32_t kSsNoPrefix = 0x0080;  // SS_NOPREFIX

// Message boxes.
inline constexpr unsigned kMbOk = 0x0000;  // MB_OK
inline constexpr unsigned kMbIconHand = 0x0010;  // MB_ICONHAND
inline constexpr unsigned kMbIconQuestion = 0x0020;  // MB_ICONQUESTION
inline constexpr unsigned kMbIconExclamation = 0x0030;  // MB_ICONEXCLAMATION
inline constexpr unsigned kMbIconAsterisk = 0x0040;  // MB_ICONASTERISK
inline constexpr unsigned kMbIconMask = 0x00F0;  // MB_ICONMASK

}  // namespace win
