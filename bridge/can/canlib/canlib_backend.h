// The CAN layer on Windows: the six operations forwarded to canlib32.dll,
// loaded at run time (LoadLibraryW, then GetProcAddress for each call), so
// that Velmar.exe starts and shows its dialog on a machine without the
// library.
//
// The library is looked for at the first Connect CAN (InitializeLibrary),
// and again at every later one for as long as it has not been found. When
// the file or one of its six calls is missing, every operation fails as on
// a channel that cannot be opened (open: canERR_NOTFOUND) and
// its OpenFailureText() tells the user why.
#pragma once

#include "can/channel_info.h"

// A process-lifetime object, never destroyed (the library stays loaded).
// Describe gives "canlib32 channel N" of an open handle.
DescribedCanBackend& CanlibBackendInstance();
