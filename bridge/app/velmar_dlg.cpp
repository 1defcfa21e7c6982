#include "app/velmar_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "acquisition/bridge_state.h"
#include "acquisition/can_reader.h"
#include "acquisition/connect_can.h"
#include "acquisition/profile_decoder.h"
#include "app/about_dlg.h"
#include "app/dialog_template.h"
#include "app/signal_labels.h"
#include "app/status_line.h"
#include "app/status_model.h"
#include "decoder/decode_frame.h"
#include "recorder/record_columns.h"
#include "recorder/recorder.h"
#include "settings/vehicle_choice.h"
#include "vehicle/profile.h"
#include "transmitter/frame_transmitter.h"

// In this order; every WM_COMMAND entry matches one id with notification
// code 0. IDCANCEL and all else go to the base dialog's map.
const CVelmarDlg::MessageMapEntry CVelmarDlg::kMessageMap[] = {
    {win::kWmSysCommand, 0, &CVelmarDlg::OnSysCommand},
    {win::kWmPaint, 0, &CVelmarDlg::OnPaint},
    {win::kWmQueryDragIcon, 0, &CVelmarDlg::OnQueryDragIcon},
    {win::kWmCommand, win::kIdOk, &CVelmarDlg::OnBnClickedOk},
    {win::kWmCommand, IDC_CONNECT_CAN, &CVelmarDlg::OnBnClickedConnectCan},
    {win::kWmCommand, IDC_SEND_TEST_FRAMES, &CVelmarDlg::OnBnClickedSendTestFrames},
    {win::kWmCommand, IDC_CLOSE, &CVelmarDlg::OnBnClickedClose},
    {win::kWmCommand, IDC_START_RECORD, &CVelmarDlg::OnBnClickedStartRecord},
    {win::kWmCommand, IDC_STOP_RECORD, &CVelmarDlg::OnBnClickedStopRecord},
    {win::kWmTimer, 0, &CVelmarDlg::OnTimer},
    {win::kWmCommand, IDC_NO_ACTION, &CVelmarDlg::OnBnClickedNoAction},
};

std::span<const CVelmarDlg::MessageMapEntry> CVelmarDlg::MessageMap() noexcept { return kMessageMap; }

CVelmarDlg::CVelmarDlg(ChannelInfo* channels) noexcept
    : CDialog(IDD_VELMAR_DIALOG),
      m_hIcon(IDR_MAINFRAME),
      m_channels(channels),
      m_texts({IDC_STEERING, IDC_PALSTANCE, IDC_THROTTLE, IDC_BRAKE, IDC_SIGNAL268A, IDC_SIGNAL268B, IDC_SIGNAL3B6,
               IDC_SIGNAL260, IDC_SIGNAL605A, IDC_SIGNAL605B, IDC_SIGNAL601A, IDC_SIGNAL601B},
              &WakeUi, this),
      m_loader(&WakeForProfile, this) {}

CVelmarDlg::~CVelmarDlg() {
    m_loader.Abandon();
    m_texts.Shut();
    StopReader();
}

std::string CVelmarDlg::DescribeChannel(canHandle handle) const {
    return m_channels != nullptr ? m_channels->Describe(handle) : std::string("channel 0");
}

bool CVelmarDlg::DispatchOwn(const DialogMessage& m, std::intptr_t& result) {
    // The status refresh has a timer of its own; every other timer is the
    // recorder's (OnTimer).
    if (m.message == win::kWmTimer && m.wParam == kStatusTimerId) {
        OnStatusTimer();
        return true;
    }
    for (const MessageMapEntry& e : kMessageMap) {
        if (e.message != m.message) continue;
        if (m.message == win::kWmCommand && m.wParam != static_cast<std::uintptr_t>(static_cast<std::uint16_t>(e.id)))
            continue;
        std::visit(
            [&](auto handler) {
                using H = decltype(handler);
                if constexpr (std::is_same_v<H, void (CVelmarDlg::*)()>) {
                    (this->*handler)();
                } else if constexpr (std::is_same_v<H, void (CVelmarDlg::*)(std::uintptr_t)>) {
                    (this->*handler)(m.wParam);
                } else if constexpr (std::is_same_v<H, void (CVelmarDlg::*)(unsigned, std::intptr_t)>) {
                    (this->*handler)(static_cast<unsigned>(m.wParam), m.lParam);
                } else {
                    result = (this->*handler)();
                }
            },
            e.handler);
        return true;
    }
    return false;
}

