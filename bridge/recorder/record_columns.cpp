/*
 * Names the record's columns after a vehicle profile and appends text to the record file.
 * ProfileRecordHeader asks SlotColumnName for each slot in index order, so the word after "time"
 * is slot 0's. AppendRecordText works apart from both and takes any line.
 */
#include "recorder/record_columns.h"

#include "recorder/append_file.h"
#include "recorder/recorder.h"
#include "vehicle/profile.h"

std::string SlotColumnName(const vehicle::VehicleProfile& profile, unsigned slot) {
    const vehicle::SignalName name = profile.Settings().Named(slot);
    if (!name.Given()) return std::string();
    std::string out = name.Text();
    const vehicle::DbcMessage* m = profile.Database().Message(name.message);
    const vehicle::DbcSignal* s = m != nullptr ? m->Signal(name.signal) : nullptr;
    if (s != nullptr && !s->unit.empty()) {
        std::string unit = s->unit;
        // Blanks separate the columns, so one inside a unit would split a column into two words:
        // "m / s" becomes "m_/_s".
        for (char& c : unit)
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
        out += "[" + unit + "]";
    }
    return out;
}

std::string ProfileRecordHeader(const vehicle::VehicleProfile& profile) {
    const std::string& path = profile.Settings().fileName;
    const std::size_t slash = path.find_last_of("/\\");
    std::string line = "# profile " + (slash == std::string::npos ? path : path.substr(slash + 1)) + ": time";
    for (unsigned slot = 0; slot < vehicle::kSlotCount; ++slot) {
        const std::string name = SlotColumnName(profile, slot);
        line += " " + (name.empty() ? std::string("-") : name);
    }
    return line + "\r\n";
}

bool AppendRecordText(const std::string& line, const char* path) {
    const AppendFile file = OpenForAppend(path);
    if (file == kNoAppendFile) return false;
    const bool written = AppendWhole(file, line.data(), line.size());
    // Closed even after a failed write, so the file does not stay open.
    const bool closed = CloseAppendFile(file);
    return written && closed;
}
