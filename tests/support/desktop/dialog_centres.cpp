/*
 * Turns the dialog-unit formula round to place a control in a window of known size.
 */
#include "dialog_centres.h"

PixelRect ControlRect(int id, int width, int height) {
    const DialogTemplate& dialog = MainDialogTemplate();
    const ControlTemplate* control = FindControl(dialog, id);
    if (control == nullptr) return {};
    // Four units span one base width: 400 pixels for 200 units give 400 * 4 / 200 = 8.
    const DialogBaseUnits units{MulDivRounded(width, 4, dialog.rect.width),
                                MulDivRounded(height, 8, dialog.rect.height)};
    return DialogUnitsToPixels(control->rect, units);
}

PixelPoint ControlCentre(int id, int width, int height) {
    const PixelRect r = ControlRect(id, width, height);
    return {r.x + r.width / 2, r.y + r.height / 2};
}
