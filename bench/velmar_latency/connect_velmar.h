// What the Velmar benches do first: find Velmar's window on the desktop,
// press Connect CAN as a person would, and map the record it creates.
#pragma once

#include <chrono>
#include <string>

#include "app/resource.h"
#include "shared_record/shared_record.h"
#include "support/desktop/desktop_session.h"
#include "support/desktop/dialog_centres.h"
#include "support/wait_for.h"

// The record as a reader holds it; let go when this goes.
class HeldRecord {
public:
    HeldRecord() = default;
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;
    ~HeldRecord() {
        UnmapSharedRecord(view_);
        CloseSharedRecord(handle_);
    }
    const TShareMsg* View() const { return view_; }

private:
    friend std::string ConnectVelmar(const DesktopSession&, HeldRecord&);
    MappingHandle handle_ = 0;
    const TShareMsg* view_ = nullptr;
};

// Empty when Velmar is connected and `record` maps its record; otherwise
// what went wrong.
inline std::string ConnectVelmar(const DesktopSession& desktop, HeldRecord& record) {
    using namespace std::chrono_literals;
    const std::string window = desktop.FindWindow("Velmar", 10s);
    int width = 0, height = 0;
    if (window.empty() || !desktop.WindowSize(window, width, height)) return "no Velmar window";
    const PixelPoint connect = ControlCentre(IDC_CONNECT_CAN, width, height);
    desktop.Click(window, connect.x, connect.y);
    WaitFor(
        [&] {
            const SharedRecordHandle h = OpenSharedRecordForReading();
            if (h.status == ShmStatus::Ok) record.handle_ = h.handle;
            return h.status == ShmStatus::Ok;
        },
        5s);
    record.view_ = MapSharedRecordForReading(record.handle_);
    return record.view_ != nullptr ? "" : "Velmar did not create the record";
}
