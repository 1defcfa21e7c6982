/*
 * Detects outside writes by comparing the record's three fields, as raw bits, with the copy kept
 * after the last publication.
 */
#include "acquisition/record_watch.h"

#include <cstring>

RecordWatch::Bits RecordWatch::Read(const TShareMsg* view) noexcept {
    // Bit for bit, so that a NaN compares equal to itself.
    float fields[3];
    share_msg::CopyField(view->SteeringAngle, fields[0]);
    share_msg::CopyField(view->GasPedal, fields[1]);
    share_msg::CopyField(view->BreakPedal, fields[2]);
    Bits bits;
    std::memcpy(bits.words, fields, sizeof bits.words);
    return bits;
}

bool RecordWatch::ChangedByOthers(const TShareMsg* view) const noexcept {
    // A null or different view has no matching snapshot, so it reports no change.
    return view != nullptr && view == view_ && !(Read(view) == left_);
}

void RecordWatch::Remember(const TShareMsg* view) noexcept {
    view_ = view;
    if (view != nullptr) left_ = Read(view);
}
