// The six calls of the CAN library canlib32.dll as the bridge calls them
// across the DLL boundary: plain exported names, __stdcall, every integer
// 32 bits wide (long included, on 32-bit Windows). Handles, status values,
// flags and the bit-rate constant are those of can/can_layer.h.
//
// Both sides use these types: the loader (canlib_backend.h) and our
// stand-in library for tests (tools/canlib-standin).
#pragma once

#include <cstdint>

#include "can/can_layer.h"

#if defined(_WIN32)
#define VELMAR_CANLIB_CALL __stdcall
#else
#define VELMAR_CANLIB_CALL
#endif

namespace canlib {

#if defined(_WIN32)
static_assert(sizeof(long) == 4, "the library's long is 32 bits");
#endif

using InitializeLibraryFn = void(VELMAR_CANLIB_CALL*)();
using OpenChannelFn = int(VELMAR_CANLIB_CALL*)(int channel, int flags);
using SetBusParamsFn = int(VELMAR_CANLIB_CALL*)(int handle, long freq, unsigned int tseg1, unsigned int tseg2,
                                                unsigned int sjw, unsigned int noSamp, unsigned int syncmode);
using BusOnFn = int(VELMAR_CANLIB_CALL*)(int handle);
using ReadWaitFn = int(VELMAR_CANLIB_CALL*)(int handle, long* id, void* msg, unsigned int* dlc, unsigned int* flags,
                                            unsigned long* time, unsigned long timeoutMs);
using WriteFn = int(VELMAR_CANLIB_CALL*)(int handle, long id, void* msg, unsigned int dlc, unsigned int flags);

// The library's file and its exported names, in the order above.
inline constexpr wchar_t kLibraryFile[] = L"canlib32.dll";
inline constexpr char kLibraryName[] = "canlib32.dll";
inline constexpr const char* kExportNames[6] = {"canInitializeLibrary", "canOpenChannel", "canSetBusParams",
                                                "canBusOn", "canReadWait", "canWrite"};

}  // namespace canlib
