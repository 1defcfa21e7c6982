// The value fields' labels with a vehicle profile. A label has room for two
// lines of its control's width; it says what the field feeds (its role:
// "steering", "palstance", "throttle", "brake"; a record signal's role is
// its name), the signal's name and its unit:
//
//   steering [deg]      palstance           Temp [degC]    PackVoltage
//   STE…NGLE            S…E [deg/s]                        [V]
//
// A name too long for its room loses its middle ("STE…NGLE"), never its
// start or end; the unit always shows (a very long one loses its middle
// too, within part of the line). Two fields of different signals never
// read alike: where the shortened names would, more of their end is kept
// (or of their start, or a piece around where they differ), and two
// signals of one name in different messages are named Message.Signal.
//
// Widths are reckoned in dialog units from an estimate of each character's
// width in the dialog's sans-serif font (a dialog unit is a quarter of an
// average character): narrow letters and brackets count half, capitals and
// "…" more than the average, so that a label of capitals still fits.
#pragma once

#include <string>
#include <vector>

struct LabelSource {
    std::string role;     // "" for a record signal
    std::string message;  // the signal's message in the DBC
    std::string signal;   // "" when no signal feeds the field: no label
    std::string unit;     // the DBC's unit, "" for none
    int width = 0;        // the control's width in dialog units
};

// The estimated width of `text` (UTF-8) in dialog units.
int TextWidth(const std::string& text);

// One label per source, lines separated by '\n'.
std::vector<std::string> MakeSignalLabels(const std::vector<LabelSource>& sources);
