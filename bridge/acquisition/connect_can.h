// Connect CAN and Close, the two ends of the bridge's connection, on the UI
// thread. The dialog shows the outcome and starts or stops the reader; the
// steps on the CAN channel and the shared record are here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/profile_loader.h"
#include "can/can_layer.h"
#include "settings/can_settings.h"
#include "settings/vehicle_choice.h"
#include "shared_record/shared_record.h"

namespace vehicle {
class VehicleProfile;
}

enum class ConnectResult {
    Connected,     // channel open, on bus, record created: start the reader
    OpenFailed,    // canOpenChannel gave a negative handle, or the stored CAN settings
                   // cannot be used (settingsError); nothing else was done
    RecordFailed,  // channel open and on bus, but the record could not be created
};

struct ConnectOutcome {
    ConnectResult result = ConnectResult::OpenFailed;
    canHandle handle = -1;                    // what canOpenChannel gave
    ShmStatus recordStatus = ShmStatus::Ok;   // for RecordFailed
    int recordSysError = 0;
    std::string settingsError;                // for OpenFailed: why the stored CAN settings cannot be used
    // For the status line: what the channel did not take when it was
    // opened (a stored data bit rate: it goes on as classic CAN), and a
    // stored silence that cannot be used.
    std::vector<std::string> channelNotes;
    std::vector<std::string> notes;
    std::uint32_t staleAfterMs = 1000;        // the stored silence after which the inputs are stale
    // The vehicle profile (settings/vehicle_choice.h), loaded and compiled
    // before the bus is touched; null: the built-in table. One that cannot
    // be used fails the connect (OpenFailed) with `profileError`
    // ("FILE:LINE: why") and nothing else is done.
    std::shared_ptr<const vehicle::VehicleProfile> profile;
    std::string profilePath;
    bool profileFromEnvironment = false;
    std::string profileError;
    ReaderPacingKind pacing = ReaderPacingKind::batches;  // VELMAR_READER_PACING, else the stored one
};

// What Connect CAN reads first: the stored choice (settings/can_settings.h)
// and the vehicle profile it and VELMAR_VEHICLE_PROFILE name.
struct ConnectChoice {
    CanChoiceRead settings;
    VehicleProfileChoice profile;
};
ConnectChoice ReadConnectChoice() noexcept;

// The vehicle profile is read first (`loaded`, read from `choice.profile`
// by the caller; a large DBC makes that take a while, so the dialog reads it
// on a worker, profile_loader.h): one that cannot be used fails the
// connect before anything else. Then channel 0 is opened exclusively at the stored bit rate (settings/can_settings.h;
// 500 kbit/s unless chosen otherwise) and, when one is stored, CAN FD's
// data bit rate (CanBackend::SetDataBitRate; a channel that refuses it is
// said in `channelNotes` and goes on bus as classic CAN), then the shared record is
// created; each result goes into Bridge() as soon as it is known.
// `channelIsOpen`: an earlier attempt of this dialog opened the channel but
// could not create the record; then only the record is tried again, since
// the channel is ours already and a second exclusive open would be refused.
ConnectOutcome ConnectCan(bool channelIsOpen, const ConnectChoice& choice, LoadedProfile loaded) noexcept;
// All of it on the calling thread: the choice, the profile, the rest.
ConnectOutcome ConnectCan(bool channelIsOpen) noexcept;

// Gives back this process's side of the shared record and clears it from
// Bridge(), so that nothing can publish through the released view and a
// second release finds nothing. The reader must have stopped before.
void ReleaseBridgeRecord() noexcept;
