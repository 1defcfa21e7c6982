#include "acquisition/connect_can.h"

#include "acquisition/bridge_state.h"
#include "settings/can_settings.h"

namespace {
constexpr int kChannel = 0;
}

ConnectOutcome ConnectCan(bool channelIsOpen) noexcept {
    BridgeState& bridge = Bridge();
    ConnectOutcome outcome;

    if (!channelIsOpen) {
        const CanChoiceRead settings = ReadCanChoice();
        if (!settings.error.empty()) {
            outcome.result = ConnectResult::OpenFailed;
            outcome.settingsError = settings.error;
            return outcome;
        }
        canInitializeLibrary();
        const canHandle handle = canOpenChannel(kChannel, canOPEN_EXCLUSIVE);
        bridge.channelHandle.store(handle);
        outcome.handle = handle;
        if (handle < 0) {
            outcome.result = ConnectResult::OpenFailed;
            return outcome;
        }
        // Neither result is looked at: a channel that does not come on bus
        // simply delivers no frames.
        canSetBusParams(handle, CanBusParamOf(settings.choice.bitRate), 0, 0, 0, 0, 0);
        canBusOn(handle);
    }
    outcome.handle = bridge.channelHandle.load();

    const SharedRecord record = CreateSharedRecord();
    bridge.mappingHandle.store(record.mapping);
    bridge.view.store(record.view);
    if (record.status != ShmStatus::Ok || record.view == nullptr) {
        outcome.result = ConnectResult::RecordFailed;
        outcome.recordStatus = record.status;
        outcome.recordSysError = record.sysError;
        return outcome;
    }
    outcome.result = ConnectResult::Connected;
    return outcome;
}

void ReleaseBridgeRecord() noexcept {
    BridgeState& bridge = Bridge();
    TShareMsg* view = bridge.view.exchange(nullptr);
    const MappingHandle mapping = bridge.mappingHandle.exchange(0);
    ReleaseSharedRecord(mapping, view);
}
