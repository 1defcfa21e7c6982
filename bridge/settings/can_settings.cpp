#include "settings/can_settings.h"

#include <atomic>
#include <charconv>

#include "can/can_layer.h"

namespace {
std::atomic<CanSettings*> g_settings{nullptr};
}

void SelectCanSettings(CanSettings* settings) noexcept { g_settings.store(settings); }
CanSettings* SelectedCanSettings() noexcept { return g_settings.load(); }

bool IsCanDeviceText(const std::string& text) {
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < text.size();
}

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
    if (!stored.bitRate.empty()) {
        const char* first = stored.bitRate.data();
        const char* last = first + stored.bitRate.size();
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        bool known = false;
        for (std::uint32_t r : kCanBitRates) known = known || (ec == std::errc() && end == last && value == r);
        if (!known) {
            out.error = where + ": bit rate \"" + stored.bitRate + "\" is not 250000, 500000 or 1000000";
            return out;
        }
        rate = value;
    }
    out.choice.device = stored.device;
    out.choice.bitRate = rate;
    return out;
}

CanChoiceRead ReadCanChoice() {
    CanSettings* settings = SelectedCanSettings();
    if (settings == nullptr) return {};
    return CheckCanSettings(settings->Read(), settings->Location());
}

long CanBusParamOf(std::uint32_t bitRate) {
    switch (bitRate) {
    case 250000: return canBITRATE_250K;
    case 1000000: return canBITRATE_1M;
    default: return canBITRATE_500K;
    }
}
