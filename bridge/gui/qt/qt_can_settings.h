// The CAN choice in Qt's settings store: on Linux ~/.config/Velmar/Velmar.conf
// ($XDG_CONFIG_HOME when set), in the registry on Windows, a property list on
// macOS; organisation and application both "Velmar":
//
//   [CAN]
//   Device=socketcan:can1
//   BitRate=250000
#pragma once

#include "settings/can_settings.h"

class QtCanSettings final : public CanSettings {
public:
    StoredCanSettings Read() override;
    std::string Save(const CanChoice& choice) override;
    std::string Location() override;
};
