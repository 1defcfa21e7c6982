#include "app/dialog_template.h"

#include <cstdlib>
#include <utility>

#include "app/resource.h"
#include "decoder/decode_frame.h"

namespace {

constexpr std::uint32_t kChild = win::kWsChild | win::kWsVisible;
constexpr std::uint32_t kButton = kChild | win::kBsPushButton | win::kWsTabStop;
constexpr std::uint32_t kEdit = kChild | win::kEsLeft | win::kEsAutoHScroll | win::kWsBorder | win::kWsTabStop;
constexpr std::uint32_t kValueField = kEdit | win::kEsReadOnly;
constexpr std::uint32_t kLabel = kChild | win::kSsLeft | win::kWsGroup;

// The main dialog's ten own controls (Connect CAN, Close, the four values in
// rows 28..67 and their labels) come first; the controls added to them (flag
// `ours`) go into the free space below the values and left of
// "Close": a row of the three commands, then the eight further values in two
// columns of label and read-only field, then the status lines.
constexpr int kCommandRow = 74;
constexpr int kValueRow0 = 96;
constexpr int kValueRowStep = 18;
constexpr int kLabelX[2] = {7, 120};
constexpr int kFieldX[2] = {50, 163};
constexpr int kFieldWidth[2] = {60, 66};

// The labels of the value fields have ids of their own (IDC_LABEL_FIRST
// on), so that a vehicle profile can name them; each has room for two lines
// (a line is 8 dialog units high), for a profile's role, signal and unit
// (signal_labels.h), and reaches as far as the free space beside it.
constexpr int LabelId(int slot) { return IDC_LABEL_FIRST + slot; }
constexpr ControlTemplate Label(const char* text, int column, int row) {
    return {LabelId(4 + row * 2 + column), ControlKind::Static, text, {kLabelX[column], kValueRow0 + row * kValueRowStep, 42, 16},
            kLabel, 0, true};
}
constexpr ControlTemplate Field(int id, int column, int row) {
    return {id, ControlKind::Edit, "", {kFieldX[column], kValueRow0 + row * kValueRowStep, kFieldWidth[column], 14},
            kValueField, 0, true};
}

constexpr ControlTemplate kMainControls[] = {
    {IDC_CONNECT_CAN, ControlKind::PushButton, "Connect CAN", {7, 2, 53, 15}, kButton},
    {IDC_CLOSE, ControlKind::PushButton, "Close", {188, 187, 41, 16}, kButton},
    {IDC_STEERING, ControlKind::Edit, "", {54, 29, 25, 15}, kEdit},
    {LabelId(0), ControlKind::Static, "steering", {7, 32, 29, 12}, kLabel},
    {IDC_PALSTANCE, ControlKind::Edit, "", {125, 28, 25, 15}, kEdit},
    {LabelId(1), ControlKind::Static, "palstance", {90, 32, 34, 12}, kLabel},
    {LabelId(2), ControlKind::Static, "throttle", {7, 53, 39, 12}, kLabel},
    {IDC_THROTTLE, ControlKind::Edit, "", {54, 52, 25, 15}, kEdit},
    {LabelId(3), ControlKind::Static, "brake", {91, 52, 30, 12}, kLabel},
    {IDC_BRAKE, ControlKind::Edit, "", {125, 51, 25, 15}, kEdit},

    {IDC_SEND_TEST_FRAMES, ControlKind::PushButton, "Send test frames", {7, kCommandRow, 64, 15}, kButton, 0, true},
    {IDC_START_RECORD, ControlKind::PushButton, "Start record", {76, kCommandRow, 50, 15}, kButton, 0, true},
    {IDC_STOP_RECORD, ControlKind::PushButton, "Stop record", {131, kCommandRow, 50, 15}, kButton, 0, true},
    Label("signal268a", 0, 0), Field(IDC_SIGNAL268A, 0, 0),
    Label("signal268b", 1, 0), Field(IDC_SIGNAL268B, 1, 0),
    Label("signal3B6", 0, 1),  Field(IDC_SIGNAL3B6, 0, 1),
    Label("signal260", 1, 1),  Field(IDC_SIGNAL260, 1, 1),
    Label("signal605a", 0, 2), Field(IDC_SIGNAL605A, 0, 2),
    Label("signal605b", 1, 2), Field(IDC_SIGNAL605B, 1, 2),
    Label("signal601a", 0, 3), Field(IDC_SIGNAL601A, 0, 3),
    Label("signal601b", 1, 3), Field(IDC_SIGNAL601B, 1, 3),
    // The status: a headline across the dialog, then three lines of live
    // details beside "Close".
    {IDC_STATUS, ControlKind::Static, "Not connected", {7, 166, 222, 10}, kChild | win::kSsLeft | win::kSsNoPrefix, 0, true},
    {IDC_STATUS_DETAIL, ControlKind::Static, "", {7, 176, 176, 28}, kChild | win::kSsLeft | win::kSsNoPrefix, 0, true},
};

// The four driving values' labels while a vehicle profile names their
// signals: two lines (a line is 8 dialog units high), reaching as far as
// the free space beside each; with the built-in table they stand as above.
constexpr std::pair<int, DialogUnitRect> kProfileLabelRects[] = {
    {LabelId(0), {7, 32, 46, 16}},
    {LabelId(1), {82, 32, 42, 16}},
    {LabelId(2), {7, 53, 46, 16}},
    {LabelId(3), {82, 52, 42, 16}},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Icon, "", {14, 14, 21, 20}, kChild | win::kSsIcon, IDR_MAINFRAME},
    {IDC_STATIC, ControlKind::Static, "Velmar " VELMAR_VERSION_STRING "，车辆 CAN 总线与驾驶模拟器之间的桥梁", {42, 12, 114, 26},
     kChild | win::kSsLeft | win::kSsNoPrefix, 0, true},
    {win::kIdOk, ControlKind::DefPushButton, "确定", {113, 41, 50, 14}, kChild | win::kBsDefPushButton | win::kWsGroup | win::kWsTabStop},
};

