// How a host calls a plug-in package's entry points (RegisterUserPlugin,
// LoadPlugin, UnLoadPlugin).
//
// On 32-bit Windows they follow the register convention that their decorated
// names stand for ("$qqr"): the first three integer or pointer arguments in
// EAX, EDX and ECX, which is exactly GCC's regparm(3). Our entry points take
// at most three pointers, so nothing goes on the stack. Elsewhere they are
// plain C functions.
//
// Handlers (method.h) are not entry points: they keep the SDK's own
// convention on every platform.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define F8_PACKAGE_ENTRY __attribute__((regparm(3)))
#else
#define F8_PACKAGE_ENTRY
#endif
