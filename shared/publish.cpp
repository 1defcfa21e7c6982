/*
 * Scales steering, throttle and brake into the record's fields with three separate stores, so a
 * concurrent reader can see a mix of old and new values, and separately maps a ShmStatus to fixed
 * text.
 */
#include "shared_record/shared_record.h"

// Quotients are formed in double precision and rounded once to float; the
// pedals are capped at 1 from above only (a quotient of exactly 1 is kept).
void PublishDrivingInputs(TShareMsg* view, float steering, float throttle, float brake) noexcept {
    // No limit applies here: 390 gives 0.5 and -1560 gives -2. The view is used unchecked, so it
    // must not be null.
    share_msg::StoreField(view->SteeringAngle, static_cast<float>(static_cast<double>(steering) / 780.0));
    const float b = static_cast<float>(static_cast<double>(brake) / 15.0);
    // A brake of 30 gives 2 and is stored as 1, while -3 stays -0.2.
    share_msg::StoreField(view->BreakPedal, b > 1.0f ? 1.0f : b);
    const float g = static_cast<float>(static_cast<double>(throttle) / 3.0);
    share_msg::StoreField(view->GasPedal, g > 1.0f ? 1.0f : g);
}

const char* ShmStatusText(ShmStatus status) noexcept {
    switch (status) {
        case ShmStatus::Ok: return "ok";
        case ShmStatus::NotFound: return "no shared record \"ucwinroadwithcan\" is held by any program";
        case ShmStatus::WrongSize: return "an object named \"ucwinroadwithcan\" exists but is not 12 bytes long";
        case ShmStatus::AccessDenied:
            return "the object \"ucwinroadwithcan\" belongs to another user or is open to other users";
        case ShmStatus::SystemError: return "the system refused the shared record";
        case ShmStatus::NotSharedMemory:
            return "the name \"ucwinroadwithcan\" is taken by something other than a shared memory object "
                   "(a FIFO, a socket, a device, a directory, ...)";
    }
    // Reached only for a value that matches no case, such as a cast integer.
    return "unknown status";
}