bool CVelmarDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    DialogWindow* w = Window();
    if (w->HasSystemMenu()) {
        const char* about = LoadResourceString(IDS_ABOUTBOX);
        if (about != nullptr && *about != '\0') {
            w->AppendSystemMenuSeparator();
            w->AppendSystemMenuItem(IDM_ABOUTBOX, about);
        }
        if (w->HasCanDeviceChooser()) w->AppendSystemMenuItem(IDM_CANDEVICE, "CAN device\xE2\x80\xA6");
        if (w->HasVehicleProfileChooser())
            w->AppendSystemMenuItem(IDM_VEHICLEPROFILE, "Vehicle profile\xE2\x80\xA6");
        if (w->HasSignalsWindow()) w->AppendSystemMenuItem(IDM_SIGNALS, "Signals\xE2\x80\xA6");
    }
    w->SetIcon(m_hIcon, true);
    w->SetIcon(m_hIcon, false);
    w->SetTimer(kStatusTimerId, kStatusPeriodMs);
    return true;
}

void CVelmarDlg::OnSysCommand(unsigned id, std::intptr_t) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        Window()->RunModalChild(about);
        return;
    }
    if ((id & 0xFFF0) == IDM_CANDEVICE && Window()->HasCanDeviceChooser()) {
        Window()->RunCanDeviceChooser();
        return;
    }
    if ((id & 0xFFF0) == IDM_VEHICLEPROFILE && Window()->HasVehicleProfileChooser()) {
        Window()->RunVehicleProfileChooser();
        return;
    }
    if ((id & 0xFFF0) == IDM_SIGNALS && Window()->HasSignalsWindow()) {
        Window()->ShowSignalsWindow(m_traces);
        return;
    }
    DefaultSysCommand(id);
}

void CVelmarDlg::OnPaint() {
    DialogWindow* w = Window();
    if (w->IsMinimised())
        w->DrawIconCentred(m_hIcon);
    else
        w->DefaultPaint();
}

std::intptr_t CVelmarDlg::OnQueryDragIcon() { return m_hIcon; }

void CVelmarDlg::OnBnClickedOk() { OnOK(); }

void CVelmarDlg::OnBnClickedConnectCan() {
    // While connected a second Connect CAN is ignored: the channel is ours
    // exclusively already and one reader serves it. While the profile loads
    // the press that asked for it goes on when it is read.
    if (IsReaderRunning() || HasEnded() || IsLoadingProfile()) return;

    ConnectChoice choice = ReadConnectChoice();
    const std::string path = choice.profile.path;
    if (path.empty()) {
        ShowConnectOutcome(ConnectCan(m_channelOpen, choice, LoadedProfile()));
        return;
    }
    // The profile and its DBC are read on a worker, never here: the window
    // goes on meanwhile, and says what it waits for.
    if (!m_loader.Start(path)) {
        SetStatus("Vehicle profile not loaded");
        m_notes = {"the thread to read it could not be started"};
        RefreshDetails(false);
        return;
    }
    m_connecting = std::move(choice);
    Window()->EnableControl(IDC_CONNECT_CAN, false);
    const std::size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // A file name too long for the line keeps its end; the tooltip names the path.
    const std::string lead = "Loading vehicle profile ";
    SetStatus(lead + ElideFront(file + "\xE2\x80\xA6", kHeadlineChars - CountChars(lead)),
              lead + path + "\xE2\x80\xA6");
}

