// The seam behind the CAN operations. A backend is one class implementing
// this interface; the process selects one before the first CAN call.
//
// Threading contract every backend keeps: Write may be called from any
// thread while another thread waits in ReadWait on the same handle.
#pragma once

#include "can/can_frame.h"
#include "can/can_layer.h"

class CanBackend {
public:
    virtual ~CanBackend() = default;
    virtual void InitializeLibrary() {}
    virtual canHandle OpenChannel(int channel, int flags) = 0;
    // canSetBusParams with the vendor's rate (canBITRATE_500K, or bit/s)
    // already turned into bits per second (1 to 1,000,000).
    virtual canStatus SetBitRate(canHandle handle, std::uint32_t bitsPerSecond) = 0;
    // CAN FD's data-phase bit rate of an open channel: canOK, or why not
    // (canERR_NOT_SUPPORTED: the backend or the device is classic CAN only).
    virtual canStatus SetDataBitRate(canHandle /*handle*/, std::uint32_t /*bitsPerSecond*/) {
        return canERR_NOT_SUPPORTED;
    }
    // Whether FD frames come and go through an open channel.
    virtual bool CarriesFd(canHandle /*handle*/) { return false; }
    virtual canStatus BusOn(canHandle handle) = 0;
    // Blocks up to timeoutMs; canOK and one frame in `out`, or a status that
    // means no frame (and leaves `out` untouched).
    virtual canStatus ReadWait(canHandle handle, CanFrameEntry& out, std::uint32_t timeoutMs) = 0;
    // canWrite's frame: the identifier as given (a negative one reads as
    // one above every format's range), the bytes of its buffer (none
    // without one), its dlc and flags unchecked; timeUs is 0.
    virtual canStatus Write(canHandle handle, const CanFrame& frame) = 0;
};

// Installs the backend that the CAN operations use from now on. The backend
// must outlive every thread that may still call a CAN operation; programs
// hand in an object that lives until the process exits. With no backend
// installed every operation fails (open: canERR_NOTINITIALIZED).
void SelectCanBackend(CanBackend* backend) noexcept;
CanBackend* SelectedCanBackend() noexcept;
