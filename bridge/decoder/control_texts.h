// Where the decoder's texts go: the dialog, seen as "set the text of the
// control with this id". Ids that name no control are ignored by every
// implementation. The texts of one frame arrive in one call, so a front-end
// can carry them over to its UI thread in one hand-over.
#pragma once

#include <cstddef>

struct ControlText {
    int id;
    const char* text;  // valid only during the call
};

class ControlTexts {
public:
    virtual ~ControlTexts() = default;
    virtual void SetTexts(const ControlText* texts, std::size_t count) = 0;
};