constexpr std::uint32_t kDialogStyle = win::kWsPopup | win::kWsCaption | win::kWsSysMenu | win::kDsModalFrame | win::kDsSetFont | win::kDsFixedSys;

constexpr DialogTemplate kMain{IDD_VELMAR_DIALOG, "Velmar", {0, 0, 236, 210}, "MS Shell Dlg", 9,
                               kDialogStyle | win::kWsVisible, win::kWsExAppWindow, kMainControls};
constexpr DialogTemplate kAbout{IDD_ABOUTBOX, "关于 Velmar", {0, 0, 170, 62}, "MS Shell Dlg", 9, kDialogStyle, 0,
                                kAboutControls};
static_assert(kDialogStyle + win::kWsVisible == 0x90C800C8u && kDialogStyle == 0x80C800C8u);

struct StringEntry {
    int id;
    const char* text;
};
constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "关于 Velmar(&A)..."},
};

}  // namespace

const DialogTemplate& MainDialogTemplate() noexcept { return kMain; }
const DialogTemplate& AboutDialogTemplate() noexcept { return kAbout; }

const DialogTemplate* FindDialogTemplate(int id) noexcept {
    for (const DialogTemplate* t : {&kMain, &kAbout})
        if (t->id == id) return t;
    return nullptr;
}

const ControlTemplate* FindControl(const DialogTemplate& dialog, int id) noexcept {
    for (const ControlTemplate& c : dialog.controls)
        if (c.id == id) return &c;
    return nullptr;
}

const char* LoadResourceString(int id) noexcept {
    for (const StringEntry& s : kStrings)
        if (s.id == id) return s.text;
    return nullptr;
}

DialogBaseUnits BaseUnitsFromFont(int alphabetWidth, int fontHeight) noexcept {
    // The average width of the 52 letters, rounded to nearest.
    return {(alphabetWidth / 26 + 1) / 2, fontHeight};
}

int MulDivRounded(int a, int b, int c) noexcept {
    if (c == 0) return -1;
    const long long p = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (p < 0) != (c < 0);
    const long long q = (std::llabs(p) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -q : q);
}

PixelRect DialogUnitsToPixels(DialogUnitRect r, DialogBaseUnits u) noexcept {
    return {MulDivRounded(r.x, u.cx, 4), MulDivRounded(r.y, u.cy, 8), MulDivRounded(r.width, u.cx, 4),
            MulDivRounded(r.height, u.cy, 8)};
}

IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) noexcept {
    // Integer division truncating toward zero: a client area smaller than
    // the icon puts it at a coordinate rounded toward zero.
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

const DialogUnitRect* ProfileLabelRect(int id) noexcept {
    for (const auto& [labelId, rect] : kProfileLabelRects)
        if (labelId == id) return &rect;
    return nullptr;
}
