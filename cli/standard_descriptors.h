// Standard input, output and error that are open before anything else is.
//
// A program may be started with one of descriptors 0, 1 and 2 closed (a
// service manager, nohup, `>&-`). The next file it opens then gets that
// descriptor, and whatever it prints on the closed stream is written into
// that file: a trace, a captured log, the shared record.
#pragma once

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. Call
// first thing in main(), before anything is opened. false when /dev/null
// cannot be opened: said on standard error, if that is open, as
// "PROGRAM: ..."; the program ends then with its exit code for a system error.
// On Windows it does nothing and is true: the C runtime keeps descriptors
// 0 to 2 for the standard handles even where there are none, and the
// record there is a handle, never a descriptor.
bool OpenClosedStandardDescriptors(const char* program);
