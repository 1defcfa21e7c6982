// Velmar's main dialog, template IDD_VELMAR_DIALOG. Its message map is the
// only way in for user actions; the table lives in velmar_dlg.cpp.
//
// Lifetime rules that the front-end relies on:
//  * Connect CAN starts the reader thread; its control texts go into a
//    LatestTexts (newest text per control, the reader never waits), applied
//    by DeliverTexts when the window serves PostTextDelivery.
//  * However the dialog ends (Close, Enter, Escape, the close box), the
//    texts are shut first, so no text reaches an ended dialog.
//  * Close stops and joins the reader before it releases the shared record,
//    so nothing is published through a released view. The other ways leave
//    the record to the end of the program (CVelmarApp).
//  * WindowDestroying (and the destructor) stop and join the reader, so it
//    never outlives the window or this object.
//  * Connect CAN with a vehicle profile reads it on a worker (a large DBC
//    takes a while): the press returns at once, the headline says
//    "Loading vehicle profile <file>…" and Connect CAN is disabled; the
//    worker's PostWorkerDone brings the rest of Connect CAN to the UI
//    thread (WorkerDone). However the dialog ends, a load under way is let
//    go (the worker ends by itself and reaches nothing of the dialog).
//  * The status: IDC_STATUS holds a headline (what Connect CAN opened, or
//    why not), IDC_STATUS_DETAIL the details (status_line.h), refreshed by
//    a timer of its own once a second: the device and its counters, the
//    reader's counts (atomics, ReaderStats) and the recorder's state, worked
//    into figures by a StatusModel (status_model.h): frames not decoded,
//    error frames by class, the controller's state, inputs gone stale.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "acquisition/connect_can.h"
#include "acquisition/latest_texts.h"
#include "acquisition/profile_loader.h"
#include "acquisition/reader_stats.h"
#include "app/dialog.h"
#include "app/resource.h"
#include "app/signal_traces.h"
#include "app/status_model.h"
#include "can/can_layer.h"
#include "can/channel_info.h"

namespace vehicle {
class VehicleProfile;
}

class CVelmarDlg final : public CDialog, private ControlTexts {
public:
    // `channels` names the opened channel on the status line, and says why
    // an open failed; it must outlive the dialog. Without it the line says
    // "channel 0".
    explicit CVelmarDlg(ChannelInfo* channels = nullptr) noexcept;
    ~CVelmarDlg() override;

    bool OnInitDialog() override;

    // UI thread: applies the newest texts the reader has left.
    void DeliverTexts() override;
    void DeliverTextsHoldingWake() override;
    bool ReleaseTextWake() override;
    // UI thread: the profile Connect CAN asked for is read; Connect CAN goes on.
    void WorkerDone() override;

    bool IsReaderRunning() const noexcept { return m_reader.joinable(); }
    // Connect CAN waits for its vehicle profile.
    bool IsLoadingProfile() const noexcept { return m_loader.Busy(); }
    // The vehicle profile the last Connect CAN loaded (null: the built-in table).
    const vehicle::VehicleProfile* Profile() const noexcept { return m_profile.get(); }
    // What the Signals window shows: sampled with every text delivery and
    // status refresh while the reader runs.
    const SignalTraces& Traces() const noexcept { return m_traces; }

    int m_hIcon;                              // the application icon's resource
    std::jthread* m_pWorkerThread = nullptr;  // the thread started last (null: it could not be); nothing reads it

    using Handler = std::variant<void (CVelmarDlg::*)(), void (CVelmarDlg::*)(std::uintptr_t),
                                 void (CVelmarDlg::*)(unsigned, std::intptr_t), std::intptr_t (CVelmarDlg::*)()>;
    struct MessageMapEntry {
        unsigned message;
        int id;  // WM_COMMAND only
        Handler handler;
    };
    static std::span<const MessageMapEntry> MessageMap() noexcept;

protected:
    bool DispatchOwn(const DialogMessage& message, std::intptr_t& result) override;
    void OnDestroy() override;
    void EndDialog(int result) override;

    void OnSysCommand(unsigned id, std::intptr_t param);
    void OnPaint();
    std::intptr_t OnQueryDragIcon();
    void OnBnClickedOk();
    void OnBnClickedConnectCan();
    void OnBnClickedSendTestFrames();
    void OnBnClickedClose();
    void OnBnClickedStartRecord();
    void OnBnClickedStopRecord();
    void OnTimer(std::uintptr_t timerId);
    void OnBnClickedNoAction();

private:
    static const MessageMapEntry kMessageMap[];

    void SetTexts(const ControlText* texts, std::size_t count) override;  // applied on the UI thread
    static void WakeUi(void* self);
    static void WakeForProfile(void* self);
    // What Connect CAN's outcome shows and starts.
    void ShowConnectOutcome(const ConnectOutcome& outcome);
    // false, and nothing started, when the system could not create the thread.
    bool StartReader() noexcept;
    void StopReader() noexcept;
    // `tip`: the headline's tooltip when it is not `text` itself.
    void SetStatus(std::string text, std::string tip = std::string());
    // Recomposes the details; `period`: a refresh of the timer, which takes the reader's counts of the last period.
    void RefreshDetails(bool period);
    void OnStatusTimer();
    void SampleTraces();
    std::string DescribeChannel(canHandle handle) const;
    // Takes the profile Connect CAN loaded (null: none) and, when there is
    // one now or was before, clears the values and names the fields' labels
    // after its signals (or the built-in names again).
    void ShowSignalLabels(std::shared_ptr<const vehicle::VehicleProfile> profile, std::string path);

    ChannelInfo* const m_channels;  // may be null
    LatestTexts m_texts;
    std::jthread m_reader;
    std::string m_status;        // what the status headline shows
    std::string m_statusTip;     // its tooltip
    ReaderStats m_stats;         // written by the reader, read by the status refresh
    std::vector<std::string> m_notes;  // said in the details until the next Connect CAN
    std::vector<std::string> m_channelNotes;  // what the channel refused when this dialog opened it
    bool m_senderFailed = false;       // a test frame sender could not be started (said until one starts)
    std::string m_detailTip;           // the tooltip of IDC_STATUS_DETAIL: all it says, in full
    std::string m_recordingTo;         // the record file while the recorder runs
    std::string m_recordError;         // why the last failed tick failed, while the recorder runs
    std::uint64_t m_failedTicks = 0;
    StatusModel m_model;               // the details' figures, fed by RefreshDetails
    std::int64_t m_readerStartUs = 0;  // when the reader started, on the system clock
    std::uint32_t m_staleAfterMs = kDefaultStaleAfterMs;  // as stored, read at Connect CAN
    ReaderPacingKind m_pacing = ReaderPacingKind::batches;  // as read at Connect CAN
    bool m_channelOpen = false;  // this dialog opened the channel (the record may still be missing)
    // Loaded by Connect CAN; the reader decodes through it, so it is let go
    // only while no reader runs.
    std::shared_ptr<const vehicle::VehicleProfile> m_profile;
    std::string m_profilePath;
    SignalTraces m_traces;
    // The profile Connect CAN waits for, and the choice it goes on with.
    ProfileLoader m_loader;
    ConnectChoice m_connecting;
};
