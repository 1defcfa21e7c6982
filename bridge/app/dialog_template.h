// The dialog templates of Velmar as data: every control with its id, kind,
// text, place and size in dialog units and its styles, in template order,
// which is also the tab order. Front-ends build their windows from these.
//
// Texts are UTF-8, Chinese ones included; a Win32 front-end converts them
// with MultiByteToWideChar(CP_UTF8) and uses the wide API throughout.
//
// Dialog units: one horizontal unit is a quarter of the dialog font's
// average character width cx, one vertical unit an eighth of its height cy;
// each of x, y, width and height is converted alone, rounded to nearest:
//   px = MulDivRounded(x, cx, 4), py = MulDivRounded(y, cy, 8)
// e.g. with cx = 7, cy = 15 the "Close" button at 188,187 size 41x16 lands
// at 329,351 size 72x30 pixels.
#pragma once

#include <cstdint>
#include <span>

#include "app/version.h"

enum class ControlKind { PushButton, DefPushButton, Edit, Static, Icon };

struct DialogUnitRect {
    int x, y, width, height;
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;    // for Icon: unused (see iconId)
    DialogUnitRect rect;
    std::uint32_t style; // WS_CHILD and WS_VISIBLE included
    int iconId = 0;      // for Icon
    bool ours = false;   // added beside the dialog's ten own controls, for the commands and values they leave out
};

struct DialogTemplate {
    int id;
    const char* caption;
    DialogUnitRect rect;  // size of the client area
    const char* fontFace;
    int fontPointSize;
    std::uint32_t style;
    std::uint32_t exStyle;
    std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate() noexcept;   // IDD_VELMAR_DIALOG
const DialogTemplate& AboutDialogTemplate() noexcept;  // IDD_ABOUTBOX
// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id) noexcept;
// A control of a template, or null.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id) noexcept;
// Where label `id` of a driving value stands while a vehicle profile names
// its signal (room for its role, signal and unit); nullptr for the labels
// that keep their place.
const DialogUnitRect* ProfileLabelRect(int id) noexcept;

// The string table; null for an id it does not hold.
const char* LoadResourceString(int id) noexcept;

// The framework's registry key (nothing is stored there). The version,
// which the about box shows, is in app/version.h.
inline constexpr char kRegistryKey[] = "应用程序向导生成的本地应用程序";

// Dialog base units from the dialog font: `alphabetWidth` is the width in
// pixels of "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
// `fontHeight` the font's height in pixels.
struct DialogBaseUnits {
    int cx, cy;
};
DialogBaseUnits BaseUnitsFromFont(int alphabetWidth, int fontHeight) noexcept;

struct PixelRect {
    int x, y, width, height;
};
// a * b / c rounded to nearest, halves away from zero, as Win32's MulDiv
// rounds (named apart from it: <windows.h> declares MulDiv itself).
int MulDivRounded(int a, int b, int c) noexcept;
PixelRect DialogUnitsToPixels(DialogUnitRect rect, DialogBaseUnits units) noexcept;

// Where the minimised window's icon goes: centred, each coordinate a
// truncating division, so a client area smaller than the icon gives a
// coordinate rounded toward zero.
struct IconOrigin {
    int x, y;
};
IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) noexcept;
