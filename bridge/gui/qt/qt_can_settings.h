// The CAN choice in Qt's settings store: on Linux ~/.config/Velmar/Velmar.conf
// ($XDG_CONFIG_HOME when set), in the registry on Windows, a property list on
// macOS; organisation and application both "Velmar":
//
//   [CAN]
//   Device=socketcan:can1
//   BitRate=250000
//   DataBitRate=2000000   (CAN FD's data phase; absent: the device's own)
//
//   [Status]
//   StaleAfterMs=1000     (the inputs are stale after this silence)
//
//   [Vehicle]
//   Profile=/home/me/van.profile   (absent: the built-in table)
//   [Reader]
//   Pacing=immediate      (each frame as it comes; absent or "batches": up to 64 frames 10 ms apart)
//
// Save writes the [CAN] values and the pacing, SaveVehicleProfile the
// [Vehicle] one; each keeps everything else in the file.
#pragma once

#include <functional>

#include "settings/can_settings.h"

class QSettings;

class QtCanSettings final : public CanSettings {
public:
    StoredCanSettings Read() override;
    std::string Save(const CanChoice& choice) override;
    std::string SaveVehicleProfile(const std::string& path) override;
    std::string Location() override;

private:
    // Applies `change` to the store and writes it; "" or why not.
    std::string Change(const std::function<void(QSettings&)>& change);
};
