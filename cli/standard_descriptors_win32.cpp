/*
 * Lets callers make the same start-up call on Windows without a platform check.
 */
#include "standard_descriptors.h"

bool OpenClosedStandardDescriptors(const char*) { return true; }
