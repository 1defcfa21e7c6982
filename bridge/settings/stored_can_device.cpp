/*
 * Reduces a fresh ReadCanChoice to its device and error text.
 */
#include "settings/stored_can_device.h"

#include "settings/can_settings.h"

StoredDevice StoredCanDevice() {
    const CanChoiceRead stored = ReadCanChoice();
    return {stored.choice.device, stored.error};
}
