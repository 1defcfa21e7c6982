// The main dialog's core with a recording window: routing of every message
// of its map, Connect CAN's outcomes, Close, and the dialog-unit geometry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>

#include "acquisition/bridge_state.h"
#include "app/dialog_template.h"
#include "app/resource.h"
#include "app/status_line.h"
#include "app/velmar_dlg.h"
#include "support/can/memory_bus.h"
#include "support/no_new_threads.h"
#include "decoder/decode_frame.h"
#include "fake_window.h"
#include "transmitter/frame_transmitter.h"

namespace {

using namespace std::chrono_literals;

// Opens the record as a consumer would and closes it at once, so the probe does not stay on as a
// holder. Tests call it to learn whether the record exists: Ok while the dialog holds it, NotFound
// once the last holder has let go.
ShmStatus ReaderSideStatus() {
    const SharedRecordHandle h = OpenSharedRecordForReading();
    if (h.status == ShmStatus::Ok) CloseSharedRecord(h.handle);
    return h.status;
}

// The bridge state and the selected backend are shared by the whole process, so each test sets
// them up and puts them back. The members are destroyed in reverse order: the dialog goes before
// the window it is attached to and the bus it uses.
class DialogCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A negative handle means no open channel. One left over from an earlier test would make
        // Connect CAN skip the open.
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus);
        // The window is attached first because OnInitDialog already acts on it: menu entries,
        // icons and the status timer.
        dlg.Attach(window);
        ASSERT_TRUE(dlg.OnInitDialog());
    }
    void TearDown() override {
        StopAllTestSenders();  // before the bus goes
        dlg.WindowDestroying();
        // Each exchange takes the value out and clears it in one step, so the bridge keeps no
        // pointer to a record that has been released. After a test that pressed Close, the view is
        // already null here.
        ReleaseSharedRecord(Bridge().mappingHandle.exchange(0), Bridge().view.exchange(nullptr));
        SelectCanBackend(nullptr);
        Bridge().channelHandle.store(-1);
    }
    // For messages the dialog must handle. The routing test calls Dispatch itself, since it checks
    // only the effects and not the return value.
    void Send(const DialogMessage& m) { EXPECT_TRUE(dlg.Dispatch(m)); }

    MemoryCanBus bus;
    FakeWindow window;
    CVelmarDlg dlg;
};

TEST_F(DialogCoreTest, InitAddsTheAboutEntryAndBothIcons) {
    // The leading 16 is the command id of the entry, the same id that the AboutEntry row below
    // sends as a system command.
    EXPECT_EQ(window.menu, (std::vector<std::string>{"-", "16 关于 Velmar(&A)..."}));
    EXPECT_EQ(window.icons, (std::vector<std::pair<int, bool>>{{IDR_MAINFRAME, true}, {IDR_MAINFRAME, false}}));
    // Starts at 0 so that the check below passes only if Dispatch wrote the result.
    std::intptr_t icon = 0;
    EXPECT_TRUE(dlg.Dispatch({win::kWmQueryDragIcon, 0, 0}, icon));
    EXPECT_EQ(icon, IDR_MAINFRAME);
}