void CVelmarDlg::WorkerDone() {
    if (Window() == nullptr || HasEnded()) return;
    std::optional<LoadedProfile> loaded = m_loader.Take();
    if (!loaded) return;
    Window()->EnableControl(IDC_CONNECT_CAN, true);
    ShowConnectOutcome(ConnectCan(m_channelOpen, m_connecting, std::move(*loaded)));
}

void CVelmarDlg::WakeForProfile(void* self) {
    // Called by the loader's worker, never after the loader was let go
    // (OnDestroy, EndDialog, the destructor), so the window is still there.
    if (DialogWindow* w = static_cast<CVelmarDlg*>(self)->Window()) w->PostWorkerDone();
}

void CVelmarDlg::ShowConnectOutcome(const ConnectOutcome& outcome) {
    DialogWindow* w = Window();
    m_notes.clear();
    m_staleAfterMs = outcome.staleAfterMs;
    m_pacing = outcome.pacing;
    // What the stored choice could not do follows what each case says: what
    // the channel refused when it was opened (said again after a retry of
    // the record), a silence that cannot be used.
    if (!m_channelOpen) m_channelNotes = outcome.channelNotes;
    const auto refresh = [&] {
        m_notes.insert(m_notes.end(), m_channelNotes.begin(), m_channelNotes.end());
        m_notes.insert(m_notes.end(), outcome.notes.begin(), outcome.notes.end());
        RefreshDetails(false);
    };
    switch (outcome.result) {
    case ConnectResult::OpenFailed:
        if (!outcome.profileError.empty()) {
            // The profile could not be used: the bus was not tried. The
            // reason ("FILE:LINE: why") in full in the details' tooltip.
            SetStatus("Vehicle profile cannot be used");
            m_notes = {outcome.profileError};
            if (outcome.profileFromEnvironment)
                m_notes.push_back(std::string("named by ") + kVehicleProfileVariable);
            else if (w->HasVehicleProfileChooser())
                m_notes.push_back("choose another with \"Vehicle profile\xE2\x80\xA6\" in the context menu");
        } else if (!outcome.settingsError.empty()) {
            // The stored choice could not be used: the bus was not tried.
            // The reason names the file, longer than a headline: in full in
            // the details' tooltip.
            SetStatus("Stored CAN choice cannot be used");
            m_notes = {outcome.settingsError};
        } else if (m_channels != nullptr) {
            if (std::string text = m_channels->OpenFailureText(); !text.empty()) SetStatus(std::move(text));
            m_notes = OpenFailureItems(m_channels->OpenCandidates(), m_channels->Pinnable(), w->HasCanDeviceChooser());
        }
        refresh();
        w->MessageBox("Fail to open CAN bus", "Warning", win::kMbOk | win::kMbIconQuestion);
        return;
    case ConnectResult::RecordFailed: {
        m_channelOpen = true;
        ShowSignalLabels(outcome.profile, outcome.profilePath);
        const std::string text = std::string("Cannot create the shared memory \"") + kShareMemName +
                                 "\": " + ShmStatusText(outcome.recordStatus) + ".\nThe CAN bus is not read.";
        SetStatus("Open: " + DescribeChannel(outcome.handle));
        m_notes = {"no shared memory: the CAN bus is not read", ShmStatusText(outcome.recordStatus)};
        refresh();
        w->MessageBox(text.c_str(), "Warning", win::kMbOk | win::kMbIconExclamation);
        return;
    }
    case ConnectResult::Connected:
        m_channelOpen = true;
        ShowSignalLabels(outcome.profile, outcome.profilePath);
        if (!StartReader()) {
            // Nobody would write the record: give it back, so that no reader
            // takes it for a live one; the next Connect CAN tries again.
            ReleaseBridgeRecord();
            SetStatus("Open: " + DescribeChannel(outcome.handle));
            m_notes = {"the reader thread could not be started"};
            refresh();
            return;
        }
        SetStatus("Connected: " + DescribeChannel(outcome.handle));
        refresh();
        return;
    }
}

