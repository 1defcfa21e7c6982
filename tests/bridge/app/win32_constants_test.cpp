// Our numbers of the Win32 dialog model are the platform's: a file of the
// Win32 front-end sees <windows.h> and the dialog core's headers together,
// and both agree on every number.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/resource.h"
#include "app/velmar_dlg.h"

namespace {

// Compares constants of the win namespace with the <windows.h> macros they stand for, one
// expectation per number, so a mismatch reports its own pair and the rest are still checked. The
// dialog headers are included after <windows.h>, so a name of theirs that collided with one of its
// macros could already break the build.
TEST(Win32Constants, OurNumbersAreThePlatformsOwn) {
    EXPECT_EQ(win::kIdOk, IDOK);
    EXPECT_EQ(win::kIdCancel, IDCANCEL);
    // The message macros are int literals; the cast keeps the comparison from mixing signed and
    // unsigned operands.
    EXPECT_EQ(win::kWmPaint, static_cast<unsigned>(WM_PAINT));
    EXPECT_EQ(win::kWmQueryDragIcon, static_cast<unsigned>(WM_QUERYDRAGICON));
    EXPECT_EQ(win::kWmCommand, static_cast<unsigned>(WM_COMMAND));
    EXPECT_EQ(win::kWmSysCommand, static_cast<unsigned>(WM_SYSCOMMAND));
    EXPECT_EQ(win::kWmTimer, static_cast<unsigned>(WM_TIMER));
    EXPECT_EQ(win::kScMove, static_cast<unsigned>(SC_MOVE));
    EXPECT_EQ(win::kScMinimize, static_cast<unsigned>(SC_MINIMIZE));
    EXPECT_EQ(win::kScClose, static_cast<unsigned>(SC_CLOSE));
    EXPECT_EQ(win::kWsPopup, static_cast<std::uint32_t>(WS_POPUP));
    EXPECT_EQ(win::kWsChild, static_cast<std::uint32_t>(WS_CHILD));
    EXPECT_EQ(win::kWsVisible, static_cast<std::uint32_t>(WS_VISIBLE));
    // WS_CAPTION is two bits, 0x00C00000, and contains WS_BORDER, 0x00800000.
    EXPECT_EQ(win::kWsCaption, static_cast<std::uint32_t>(WS_CAPTION));
    EXPECT_EQ(win::kWsBorder, static_cast<std::uint32_t>(WS_BORDER));
    EXPECT_EQ(win::kWsSysMenu, static_cast<std::uint32_t>(WS_SYSMENU));
    // WS_GROUP and WS_MINIMIZEBOX share the bit 0x00020000, and WS_TABSTOP and WS_MAXIMIZEBOX
    // share 0x00010000, so equal values here are no slip.
    EXPECT_EQ(win::kWsGroup, static_cast<std::uint32_t>(WS_GROUP));
    EXPECT_EQ(win::kWsTabStop, static_cast<std::uint32_t>(WS_TABSTOP));
    EXPECT_EQ(win::kWsMinimizeBox, static_cast<std::uint32_t>(WS_MINIMIZEBOX));
    EXPECT_EQ(win::kWsMaximizeBox, static_cast<std::uint32_t>(WS_MAXIMIZEBOX));
    EXPECT_EQ(win::kWsExAppWindow, static_cast<std::uint32_t>(WS_EX_APPWINDOW));
    EXPECT_EQ(win::kDsFixedSys, static_cast<std::uint32_t>(DS_FIXEDSYS));
    EXPECT_EQ(win::kDsSetFont, static_cast<std::uint32_t>(DS_SETFONT));
    EXPECT_EQ(win::kDsModalFrame, static_cast<std::uint32_t>(DS_MODALFRAME));
    // BS_PUSHBUTTON, ES_LEFT, SS_LEFT and MB_OK are zero: they cannot be tested for with a bitwise
    // and.
    EXPECT_EQ(win::kBsPushButton, static_cast<std::uint32_t>(BS_PUSHBUTTON));
    EXPECT_EQ(win::kBsDefPushButton, static_cast<std::uint32_t>(BS_DEFPUSHBUTTON));
    EXPECT_EQ(win::kEsLeft, static_cast<std::uint32_t>(ES_LEFT));
    EXPECT_EQ(win::kEsAutoHScroll, static_cast<std::uint32_t>(ES_AUTOHSCROLL));
    EXPECT_EQ(win::kEsReadOnly, static_cast<std::uint32_t>(ES_READONLY));
    EXPECT_EQ(win::kSsLeft, static_cast<std::uint32_t>(SS_LEFT));
    EXPECT_EQ(win::kSsIcon, static_cast<std::uint32_t>(SS_ICON));
    EXPECT_EQ(win::kSsNoPrefix, static_cast<std::uint32_t>(SS_NOPREFIX));
    EXPECT_EQ(win::kMbOk, static_cast<unsigned>(MB_OK));
    EXPECT_EQ(win::kMbIconHand, static_cast<unsigned>(MB_ICONHAND));
    EXPECT_EQ(win::kMbIconQuestion, static_cast<unsigned>(MB_ICONQUESTION));
    EXPECT_EQ(win::kMbIconExclamation, static_cast<unsigned>(MB_ICONEXCLAMATION));
    EXPECT_EQ(win::kMbIconAsterisk, static_cast<unsigned>(MB_ICONASTERISK));
    // MB_ICONEXCLAMATION, 0x30, has the bits of both MB_ICONHAND and MB_ICONQUESTION, so an icon
    // has to be masked out and compared whole.
    EXPECT_EQ(win::kMbIconMask, static_cast<unsigned>(MB_ICONMASK));
}

}  // namespace
