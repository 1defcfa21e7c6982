// What the dialog asks of the CAN backend a program selected, for its status
// line: how to name the channel it opened, and why an open failed.
#pragma once

#include <string>

#include "can/can_backend.h"
#include "can/can_layer.h"

class ChannelInfo {
public:
    virtual ~ChannelInfo() = default;
    // A name for the device of an open handle ("socketcan can0"); empty for
    // a handle that is not open.
    virtual std::string Describe(canHandle handle) = 0;
    // Why the last open failed, when the backend knows more than the status
    // code says ("": nothing to add).
    virtual std::string OpenFailureText() { return std::string(); }
};

// A backend of the six CAN operations that answers the dialog as well.
class DescribedCanBackend : public CanBackend, public ChannelInfo {};