namespace {
ReaderCounts ReaderCountsOf(const ReaderStats& stats) {
    ReaderCounts counts{stats.frames.load(std::memory_order_relaxed), stats.unstamped.load(std::memory_order_relaxed),
                        stats.foreignWrites.load(std::memory_order_relaxed)};
    counts.notDecoded = stats.notDecoded.load(std::memory_order_relaxed);
    counts.fdNotDecoded = stats.fdNotDecoded.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < counts.errorFrames.size(); ++i)
        counts.errorFrames[i] = stats.errorFrames[i].load(std::memory_order_relaxed);
    return counts;
}

// The reader's clock for the input frames' times (ReaderStats::lastInputUs).
std::int64_t SystemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

bool CVelmarDlg::StartReader() noexcept {
    // The counts start afresh with each reader.
    m_model.Reset(ReaderCountsOf(m_stats), std::chrono::steady_clock::now());
    (void)m_stats.ages.Take();
    m_stats.lastInputUs.store(0, std::memory_order_relaxed);
    m_stats.valuesNotFinite.store(0, std::memory_order_relaxed);
    m_readerStartUs = SystemNowUs();
    try {
        const vehicle::VehicleProfile* profile = m_profile.get();
        m_reader = std::jthread([this, profile](std::stop_token stop) {
            CanReaderThread(stop, m_texts, ReaderPacingOf(m_pacing), m_channels, &m_stats, profile);
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_pWorkerThread = &m_reader;
    return true;
}

void CVelmarDlg::OnBnClickedSendTestFrames() {
    m_pWorkerThread = StartTestSender();
    // Said once, however often it happens, until a sender starts.
    m_senderFailed = m_pWorkerThread == nullptr;
    RefreshDetails(false);
}

void CVelmarDlg::SetStatus(std::string text, std::string tip) {
    m_status = std::move(text);
    m_statusTip = tip.empty() ? m_status : std::move(tip);
    DialogWindow* w = Window();
    if (w == nullptr || HasEnded()) return;
    // A headline too long for its line keeps its lead ("Connected: ") and
    // the end of the device's name; the tooltip has it all.
    std::string shown = m_status;
    if (CountChars(shown) > kHeadlineChars) {
        const std::size_t colon = shown.find(": ");
        const std::string lead = colon != std::string::npos && colon < 20 ? shown.substr(0, colon + 2) : std::string();
        shown = lead + ElideFront(shown.substr(lead.size()), kHeadlineChars - CountChars(lead));
    }
    w->SetControlText(IDC_STATUS, shown.c_str());
    w->SetControlToolTip(IDC_STATUS, m_statusTip.c_str());
}

void CVelmarDlg::OnStatusTimer() {
    SampleTraces();
    RefreshDetails(true);
}

void CVelmarDlg::SampleTraces() {
    if (!IsReaderRunning()) return;
    const VehicleSignals& s = Signals();
    const float none = std::numeric_limits<float>::quiet_NaN();
    TraceValues v{s.steering.load(std::memory_order_relaxed), s.throttle.load(std::memory_order_relaxed),
                  s.brake.load(std::memory_order_relaxed), none, none, none};
    if (const TShareMsg* view = Bridge().view.load())
        ReadDrivingInputs(view, v[static_cast<std::size_t>(Trace::recordSteering)],
                          v[static_cast<std::size_t>(Trace::recordThrottle)],
                          v[static_cast<std::size_t>(Trace::recordBrake)]);
    m_traces.Add(std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count(),
                 v);
}

void CVelmarDlg::RefreshDetails(bool period) {
    const auto now = std::chrono::steady_clock::now();
    StatusFacts facts;
    facts.running = IsReaderRunning();
    if (period && facts.running && m_model.EndsPeriod(now))
        m_model.EndPeriod(ReaderCountsOf(m_stats), m_stats.ages.Take(), now);
    if (facts.running) {
        const canHandle handle = Bridge().channelHandle.load();
        if (m_channels != nullptr) facts.health = m_channels->Health(handle);
        facts.testFramesRefused = TestFramesRefused();
        facts.nowUs = SystemNowUs();
        facts.readerStartUs = m_readerStartUs;
        facts.lastInputUs = m_stats.lastInputUs.load(std::memory_order_relaxed);
        facts.staleAfterMs = m_staleAfterMs;
        facts.valuesNotFinite = m_stats.valuesNotFinite.load(std::memory_order_relaxed);
        facts.pacing = m_pacing;
    }
    if (m_profile != nullptr) {
        facts.profile = m_profilePath;
        // The count, and the first three for the tooltip.
        const vehicle::Dbc& dbc = m_profile->Database();
        facts.profileWarnings = m_profile->DbcWarningCount();
        facts.profileWarningTexts.assign(dbc.warnings.begin(),
                                         dbc.warnings.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, dbc.warnings.size())));
    }
    facts.recordCut = SharedRecordCut(Bridge().view.load());
    facts.notes = m_notes;
    facts.senderFailed = m_senderFailed;
    facts.recordingTo = m_recordingTo;
    facts.failedTicks = m_failedTicks;
    facts.recordError = m_recordError;
    const LiveStatus live = m_model.Status(facts, now);

    const StatusArea area = LayOutDetails(LiveStatusItems(live), LiveStatusItems(live, true));
    DialogWindow* w = Window();
    if (w == nullptr || HasEnded() || area.tooltip == m_detailTip) return;
    m_detailTip = area.tooltip;
    w->SetControlText(IDC_STATUS_DETAIL, area.shown.c_str());
    w->SetControlToolTip(IDC_STATUS_DETAIL, area.tooltip.c_str());
}

void CVelmarDlg::ShowSignalLabels(std::shared_ptr<const vehicle::VehicleProfile> profile, std::string path) {
    const bool changed = profile != nullptr || m_profile != nullptr;
    m_profile = std::move(profile);
    m_profilePath = std::move(path);
    // Without a profile now or before, nothing changes. Else a new vehicle:
    // nothing of the last one's values is left in the fields or the record.
    if (!changed) return;
    DialogWindow* w = Window();
    for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f, std::memory_order_relaxed);
    if (w == nullptr || HasEnded()) return;
    for (const int id : kSlotControls) w->SetControlText(id, "");
    if (m_profile == nullptr) {
        for (unsigned slot = 0; slot < static_cast<unsigned>(IDC_LABEL_COUNT); ++slot) {
            const int id = IDC_LABEL_FIRST + static_cast<int>(slot);
            if (ProfileLabelRect(id) != nullptr)
                if (const ControlTemplate* control = FindControl(MainDialogTemplate(), id))
                    w->MoveControl(id, control->rect);
            w->SetControlText(id, kSignalFields[slot].name);
            w->SetControlToolTip(id, "");
        }
        return;
    }
    // What each field feeds, its signal and unit, as much as its label
    // holds (signal_labels.h); the tooltip has it all, with the message.
    std::vector<LabelSource> sources(static_cast<std::size_t>(IDC_LABEL_COUNT));
    for (unsigned slot = 0; slot < static_cast<unsigned>(IDC_LABEL_COUNT); ++slot) {
        LabelSource& source = sources[slot];
        const int id = IDC_LABEL_FIRST + static_cast<int>(slot);
        if (const DialogUnitRect* room = ProfileLabelRect(id)) {
            w->MoveControl(id, *room);
            source.width = room->width;
        } else {
            const ControlTemplate* control = FindControl(MainDialogTemplate(), id);
            source.width = control != nullptr ? control->rect.width : 40;
        }
        const vehicle::SignalName name = m_profile->Settings().Named(slot);
        if (!name.Given()) continue;
        if (slot < vehicle::kFirstRecord) source.role = kSignalFields[slot].name;
        source.message = name.message;
        source.signal = name.signal;
        const vehicle::DbcMessage* m = m_profile->Database().Message(name.message);
        const vehicle::DbcSignal* s = m != nullptr ? m->Signal(name.signal) : nullptr;
        if (s != nullptr) source.unit = s->unit;
    }
    const std::vector<std::string> labels = MakeSignalLabels(sources);
    for (unsigned slot = 0; slot < static_cast<unsigned>(IDC_LABEL_COUNT); ++slot) {
        const int id = IDC_LABEL_FIRST + static_cast<int>(slot);
        std::string tip = SlotColumnName(*m_profile, slot);
        if (!tip.empty() && !sources[slot].role.empty()) tip = sources[slot].role + ": " + tip;
        w->SetControlText(id, labels[slot].c_str());
        w->SetControlToolTip(id, tip.c_str());
    }
}