// One row is a message with everything it may cause. An empty list is a claim too: nothing of that
// kind may happen.
struct Routing {
    const char* name;
    DialogMessage message;
    std::vector<int> endResults;
    std::vector<int> children;
    std::vector<unsigned> defaultSysCommands;
    bool sendsTestFrames = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it, the struct would be shown as raw bytes.
void PrintTo(const Routing& r, std::ostream* os) { *os << r.name; }

// WithParamInterface adds only the parameter, because the test base class already comes from
// DialogCoreTest; TestWithParam would bring in a second one.
class DialogRoutingTest : public DialogCoreTest, public ::testing::WithParamInterface<Routing> {};

// Bounded wait for a frame written on the bus.
bool WaitForWrite(const MemoryCanBus& bus, std::chrono::milliseconds limit) {
    // Returns at the first frame, so a row that expects one ends early, while a row that expects
    // none waits out the whole limit. The steady clock keeps the limit right if the system time is
    // changed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (bus.Written().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_P(DialogRoutingTest, Routes) {
    const Routing& r = GetParam();
    // The channel is open and on the bus (as after Connect CAN), so a
    // started test frame sender shows on the bus.
    const canHandle handle = canOpenChannel(0, canOPEN_EXCLUSIVE);
    ASSERT_EQ(canBusOn(handle), canOK);
    Bridge().channelHandle.store(handle);
    dlg.Dispatch(r.message);
    EXPECT_EQ(window.endResults, r.endResults);
    EXPECT_EQ(window.childTemplates, r.children);
    EXPECT_EQ(window.defaultSysCommands, r.defaultSysCommands);
    EXPECT_TRUE(window.boxes.empty());
    // The one open is the test's own, above; a second would come from the message.
    EXPECT_EQ(bus.OpenCalls(), 1) << "Connect CAN ran";
    // A sender writes one period (10 ms) after it starts; five periods
    // without a frame mean none was started.
    EXPECT_EQ(WaitForWrite(bus, r.sendsTestFrames ? 3000ms : 50ms), r.sendsTestFrames);
    StopAllTestSenders();
    const std::vector<WrittenFrame> written = bus.Written();
    // The check before this is not fatal, so the list may still be empty here, and front() on an
    // empty vector is undefined.
    if (r.sendsTestFrames && !written.empty()) {
        EXPECT_EQ(written.front().id, 0x1A3);
    }
}

// Windows uses the low four bits of a system command itself, so they are masked off before
// comparing: 31 without them is 16, the About entry, while 32 stays 32 and 15 becomes 0. The
// default handler gets the command unmasked, hence 15 and not 0. For a command message, only
// notify code 0 is a button click, so code 5 must do nothing.
INSTANTIATE_TEST_SUITE_P(
    Messages, DialogRoutingTest,
    ::testing::Values(Routing{"EnterIsOk", CommandMessage(win::kIdOk), {win::kIdOk}, {}, {}},
                      Routing{"EscapeIsCancel", CommandMessage(win::kIdCancel), {win::kIdCancel}, {}, {}},
                      Routing{"CloseBoxIsCancel", SysCommandMessage(win::kScClose), {win::kIdCancel}, {}, {}},
                      Routing{"CloseBoxLowBitsToo", SysCommandMessage(win::kScClose | 2), {win::kIdCancel}, {}, {}},
                      Routing{"AboutEntry", SysCommandMessage(16), {}, {IDD_ABOUTBOX}, {}},
                      Routing{"AboutWithLowBits31", SysCommandMessage(31), {}, {IDD_ABOUTBOX}, {}},
                      Routing{"Command32IsNotAbout", SysCommandMessage(32), {}, {}, {32}},
                      Routing{"Command15IsNotAbout", SysCommandMessage(15), {}, {}, {15}},
                      Routing{"MoveIsDefault", SysCommandMessage(win::kScMove), {}, {}, {win::kScMove}},
                      Routing{"TestFrames1002", CommandMessage(IDC_SEND_TEST_FRAMES), {}, {}, {}, true},
                      Routing{"TestFramesWithNotifyCodeIsNotAClick", CommandMessage(IDC_SEND_TEST_FRAMES, 5), {}, {},
                              {}},
                      Routing{"NoAction1005", CommandMessage(IDC_NO_ACTION), {}, {}, {}},
                      Routing{"ConnectWithNotifyCodeIsNotAClick", CommandMessage(IDC_CONNECT_CAN, 5), {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogCoreTest, RecorderCommandsDriveTimerOneAndEveryTimerButTheStatusOnesWritesALine) {
    // Timer id to period in milliseconds.
    const std::map<unsigned, unsigned> status{{kStatusTimerId, 1000}};
    EXPECT_EQ(window.timers, status) << "the status refresh runs from the start";
    Send(CommandMessage(IDC_START_RECORD));
    EXPECT_EQ(window.timers, (std::map<unsigned, unsigned>{{1, 100}, {kStatusTimerId, 1000}}));
    Send(CommandMessage(IDC_START_RECORD));
    // A second start sets timer 1 again and adds none; the second stop further down finds no timer
    // and must do no harm.
    EXPECT_EQ(window.timers.size(), 2u);
    Send(CommandMessage(IDC_STOP_RECORD));
    EXPECT_EQ(window.timers, status);
    Send(CommandMessage(IDC_STOP_RECORD));

    // The recorder writes record.txt relative to the current directory, so the test moves into a
    // directory of its own. The process id keeps test runs going on at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() / ("velmar-dlg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    Send(TimerMessage(7));  // not the recorder's id: written all the same
    // Recording was stopped above, so this tick shows that a line is written for the message
    // alone, whether or not the recorder's timer is set.
    Send(TimerMessage(1));
    Send(TimerMessage(kStatusTimerId));  // the status refresh writes nothing
    std::filesystem::current_path(old);
    std::ifstream in(dir / "record.txt", std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    // One line each for timers 7 and 1.
    EXPECT_EQ(lines, 2);
    std::filesystem::remove_all(dir);
}

TEST_F(DialogCoreTest, OpenFailureShowsTheWarningAndNothingElse) {
    // Lives only in this test, so the fixture's bus has to be selected again before the end:
    // TearDown runs after this object is gone.
    MemoryCanBus refusing({.channels = 1, .refuseOpen = true});
    SelectCanBackend(&refusing);
    Send(CommandMessage(IDC_CONNECT_CAN));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Fail to open CAN bus");
    EXPECT_EQ(window.boxes[0].caption, "Warning");
    EXPECT_EQ(window.boxes[0].type, win::kMbOk | win::kMbIconQuestion);
    // The error code of the failed open stays in the handle. Not open therefore means any negative
    // value and not just -1, and the next press must still open the channel.
    EXPECT_EQ(Bridge().channelHandle.load(), canERR_NOCHANNELS);
    EXPECT_FALSE(refusing.IsBusOn());
    EXPECT_FALSE(dlg.IsReaderRunning());
    // A failed open ends the sequence before a record is left for consumers to find.
    EXPECT_EQ(ReaderSideStatus(), ShmStatus::NotFound);

    // The whole sequence runs again on the next press.
    SelectCanBackend(&bus);
    Send(CommandMessage(IDC_CONNECT_CAN));
    EXPECT_EQ(window.boxes.size(), 1u);
    EXPECT_TRUE(dlg.IsReaderRunning());
}

// The status line names the channel, and why an open failed, as the
// backend the program handed the dialog says (without one: "channel 0").
struct NamingChannels final : ChannelInfo {
    std::string Describe(canHandle h) override { return "memory bus " + std::to_string(h); }
    // Empty means that there is nothing to add, and the dialog then leaves its status line alone.
    std::string OpenFailureText() override { return failure; }
    std::string failure;
};

TEST_F(DialogCoreTest, TheStatusLineSaysWhatTheBackendsChannelInfoSays) {
    NamingChannels channels;
    FakeWindow named;
    // The fixture's dialog was built without channel info, so this test needs its own dialog, with
    // its own window to tell the texts apart.
    CVelmarDlg withChannels(&channels);
    withChannels.Attach(named);
    ASSERT_TRUE(withChannels.OnInitDialog());
    const std::string before = named.texts[IDC_STATUS];

    MemoryCanBus refusing({.channels = 1, .refuseOpen = true});
    SelectCanBackend(&refusing);
    EXPECT_TRUE(withChannels.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_EQ(named.texts[IDC_STATUS], before) << "nothing to add: the line stays";
    channels.failure = "CAN library x.dll not found";
    EXPECT_TRUE(withChannels.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_EQ(named.texts[IDC_STATUS], "CAN library x.dll not found");
    // The box comes on every failed open, with or without a text from the backend.
    EXPECT_EQ(named.boxes.size(), 2u);

    SelectCanBackend(&bus);
    EXPECT_TRUE(withChannels.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_EQ(named.texts[IDC_STATUS], "Connected: memory bus 0");
    // TearDown ends only the fixture's dialog. This one has connected, so it is ended here, while
    // its window and channel info still exist.
    withChannels.WindowDestroying();
}

TEST_F(DialogCoreTest, ConnectThenCloseReleasesTheRecordAndEndsWithCancel) {
    Send(CommandMessage(IDC_CONNECT_CAN));
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(bus.LastBitRate(), 500000u);
    EXPECT_TRUE(bus.IsBusOn());
    EXPECT_EQ(Bridge().channelHandle.load(), 0);
    EXPECT_EQ(window.texts[IDC_STATUS], "Connected: channel 0");
    EXPECT_TRUE(dlg.IsReaderRunning());
    EXPECT_EQ(ReaderSideStatus(), ShmStatus::Ok);

    Send(CommandMessage(IDC_CONNECT_CAN));  // ignored while connected
    EXPECT_EQ(bus.OpenCalls(), 1);

    // A frame reaches the field once the UI loop delivers.
    CanFrameEntry f;
    // Byte 0 of this identifier is the throttle in steps of 0.392, so 250 gives 250 * 0.392 = 98,
    // the text expected below. One data byte is enough for it.
    f.id = 0x279;
    f.data[0] = 250;
    f.dlc = 1;
    bus.QueueFrame(f);
    // Waits for the wake that the reader posts. The text itself is only handed to the window by
    // DeliverTexts.
    ASSERT_TRUE(window.TakePosted(2s));
    dlg.DeliverTexts();
    EXPECT_EQ(window.texts[IDC_THROTTLE], "98");

    Send(CommandMessage(IDC_CLOSE));
    EXPECT_FALSE(dlg.IsReaderRunning());
    EXPECT_EQ(Bridge().view.load(), nullptr);
    EXPECT_EQ(window.endResults, (std::vector<int>{win::kIdCancel}));
    EXPECT_EQ(ReaderSideStatus(), ShmStatus::NotFound) << "the last holder let go";
}

TEST_F(DialogCoreTest, RecordFailureIsReportedAndTheNextPressRetriesOnlyTheRecord) {
    // A record under our name that is open to other users is refused.
    shm_unlink("/ucwinroadwithcan");
    // With O_EXCL after the unlink, the object is sure to be the one made here, with this mode,
    // and not one left by another run.
    const int fd = shm_open("/ucwinroadwithcan", O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_NE(fd, -1);
    // shm_open applies the umask: with 077, the mode 0644 would become 0600, which is not open to
    // others, and the refusal would not be tested.
    fchmod(fd, 0644);
    // Closing the descriptor leaves the named object in place until it is unlinked below.
    close(fd);

    Send(CommandMessage(IDC_CONNECT_CAN));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].caption, "Warning");
    EXPECT_NE(window.boxes[0].text.find(ShmStatusText(ShmStatus::AccessDenied)), std::string::npos)
        << window.boxes[0].text;
    EXPECT_FALSE(dlg.IsReaderRunning());
    EXPECT_EQ(Bridge().view.load(), nullptr);
    // "Open" rather than "Connected": the channel was opened, but without a record no reader runs.
    EXPECT_EQ(window.texts[IDC_STATUS], "Open: channel 0");
    EXPECT_TRUE(window.texts[IDC_STATUS_DETAIL].starts_with("no shared memory: the CAN bus is not read\n"))
        << window.texts[IDC_STATUS_DETAIL];
    EXPECT_NE(window.tips[IDC_STATUS_DETAIL].find(ShmStatusText(ShmStatus::AccessDenied)), std::string::npos)
        << "the reason is in the tooltip in full: " << window.tips[IDC_STATUS_DETAIL];

    // Takes the refused object away so that the retry can create a record of its own.
    shm_unlink("/ucwinroadwithcan");
    Send(CommandMessage(IDC_CONNECT_CAN));
    EXPECT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(bus.OpenCalls(), 1) << "the channel was ours already";
    EXPECT_TRUE(dlg.IsReaderRunning());
    EXPECT_EQ(window.texts[IDC_STATUS], "Connected: channel 0");
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL].find("shared memory"), std::string::npos);
}

// What a backend tells of its device, as the test sets it.
struct ReportingChannels final : ChannelInfo {
    std::string Describe(canHandle h) override { return "memory bus " + std::to_string(h); }
    std::vector<std::string> OpenCandidates() override { return candidates; }
    // Makes the dialog add the hint on pinning a device after a failed open.
    bool Pinnable() const override { return true; }
    ChannelHealth Health(canHandle) override {
        std::lock_guard lock(m);
        return health;
    }
    // Replaces the whole report under the lock that Health takes, so a reader on another thread
    // gets either the old or the new one. The candidates have no lock: set them only between
    // messages.
    void Set(ChannelHealth h) {
        std::lock_guard lock(m);
        health = h;
    }
    std::mutex m;
    // A device that is up with all counts at zero. A false second flag reads as "lost, reopening";
    // the last two numbers are the dropped frames and the send failures.
    ChannelHealth health{true, true, 0, 0, 0};
    std::vector<std::string> candidates;
};

// Runs a second dialog, with channel info, on the fixture's window. The base SetUp is not called,
// so the inherited dialog is never attached, yet the base TearDown still calls WindowDestroying on
// it, which has to cope with that.
class LiveStatusTest : public DialogCoreTest {
protected:
    void SetUp() override {
        Bridge().channelHandle.store(-1);
        SelectCanBackend(&bus);
        live.Attach(window);
        ASSERT_TRUE(live.OnInitDialog());
    }
    void TearDown() override {
        // First, while the bus and the record that the base TearDown takes away are still there.
        live.WindowDestroying();
        DialogCoreTest::TearDown();
    }
    // Each call is a real refresh and starts a new interval for the frame rate, so calling it
    // twice in a row gives a different text the second time.
    std::string Details() {
        EXPECT_TRUE(live.Dispatch(TimerMessage(kStatusTimerId)));
        return window.texts[IDC_STATUS_DETAIL];
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    ReportingChannels channels;
    // Declared after the channels it points to, so it is destroyed before them.
    CVelmarDlg live{&channels};
};

TEST_F(LiveStatusTest, TheDetailsFollowTheDeviceTheTrafficAndTheRecorderOnTheStatusTimer) {
    EXPECT_TRUE(Details().empty()) << "nothing to say before Connect CAN";
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    ASSERT_TRUE(live.IsReaderRunning());
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "up, 0 fps, 0 dropped, 0 send failures\nbatches of 64, 10 ms apart")
        << "said at once";

    std::vector<CanFrameEntry> frames(50);
    for (CanFrameEntry& f : frames) {
        f.id = 0x28C;
        f.dlc = 8;
        f.flags = canMSG_STD;
    }
    bus.QueueFrames(frames);
    ASSERT_TRUE(bus.WaitUntilDrained(3000));
    // Drained means that the reader has taken the last frame, not that it has finished with it;
    // the pause gives it time to count that frame.
    std::this_thread::sleep_for(20ms);
    channels.Set({true, false, 50, 7, 2});
    const std::string counted = Details();
    EXPECT_TRUE(counted.starts_with("lost, reopening, ")) << counted;
    // The comma belongs to the search: "50 fps" contains "0 fps", but not ", 0 fps".
    EXPECT_FALSE(Has(counted, ", 0 fps")) << counted;
    EXPECT_TRUE(Has(counted, "7 dropped")) << counted;
    EXPECT_TRUE(Has(counted, "2 send failures")) << counted;
    EXPECT_TRUE(Has(counted, "input age unknown (no receive times)")) << "the memory bus stamps nothing: " << counted;
    const std::string quiet = Details();
    EXPECT_TRUE(Has(quiet, ", 0 fps")) << "no frame since the last refresh: " << quiet;
    EXPECT_FALSE(Has(quiet, "input age")) << quiet;

    const auto dir = std::filesystem::temp_directory_path() / ("velmar-status-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "record.txt");  // a directory: every tick fails
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_START_RECORD)));
    const std::string recording = window.texts[IDC_STATUS_DETAIL];
    EXPECT_TRUE(Has(recording, "recording to ")) << recording;
    EXPECT_TRUE(Has(window.tips[IDC_STATUS_DETAIL], "recording to " + (dir / "record.txt").string()))
        << "the tooltip holds the full path: " << window.tips[IDC_STATUS_DETAIL];
    EXPECT_TRUE(live.Dispatch(TimerMessage(kRecorderTimerId)));
    EXPECT_TRUE(live.Dispatch(TimerMessage(kRecorderTimerId)));
    const std::string failing = Details();
    // Opening a directory for writing fails with EISDIR, once for each of the two ticks. The
    // tooltip is searched because it holds the text in full.
    EXPECT_TRUE(Has(window.tips[IDC_STATUS_DETAIL], "2 record lines not written, last: " + std::string(std::strerror(EISDIR))))
        << window.tips[IDC_STATUS_DETAIL];
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_STOP_RECORD)));
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(Has(window.tips[IDC_STATUS_DETAIL], "record")) << window.tips[IDC_STATUS_DETAIL];
}

