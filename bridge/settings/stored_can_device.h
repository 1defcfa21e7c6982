// Velmar's stored device of channel 0, as the channel registry takes it
// (StoredDeviceSource, can/channel_registry.h): the device of the settings
// the program selected (can_settings.h), read afresh at every open, or why
// the stored values cannot be used. Velmar hands it to its registry in main;
// the registry itself reads no store.
#pragma once

#include "can/channel_registry.h"

StoredDevice StoredCanDevice();
