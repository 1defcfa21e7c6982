// Where the main dialog's controls are on screen, worked out from its
// template and the size of the window that shows it: the client area is the
// template's size in dialog units, so the base units follow from the size,
// and each control's rectangle from them. For clicking a button of the
// shipped Velmar (xdotool) in tests, benches and the demo.
#pragma once

#include "app/dialog_template.h"

struct PixelPoint {
    int x, y;
};

// The control's rectangle in a client area of width x height pixels;
// all zero for an id the main dialog does not have.
PixelRect ControlRect(int id, int width, int height);
// The middle of that rectangle.
PixelPoint ControlCentre(int id, int width, int height);