TEST_F(DialogCoreTest, AHeadlineTooLongForItsLineKeepsItsLeadAndTheEndOfTheName) {
    FakeWindow named;
    struct LongName final : ChannelInfo {
        std::string Describe(canHandle) override { return "virtualcan tcp://127.0.0.1:40001/a-bus-with-a-long-name/can0"; }
    } longName;
    CVelmarDlg longDlg(&longName);
    longDlg.Attach(named);
    ASSERT_TRUE(longDlg.OnInitDialog());
    EXPECT_TRUE(longDlg.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    const std::string shown = named.texts[IDC_STATUS];
    // The three bytes are one ellipsis character in UTF-8. The length is therefore compared in
    // characters below; size() would count two too many.
    EXPECT_TRUE(shown.starts_with("Connected: \xE2\x80\xA6")) << shown;
    EXPECT_TRUE(shown.ends_with("/a-bus-with-a-long-name/can0")) << shown;
    EXPECT_LE(CountChars(shown), kHeadlineChars);
    EXPECT_EQ(named.tips[IDC_STATUS], "Connected: virtualcan tcp://127.0.0.1:40001/a-bus-with-a-long-name/can0");
    longDlg.WindowDestroying();
}

TEST_F(LiveStatusTest, AFailedOpenKeepsItsBoxAndSaysWhatWasTriedAndHowToPinADevice) {
    MemoryCanBus refusing({.channels = 1, .refuseOpen = true});
    SelectCanBackend(&refusing);
    channels.candidates = {"socketcan:can0", "socketcan:can1"};
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, "Fail to open CAN bus");
    EXPECT_EQ(window.texts[IDC_STATUS], "") << "the headline is left as it was";
    // The same note is broken before the variable's name to fit the field, and runs on in the
    // tooltip. Channel 0 is the first of the two candidates.
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL],
              "tried socketcan:can0 (channel 0 of 2)\npin a device with\nVELMAR_CAN_DEVICE=plugin:interface");
    const std::string tip = window.tips[IDC_STATUS_DETAIL];
    EXPECT_EQ(tip, "tried socketcan:can0 (channel 0 of 2)\npin a device with VELMAR_CAN_DEVICE=plugin:interface");
    Details();
    EXPECT_EQ(window.tips[IDC_STATUS_DETAIL], tip) << "the timer keeps the note";

    channels.candidates.clear();
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_TRUE(window.texts[IDC_STATUS_DETAIL].starts_with("no CAN adapter found\npin a device with")) << window.texts[IDC_STATUS_DETAIL];

    // A successful connect replaces the note, which the timer alone would have kept.
    SelectCanBackend(&bus);
    EXPECT_TRUE(live.Dispatch(CommandMessage(IDC_CONNECT_CAN)));
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "up, 0 fps, 0 dropped, 0 send failures\nbatches of 64, 10 ms apart")
        << "the note went";
}

