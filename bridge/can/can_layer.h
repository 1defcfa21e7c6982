// The six CAN operations the bridge uses, with the calling convention of the
// vendor's CAN library that the bridge was first written against: handles
// are ints (negative = none), results are status values (0 = canOK).
//
// Which device stands behind them is decided once per process by
// SelectCanBackend (can_backend.h): an in-memory bus in tests; in the
// programs SocketCAN's raw sockets and Qt SerialBus (PEAK, virtual bus, ...)
// side by side (program_can_backend.h).
#pragma once

#include <cstdint>

using canHandle = int;
using canStatus = int;

inline constexpr canStatus canOK = 0;
inline constexpr canStatus canERR_PARAM = -1;      // a bad argument
inline constexpr canStatus canERR_NOMSG = -2;      // no frame within the timeout
inline constexpr canStatus canERR_NOTFOUND = -3;   // no such channel
inline constexpr canStatus canERR_NOCHANNELS = -5; // the channel cannot be opened (busy, gone)
inline constexpr canStatus canERR_TIMEOUT = -7;    // the device did not come up in time
inline constexpr canStatus canERR_NOTINITIALIZED = -8;
inline constexpr canStatus canERR_INVHANDLE = -10; // not an open channel
inline constexpr canStatus canERR_TXBUFOFL = -13;  // the device's send queue is full
inline constexpr canStatus canERR_NOT_SUPPORTED = -19;
inline constexpr canStatus canERR_NO_ACCESS = -31;      // the process may not do that (it lacks a privilege)

// What a status means, in words ("no such channel"), for every message a
// person reads; "unknown status" for a value none of the above is.
const char* CanStatusText(canStatus status) noexcept;

inline constexpr int canOPEN_EXCLUSIVE = 0x0008;
inline constexpr long canBITRATE_1M = -1;
inline constexpr long canBITRATE_500K = -2;
inline constexpr long canBITRATE_250K = -3;

// The bit rate a canSetBusParams `freq` asks for: a canBITRATE_* constant
// or bits per second up to 1 Mbit/s; 0 for anything else.
constexpr std::uint32_t BitRateOfBusParam(long freq) {
    if (freq == canBITRATE_1M) return 1000000;
    if (freq == canBITRATE_500K) return 500000;
    if (freq == canBITRATE_250K) return 250000;
    return freq > 0 && freq <= 1000000 ? static_cast<std::uint32_t>(freq) : 0;
}

// Frame flags. A data frame with an 11-bit identifier has canMSG_STD.
inline constexpr std::uint32_t canMSG_RTR = 0x0001;
inline constexpr std::uint32_t canMSG_STD = 0x0002;
inline constexpr std::uint32_t canMSG_EXT = 0x0004;
inline constexpr std::uint32_t canMSG_ERROR_FRAME = 0x0020;
// An error frame's identifier is its error class (bus off 0x40, no ACK
// 0x20, restarted 0x100, ...) with this bit set, as SocketCAN writes it.
// The bit keeps a class such as 0x120 from reading as the identifier of a
// data frame. ErrorFrameId (can_frame.h) makes one.
inline constexpr std::uint32_t kErrorFrameIdBit = 0x20000000;
inline constexpr std::uint32_t canMSGERR_HW_OVERRUN = 0x0200;  // the device lost frames
inline constexpr std::uint32_t canMSGERR_SW_OVERRUN = 0x0400;  // our receive queue lost frames
// CAN FD. A frame with canFDMSG_FDF carries up to 64 bytes (dlc is its
// length in bytes: 0 to 8, 12, 16, 20, 24, 32, 48 or 64) and never is a
// remote frame; canFDMSG_BRS: its data phase ran at the data bit rate;
// canFDMSG_ESI: its sender was error-passive. canReadWait hands out the
// first 8 bytes of one and its whole length in dlc.
inline constexpr std::uint32_t canFDMSG_FDF = 0x010000;
inline constexpr std::uint32_t canFDMSG_BRS = 0x020000;
inline constexpr std::uint32_t canFDMSG_ESI = 0x040000;

// One received frame, in the layout the reader's buffer uses.
struct CanFrameEntry {
    std::int32_t id = 0;
    std::uint8_t data[8] = {};
    std::uint32_t dlc = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;  // milliseconds, wrapping
};

void canInitializeLibrary();
canHandle canOpenChannel(int channel, int flags);
// freq: canBITRATE_1M, _500K, _250K or a rate in bit/s up to 1,000,000
// (else canERR_PARAM); the timing arguments are taken and not used.
canStatus canSetBusParams(canHandle handle, long freq, unsigned int tseg1, unsigned int tseg2, unsigned int sjw,
                          unsigned int noSamp, unsigned int syncmode);
canStatus canBusOn(canHandle handle);
canStatus canReadWait(canHandle handle, std::int32_t* id, void* msg, std::uint32_t* dlc, std::uint32_t* flags,
                      std::uint32_t* time, std::uint32_t timeoutMs);
canStatus canWrite(canHandle handle, std::int32_t id, const void* msg, std::uint32_t dlc, std::uint32_t flags);
