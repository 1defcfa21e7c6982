// Notices a second writer of the shared record (another Velmar on another
// bus, or any other program) without any change to the record: before each
// publication the reader compares the record with what it left there after
// its last one. Nobody else in this process writes it, so a difference means
// somebody outside does. A writer that happens to write the very same values
// goes unnoticed; one whose values differ is seen at once.
//
// One thread (the reader) uses one watch.
#pragma once

#include <cstdint>

#include "shared_record/share_msg.h"

class RecordWatch {
public:
    // Before a publication: whether the record no longer holds what
    // Remember saw in it. Never true before the first Remember, or for
    // another view than the remembered one.
    bool ChangedByOthers(const TShareMsg* view) const noexcept;
    // After a publication: the record as this writer left it.
    void Remember(const TShareMsg* view) noexcept;

private:
    struct Bits {
        std::uint32_t words[3] = {};
        bool operator==(const Bits&) const = default;
    };
    static Bits Read(const TShareMsg* view) noexcept;

    const TShareMsg* view_ = nullptr;
    Bits left_;
};