TEST_F(DialogCoreTest, AThreadThatCannotBeCreatedStartsNothingAndSaysSoOnTheStatusLine) {
    {
        // No thread can be created until the end of this block; the presses after it run normally
        // again.
        NoNewThreads none;
        Send(CommandMessage(IDC_CONNECT_CAN));
        EXPECT_FALSE(dlg.IsReaderRunning());
        EXPECT_EQ(window.texts[IDC_STATUS], "Open: channel 0");
        EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "the reader thread could not be started");
        // The record is made before the thread, so when the thread fails it has to be taken back.
        // The channel stays open for the next press.
        EXPECT_EQ(Bridge().view.load(), nullptr);
        EXPECT_EQ(ReaderSideStatus(), ShmStatus::NotFound) << "a record nobody writes was left behind";

        Send(CommandMessage(IDC_SEND_TEST_FRAMES));
        Send(CommandMessage(IDC_SEND_TEST_FRAMES));
        EXPECT_EQ(window.texts[IDC_STATUS_DETAIL],
                  "the reader thread could not be started\na test frame sender could not be started");
        EXPECT_TRUE(window.boxes.empty());
        EXPECT_TRUE(window.endResults.empty());
    }
    // Threads can be made again: the next press connects on the channel
    // that is open already, and a sender starts.
    Send(CommandMessage(IDC_CONNECT_CAN));
    EXPECT_TRUE(dlg.IsReaderRunning());
    EXPECT_EQ(bus.OpenCalls(), 1);
    EXPECT_EQ(window.texts[IDC_STATUS], "Connected: channel 0");
    // Looks for senders left over from the two failed presses before a real one is started;
    // afterwards their frames could not be told apart.
    EXPECT_TRUE(bus.Written().empty()) << "no sender was started, yet frames went out";
    Send(CommandMessage(IDC_SEND_TEST_FRAMES));
    EXPECT_TRUE(WaitForWrite(bus, 3000ms)) << "the sender started after all sends nothing";
}