void CVelmarDlg::OnBnClickedClose() {
    m_loader.Abandon();
    m_texts.Shut();
    StopReader();
    ReleaseBridgeRecord();
    OnCancel();
}

void CVelmarDlg::OnBnClickedStartRecord() {
    Window()->SetTimer(kRecorderTimerId, kRecorderPeriodMs);
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(kRecordFileName, error);
    m_recordingTo = error ? std::string(kRecordFileName) : path.string();
    // With a profile the file says first what its columns hold.
    if (m_profile != nullptr && !AppendRecordText(ProfileRecordHeader(*m_profile), kRecordFileName)) {
        ++m_failedTicks;
        m_recordError = "the columns' names were not written";
    }
    RefreshDetails(false);
}

void CVelmarDlg::OnBnClickedStopRecord() {
    Window()->KillTimer(kRecorderTimerId);
    m_recordingTo.clear();
    m_recordError.clear();
    m_failedTicks = 0;
    RefreshDetails(false);
}

// Every timer that reaches the dialog, but the status refresh's, is a
// recorder tick, whatever its id.
void CVelmarDlg::OnTimer(std::uintptr_t) {
    errno = 0;
    if (RecordTick()) return;
    // The platform's reason where the failing call left one in errno.
    const int reason = errno;
    ++m_failedTicks;
    m_recordError = reason != 0 ? std::string(std::strerror(reason)) : std::string("the write failed");
}

