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
//   [Reader]
//   Pacing=immediate      (each frame as it comes; absent or "batches": up to 64 frames 10 ms apart)
//
// Save writes the [CAN] values and the pacing and keeps everything else in the file.
#pragma once

#include "settings/can_settings.h"

class QtCanSettings final : public CanSettings {
public:
    StoredCanSettings Read() override;
    std::string Save(const CanChoice& choice) override;
    std::string Location() override;
};