TEST_F(DialogCoreTest, ASenderThatCannotBeStartedIsSaidOnceOnAnEmptyStatusLine) {
    {
        NoNewThreads none;
        Send(CommandMessage(IDC_SEND_TEST_FRAMES));
        Send(CommandMessage(IDC_SEND_TEST_FRAMES));
    }
    EXPECT_EQ(window.texts[IDC_STATUS], "") << "the headline is left as it was";
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "a test frame sender could not be started");
    EXPECT_TRUE(window.boxes.empty());
    Send(CommandMessage(IDC_SEND_TEST_FRAMES));
    EXPECT_EQ(window.texts[IDC_STATUS_DETAIL], "") << "a sender started: the note goes";
}

TEST_F(DialogCoreTest, CloseWithoutConnectEndsTheDialog) {
    Send(CommandMessage(IDC_CLOSE));
    EXPECT_EQ(window.endResults, (std::vector<int>{win::kIdCancel}));
}

struct Geometry {
    const char* name;
    DialogUnitRect units;
    DialogBaseUnits base;
    PixelRect pixels;
};
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }
class DialogUnitTest : public ::testing::TestWithParam<Geometry> {};
// Position and size are rounded separately, so the right edge may differ from the rounded right
// edge: in Tahoma8, 11 + 80 is 91, while 7 + 53 units are 90 pixels.
TEST_P(DialogUnitTest, ConvertsEachValueRoundedToNearest) {
    const auto& g = GetParam();
    const PixelRect p = DialogUnitsToPixels(g.units, g.base);
    EXPECT_EQ(p.x, g.pixels.x);
    EXPECT_EQ(p.y, g.pixels.y);
    EXPECT_EQ(p.width, g.pixels.width);
    EXPECT_EQ(p.height, g.pixels.height);
}
// Horizontal units are quarters of the base width and vertical ones eighths of the base height.
// CloseAt7x15: 188 * 7 / 4 = 329, 187 * 15 / 8 = 350.6 gives 351, 41 * 7 / 4 = 71.75 gives 72, and
// 16 * 15 / 8 = 30. In HalvesRoundUp, a height of 1 * 12 / 8 = 1.5 gives 2.
INSTANTIATE_TEST_SUITE_P(Rects, DialogUnitTest,
                         ::testing::Values(Geometry{"CloseAt7x15", {188, 187, 41, 16}, {7, 15}, {329, 351, 72, 30}},
                                           Geometry{"HalvesRoundUp", {2, 4, 6, 1}, {6, 12}, {3, 6, 9, 2}},
                                           Geometry{"Tahoma8", {7, 2, 53, 15}, {6, 13}, {11, 3, 80, 24}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first argument is the width of all 52 letters, upper and lower case, together: 312 / 52 =
// 6.0, 338 / 52 = 6.5 and 337 / 52 = 6.48. The height passes through unchanged.
TEST(DialogFontTest, BaseUnitsAreTheRoundedAverageLetterWidthAndTheHeight) {
    EXPECT_EQ(BaseUnitsFromFont(312, 13).cx, 6);  // 6.0
    EXPECT_EQ(BaseUnitsFromFont(338, 13).cx, 7);  // 6.5 rounds up
    EXPECT_EQ(BaseUnitsFromFont(337, 15).cx, 6);
    EXPECT_EQ(BaseUnitsFromFont(337, 15).cy, 15);
}

// The origin is (area - icon + 1) / 2 in integers: (100 - 32 + 1) / 2 = 34 and (50 - 32 + 1) / 2 =
// 9. An icon larger than its area gets a negative origin, where truncating and rounding down
// differ.
TEST(MinimisedIconTest, CentredWithTruncationTowardZero) {
    EXPECT_EQ(CentredIconOrigin(100, 50, 32, 32).x, 34);
    EXPECT_EQ(CentredIconOrigin(100, 50, 32, 32).y, 9);
    EXPECT_EQ(CentredIconOrigin(20, 20, 32, 32).x, -5);  // -11/2: toward zero, not -6
}

}  // namespace
