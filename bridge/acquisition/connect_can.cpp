/*
 * Brings the bridge up in a fixed order, stored choice, vehicle profile, CAN channel, shared
 * record, and stops at the first of these that fails. What the reader needs at run time goes into
 * the atomics of Bridge(), while the outcome carries results and messages back to the caller. A
 * failed record leaves the channel open, so a retry passes channelIsOpen and resumes at the
 * record. Release undoes only the record; the channel handle stays in Bridge().
 */
#include "acquisition/connect_can.h"

#include "acquisition/bridge_state.h"
#include "acquisition/profile_loader.h"
#include "can/can_backend.h"
#include "settings/can_settings.h"
#include "settings/vehicle_choice.h"

namespace {
constexpr int kChannel = 0;
}

ConnectChoice ReadConnectChoice() noexcept {
    ConnectChoice choice;
    choice.settings = ReadCanChoice();
    // Depends on the line before: the stored profile name is an input to this choice.
    choice.profile = ChooseVehicleProfile(choice.settings.vehicleProfile);
    return choice;
}

ConnectOutcome ConnectCan(bool channelIsOpen) noexcept {
    const ConnectChoice choice = ReadConnectChoice();
    LoadedProfile loaded;
    // With no path `loaded` stays empty, which the other overload ignores, so the built-in table
    // is used.
    if (!choice.profile.path.empty()) loaded = SelectedProfileRead()(choice.profile.path);
    return ConnectCan(channelIsOpen, choice, std::move(loaded));
}

ConnectOutcome ConnectCan(bool channelIsOpen, const ConnectChoice& choice, LoadedProfile loaded) noexcept {
    BridgeState& bridge = Bridge();
    ConnectOutcome outcome;

    // Read at every Connect CAN; with the channel open already only the
    // silence is taken from it.
    const CanChoiceRead& settings = choice.settings;
    // Filled in before any early return, so a failed connect still reports the silence, the pacing
    // and their notes.
    outcome.staleAfterMs = settings.staleAfterMs;
    if (!settings.staleAfterError.empty()) outcome.notes.push_back(settings.staleAfterError);
    outcome.pacing = settings.pacing;
    if (!settings.pacingError.empty()) outcome.notes.push_back(settings.pacingError);

    // Before the bus: a profile that cannot be used touches nothing.
    outcome.profilePath = choice.profile.path;
    outcome.profileFromEnvironment = choice.profile.fromEnvironment;
    if (!choice.profile.path.empty()) {
        outcome.profile = std::move(loaded.profile);
        outcome.profileError = std::move(loaded.error);
        if (outcome.profile == nullptr) {
            // A caller may hand over a result holding neither profile nor error; the failure still
            // gets a text.
            if (outcome.profileError.empty())
                outcome.profileError = "vehicle profile '" + choice.profile.path + "' not read";
            outcome.result = ConnectResult::OpenFailed;
            // Not necessarily -1: on a retry the channel of the earlier attempt is still open, and
            // its handle is reported beside OpenFailed.
            outcome.handle = bridge.channelHandle.load();
            return outcome;
        }
    }

    if (!channelIsOpen) {
        if (!settings.error.empty()) {
            outcome.result = ConnectResult::OpenFailed;
            outcome.settingsError = settings.error;
            return outcome;
        }
        canInitializeLibrary();
        const canHandle handle = canOpenChannel(kChannel, canOPEN_EXCLUSIVE);
        // Stored even when negative, so Bridge() never keeps an older handle after a failed open.
        bridge.channelHandle.store(handle);
        outcome.handle = handle;
        if (handle < 0) {
            outcome.result = ConnectResult::OpenFailed;
            return outcome;
        }
        // Neither result is looked at: a channel that does not come on bus
        // simply delivers no frames.
        canSetBusParams(handle, CanBusParamOf(settings.choice.bitRate), 0, 0, 0, 0, 0);
        // 0 means no data bit rate is stored. A refusal only adds a note, and the channel still
        // goes on bus below.
        if (const std::uint32_t dataRate = settings.choice.dataBitRate; dataRate != 0) {
            CanBackend* backend = SelectedCanBackend();
            const canStatus status =
                backend != nullptr ? backend->SetDataBitRate(handle, dataRate) : canERR_NOTINITIALIZED;
            // A device that carries FD but sets no rate (a virtual bus) is
            // no classic-only one.
            const bool fd = backend != nullptr && backend->CarriesFd(handle);
            if (status != canOK)
                outcome.channelNotes.push_back("data bit rate " + BitRateText(dataRate) + " not set: " +
                                               CanStatusText(status) + (fd ? "" : "; classic CAN only"));
        }
        canBusOn(handle);
    }
    outcome.handle = bridge.channelHandle.load();

    const SharedRecord record = CreateSharedRecord();
    // Both are stored before the status is checked, so ReleaseBridgeRecord() finds whatever a
    // failed creation returned.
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
    // Exchange takes the pointer and clears it in one step, before the memory is given back; a
    // later Publish() sees null and writes nothing.
    TShareMsg* view = bridge.view.exchange(nullptr);
    const MappingHandle mapping = bridge.mappingHandle.exchange(0);
    ReleaseSharedRecord(mapping, view);
}