void CVelmarDlg::OnBnClickedNoAction() {}

void CVelmarDlg::EndDialog(int result) {
    m_loader.Abandon();
    m_texts.Shut();
    CDialog::EndDialog(result);
}

void CVelmarDlg::OnDestroy() {
    m_loader.Abandon();
    m_texts.Shut();
    StopReader();
}

void CVelmarDlg::DeliverTexts() {
    if (Window() == nullptr) return;
    m_texts.Deliver(*this);
    SampleTraces();
}

void CVelmarDlg::DeliverTextsHoldingWake() {
    if (Window() == nullptr) return;
    m_texts.DeliverHoldingWake(*this);
    SampleTraces();
}

bool CVelmarDlg::ReleaseTextWake() { return m_texts.ReleaseWake(); }

void CVelmarDlg::SetTexts(const ControlText* texts, std::size_t count) {
    DialogWindow* w = Window();
    if (w == nullptr || HasEnded()) return;
    for (std::size_t i = 0; i < count; ++i) w->SetControlText(texts[i].id, texts[i].text);
}

void CVelmarDlg::WakeUi(void* self) {
    // Called by the reader; the window outlives it (WindowDestroying joins
    // the reader before the window is let go).
    if (DialogWindow* w = static_cast<CVelmarDlg*>(self)->Window()) w->PostTextDelivery();
}

void CVelmarDlg::StopReader() noexcept {
    if (!m_reader.joinable()) return;
    m_reader.request_stop();
    m_reader.join();
}
