/*
 * Turns the stored CAN texts into checked values and formats them for messages. ReadCanChoice is
 * the way in: it reads the selected store, passes the texts to CheckCanSettings, then lets the
 * environment variable decide the pacing. A bad device or bit rate ends the check with an error,
 * while a bad pacing or silence only falls back to its default with a message. The selected store
 * is one atomic pointer, which this code does not own.
 */
#include "settings/can_settings.h"

#include <atomic>
#include <charconv>
#include <cstdlib>

#include "can/can_layer.h"

namespace {
std::atomic<CanSettings*> g_settings{nullptr};
}

void SelectCanSettings(CanSettings* settings) noexcept { g_settings.store(settings); }
CanSettings* SelectedCanSettings() noexcept { return g_settings.load(); }

// The first colon divides the text: "a:b:c" passes with "b:c" as the interface, while ":b" and
// "a:" fail.
bool IsCanDeviceText(const std::string& text) {
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < text.size();
}

namespace {

// The whole text as a number, or nothing.
bool ReadNumber(const std::string& text, std::uint32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The end check refuses trailing text such as "500k", and ec reports a value above 32 bits.
    // from_chars takes no leading blank or sign here.
    return ec == std::errc() && end == last && !text.empty();
}

template <std::size_t N>
bool OneOf(const std::string& text, const std::uint32_t (&allowed)[N], std::uint32_t& value) {
    // `value` is overwritten even when the number is not in the list, so it counts only after a
    // true return.
    if (!ReadNumber(text, value)) return false;
    for (std::uint32_t a : allowed)
        if (value == a) return true;
    return false;
}

template <std::size_t N>
std::string Listed(const std::uint32_t (&allowed)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        // The three bit rates read "250000, 500000 or 1000000".
        if (i > 0) out += i + 1 == N ? " or " : ", ";
        out += std::to_string(allowed[i]);
    }
    return out;
}

}  // namespace

CanChoiceRead CheckCanSettings(const StoredCanSettings& stored, const std::string& location) {
    CanChoiceRead out;
    const std::string where = location.empty() ? std::string("the settings") : location;
    if (!stored.error.empty()) {
        out.error = where + ": " + stored.error;
        return out;
    }
    if (!stored.device.empty() && !IsCanDeviceText(stored.device)) {
        out.error = where + ": CAN device \"" + stored.device + "\" is not <plugin>:<interface>";
        return out;
    }
    std::uint32_t rate = 500000;
    if (!stored.bitRate.empty() && !OneOf(stored.bitRate, kCanBitRates, rate)) {
        out.error = where + ": bit rate \"" + stored.bitRate + "\" is not " + Listed(kCanBitRates);
        return out;
    }
    std::uint32_t dataRate = 0;
    if (!stored.dataBitRate.empty() && !OneOf(stored.dataBitRate, kCanDataBitRates, dataRate)) {
        out.error = where + ": data bit rate \"" + stored.dataBitRate + "\" is not " + Listed(kCanDataBitRates) +
                    " (or empty: the device's own)";
        return out;
    }
    // Nothing is copied from the store before the checks above have passed, so after an error
    // `choice` still holds its defaults and the profile path is empty.
    out.vehicleProfile = stored.vehicleProfile;
    out.choice.device = stored.device;
    out.choice.bitRate = rate;
    out.choice.dataBitRate = dataRate;
    // The null variable makes this the stored pacing alone. `choice.pacing` keeps that value,
    // while ReadCanChoice may replace `out.pacing` afterwards.
    CheckReaderPacing(nullptr, stored.readerPacing, location, out);
    out.choice.pacing = out.pacing;
    std::uint32_t silence = 0;
    if (stored.staleAfterMs.empty()) return out;
    if (ReadNumber(stored.staleAfterMs, silence) && silence >= 1 && silence <= kMaxStaleAfterMs)
        out.staleAfterMs = silence;
    else
        out.staleAfterError = where + ": StaleAfterMs \"" + stored.staleAfterMs + "\" is not 1 to " +
                              std::to_string(kMaxStaleAfterMs) + " milliseconds; " +
                              std::to_string(kDefaultStaleAfterMs) + " used";
    return out;
}

const char* ReaderPacingName(ReaderPacingKind kind) {
    return kind == ReaderPacingKind::immediate ? "immediate" : "batches";
}

void CheckReaderPacing(const char* variable, const std::string& stored, const std::string& location,
                       CanChoiceRead& out) {
    // Both results are reset because ReadCanChoice runs this a second time on the same `out`: with
    // "fast" stored and the variable set to "immediate", the first pass's error must not survive
    // the second.
    out.pacing = ReaderPacingKind::batches;
    out.pacingError.clear();
    const bool fromVariable = variable != nullptr && *variable != '\0';
    const std::string value = fromVariable ? std::string(variable) : stored;
    if (value.empty() && !fromVariable) return;
    if (value == "immediate") {
        out.pacing = ReaderPacingKind::immediate;
        return;
    }
    if (value == "batches") return;
    const std::string where = location.empty() ? std::string("the settings") : location;
    out.pacingError = (fromVariable ? std::string(kReaderPacingVariable) : where + ": [Reader] Pacing") + " \"" +
                      value + "\" is not immediate or batches; batches used";
}

CanChoiceRead ReadCanChoice() {
    CanSettings* settings = SelectedCanSettings();
    CanChoiceRead out;
    StoredCanSettings stored;
    std::string location;
    if (settings != nullptr) {
        stored = settings->Read();
        location = settings->Location();
        out = CheckCanSettings(stored, location);
    }
    // Runs without a store and after a store error too, so the variable works in those cases as
    // well.
    CheckReaderPacing(std::getenv(kReaderPacingVariable), stored.readerPacing, location, out);
    return out;
}

long CanBusParamOf(std::uint32_t bitRate) {
    switch (bitRate) {
    case 250000: return canBITRATE_250K;
    case 1000000: return canBITRATE_1M;
    default: return canBITRATE_500K;
    }
}

std::string BitRateText(std::uint32_t bitsPerSecond) {
    // Only whole multiples move up a unit: 1500000 gives "1500 kbit/s", not a fraction of Mbit/s.
    if (bitsPerSecond >= 1000000 && bitsPerSecond % 1000000 == 0) return std::to_string(bitsPerSecond / 1000000) + " Mbit/s";
    if (bitsPerSecond >= 1000 && bitsPerSecond % 1000 == 0) return std::to_string(bitsPerSecond / 1000) + " kbit/s";
    return std::to_string(bitsPerSecond) + " bit/s";
}
