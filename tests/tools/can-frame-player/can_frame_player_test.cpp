// The shipped can-frame-player, run as a program against this test's own
// virtual bus; the test reads what it sends through the CAN layer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "can/channel_registry.h"
#include "candump_log.h"
#include "support/can/virtual_bus_fixture.h"

namespace {

using namespace std::chrono_literals;

// Runs the player program with its output in player.out and player.err in the test's directory,
// where the next run replaces it. The tests open their own handle on the bus before they start the
// player, so that its first frames find a listener, and look at the messages and the received
// frames afterwards.
class CanFramePlayer : public VirtualBusTest {
protected:
    // Runs the player to its end; its exit code.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), CAN_FRAME_PLAYER_PATH);
        return RunCommand(args);
    }
    // The player reading `log` through a pipe: PLAYER play /dev/stdin ARGS.
    int RunPiped(const std::string& log, const std::string& args) {
        // A pipeline's exit code is that of its last command, so the caller gets the player's own.
        // `args` is pasted in unquoted and the shell splits it into words.
        return RunCommand({"/bin/sh", "-c",
                           "cat '" + Path(log) + "' | exec '" CAN_FRAME_PLAYER_PATH "' play /dev/stdin " + args});
    }
    // Waits for the program to end. -1 stands for one that did not start and -2 for one still
    // running after 30 seconds, so neither is mistaken for an exit code the tests expect.
    int RunCommand(const std::vector<std::string>& args) {
        Child player;
        if (!player.Start(args, Path("player.out"), Path("player.err"))) return -1;
        int status = -1;
        if (!player.Wait(30s, status)) return -2;
        return status;
    }
    // Reads the file afresh at each call; the text is complete once the player has ended.
    std::string Out() const { return ReadFile(Path("player.out")); }
    std::string Err() const { return ReadFile(Path("player.err")); }

    // The temporary stream closes at the end of the statement, so the log is on disk before a
    // player opens it.
    void WriteLog(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
};

// The second line carries ten bytes where a classic frame holds eight. The empty third line is
// passed over without being counted as malformed, and the frame after it still goes out although
// the exit code reports the bad line.
TEST_F(CanFramePlayer, SkipsAMalformedLineWithItsLineNumberAndSendsTheRest) {
    const canHandle h = OpenOnBus();
    WriteLog("drive.log",
             "(1.000000) can0 279#FA\n"
             "(1.010000) can0 28C#00960000000000000000\n"
             "\n"
             "(1.020000) can0 28C#0096\n");
    EXPECT_EQ(Run({"play", Path("drive.log"), "--device", device}), 65) << "malformed lines are a data error";
    EXPECT_NE(Err().find(Path("drive.log") + ":2: data '00960000000000000000' has more than 8 bytes"),
              std::string::npos)
        << Err();
    EXPECT_NE(Out().find("sent 2 frames, 1 malformed lines skipped"), std::string::npos) << Out();
    // Asks for one frame more than expected, so that a surplus one shows up in the size check.
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 3, 500ms);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x279);
    EXPECT_EQ(frames[0].data[0], 0xFA);
    EXPECT_EQ(frames[1].id, 0x28C);
    EXPECT_EQ(frames[1].data[1], 0x96);
}

// CAN FD frames of a log go out as FD frames where the bus carries FD; a
// bus that carries none gets the classic frames alone, and the player says
// so once and counts the rest as not sent.
TEST_F(CanFramePlayer, PlaysFdFramesAsFdOrSaysTheyCannotGo) {
    const canHandle h = OpenOnBus();
    // Whether the bus carries FD decides which of the two outcomes below is the right one.
    ChannelDevice* channel = VirtualBusCanBackend().Channel(h);
    ASSERT_NE(channel, nullptr);
    // The digit after "##" holds the FD flags, 1 for the bit rate switch and 3 for that plus the
    // error state indicator; the data follows. "##1112233" is thus flag 1 with the bytes 11 22 33,
    // and the third line has flag 3 and the 16 bytes 00 to 0F. Its eight-digit identifier makes it
    // an extended frame.
    WriteLog("drive.log",
             "(1.000000) can0 279#FA\n"
             "(1.001000) can0 123##1112233\n"
             "(1.002000) can0 18FEF100##3000102030405060708090A0B0C0D0E0F\n"
             "(1.003000) can0 28C#0096\n");
    const int code = Run({"play", Path("drive.log"), "--device", device, "--fast"});
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 5, 500ms);
    // Without FD the two classic frames, first and last in the log, still arrive in order, and the
    // exit code tells that something was left out.
    if (!channel->CarriesFd()) {
        EXPECT_EQ(code, 74) << Err();
        EXPECT_NE(Out().find("sent 2 frames, 2 CAN FD frames not sent\n"), std::string::npos) << Out();
        EXPECT_NE(Err().find("carries no CAN FD: its FD frames are not sent"), std::string::npos) << Err();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].id, 0x279);
        EXPECT_EQ(frames[1].id, 0x28C);
        return;
    }
    EXPECT_EQ(code, 0) << Err();
    EXPECT_NE(Out().find("sent 4 frames\n"), std::string::npos) << Out();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].id, 0x123);
    EXPECT_EQ(frames[1].dlc, 3u);
    // Masking leaves other flag bits out of the comparison, while a wrongly set ESI would still
    // fail it.
    EXPECT_EQ(frames[1].flags & (canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI), canFDMSG_FDF | canFDMSG_BRS);
    EXPECT_EQ(frames[2].id, 0x18FEF100);
    // dlc is the length in bytes here; the length code of a 16-byte FD frame would be 10.
    EXPECT_EQ(frames[2].dlc, 16u);
    EXPECT_EQ(frames[2].flags & (canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI),
              canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI);
    EXPECT_EQ(frames[2].data[7], 7);
}

// The bad line comes last, after two good ones. That neither of them reaches the bus shows that
// the whole log is checked before the first frame is sent.
TEST_F(CanFramePlayer, StrictSendsNothingFromALogWithABadLine) {
    const canHandle h = OpenOnBus();
    WriteLog("drive.log", "(1.000000) can0 279#FA\n(1.010000) can0 28C#0096\n(oops) can0 28C#0096\n");
    EXPECT_EQ(Run({"play", Path("drive.log"), "--device", device, "--strict"}), 65);
    EXPECT_NE(Err().find(Path("drive.log") + ":3: time stamp"), std::string::npos) << Err();
    EXPECT_TRUE(ReadFrames(h, 1, 300ms).empty());
}

// A run of bad lines is no candump log: the play ends there, says so after
// the first bad lines it reported, and counts what it sent before.
TEST_F(CanFramePlayer, ARunOfBadLinesEndsThePlayWithItsLine) {
    const canHandle h = OpenOnBus();
    std::string bad;
    for (int i = 0; i < 1000; ++i) bad += "yes\n";
    WriteLog("drive.log", "(1.0) can0 279#FA\n" + bad + "(1.1) can0 28C#0096\n");
    EXPECT_EQ(Run({"play", Path("drive.log"), "--device", device, "--fast"}), 65);
    EXPECT_NE(Err().find(Path("drive.log") + ":21: "), std::string::npos) << "the first 20 bad lines are said";
    EXPECT_EQ(Err().find(Path("drive.log") + ":22: "), std::string::npos) << Err();
    EXPECT_NE(Err().find(Path("drive.log") + ":1001: 1000 malformed lines in a row: not a candump log, reading stopped\n"),
              std::string::npos)
        << Err();
    EXPECT_NE(Out().find("sent 1 frames, 1000 malformed lines skipped"), std::string::npos) << Out();
    // Room for two, so the good frame behind the bad run would be noticed if it were sent.
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 2, 500ms);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x279);
}

// One way to fail. The placeholder words stand in for values that do not exist yet when the table
// is built, as the directory and the bus belong to the running test. `log` comes last with a
// default, so that rows without a log can leave it out.
struct Failure {
    const char* name;
    std::vector<std::string> args;  // "LOG": a log holding `log`; "DIR": the test's directory; "DEV": the bus
    int exitCode;
    const char* message;  // part of stderr
    std::string log = {};
};

// GoogleTest finds this by its name and parameter types; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class CanFramePlayerFailure : public CanFramePlayer, public ::testing::WithParamInterface<Failure> {};

TEST_P(CanFramePlayerFailure, ExitsWithItsCodeAndSaysWhy) {
    std::vector<std::string> args = GetParam().args;
    // Only an argument that equals a placeholder is replaced, not one that contains it.
    for (std::string& a : args) {
        if (a == "LOG") a = Path("drive.log");
        if (a == "DIR") a = dir;
        if (a == "DEV") a = device;
    }
    // Written for every row, as an empty file where the row has no log text.
    WriteLog("drive.log", GetParam().log);
    EXPECT_EQ(Run(args), GetParam().exitCode);
    EXPECT_NE(Err().find(GetParam().message), std::string::npos) << Err().substr(0, 2000);
    // One row feeds a line of four million characters; a message that quoted its input in full
    // would break this limit.
    EXPECT_LT(Err().size(), 2000u) << "messages stay short";
}

// The codes group the causes: 64 for a bad command line, 65 for bad log contents, 66 for a log
// that cannot be read, 69 for a device that cannot be opened and 73 for an output file that cannot
// be created. The unreachable bus is matched up to the colon, since the system's reason after it
// may differ. The row's name ends up in the test's name, so it has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, CanFramePlayerFailure,
    ::testing::Values(Failure{"NoCommand", {}, 64, "no command given"},
                      Failure{"BadOption", {"play", "x.log", "--speed", "2"}, 64, "'--speed' is not an option"},
                      Failure{"BadDevice", {"synth", "--device", "can0"}, 64, "not <plugin>:<interface>"},
                      Failure{"MissingLog", {"play", "/nonexistent/drive.log", "--strict"}, 66, "cannot read"},
                      Failure{"DeviceCannotBeOpened", {"synth", "--device", "nosuchplugin:can0"}, 69, "cannot open"},
                      // Qt's virtual bus runs over TCP alone; an address nobody
                      // answers from is named with the reason.
                      Failure{"VirtualBusOverUdp", {"synth", "--device", "virtualcan:udp://127.0.0.1:40001/can0"}, 69,
                              "runs over TCP only"},
                      Failure{"VirtualBusUnreachable", {"synth", "--device", "virtualcan:tcp://10.1.2.3:40001/can0"}, 69,
                              "cannot open virtualcan:tcp://10.1.2.3:40001/can0: cannot reach 10.1.2.3:40001: "},
                      Failure{"OutputCannotBeCreated", {"synth", "--out", "/nonexistent/dir/drive.log"}, 73,
                              "cannot create"},
                      Failure{"LogIsADirectory", {"play", "DIR"}, 66, "is a directory"},
                      Failure{"StrictLogIsADirectory", {"play", "DIR", "--strict"}, 66, "is a directory"},
                      Failure{"ErrorFrameWithBit30UnderStrict", {"play", "LOG", "--strict"}, 65,
                              ":2: identifier 60000080 is above 1FFFFFFF",
                              "(1.0) can0 279#FA\n(1.1) can0 60000080#0000000000000000\n"},
                      Failure{"HugeLineUnderStrict", {"play", "LOG", "--strict"}, 65,
                              ":1: line is longer than 256 characters",
                              "(1.0) can0 264#" + std::string(4 << 20, 'A') + "\n(1.1) can0 279#FA\n"},
                      Failure{"LogOfBlankLines", {"play", "LOG", "--strict"}, 65, "holds no frame", "\n  \n"},
                      Failure{"DeviceWithoutEnd", {"play", "/dev/zero", "--device", "DEV"}, 65,
                              "/dev/zero:1: 16777216 bytes without a frame: not a candump log, reading stopped"},
                      Failure{"DeviceWithoutEndUnderStrict", {"play", "/dev/zero", "--strict"}, 65,
                              "/dev/zero:1: 16777216 bytes without a frame: not a candump log, reading stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe can be read once: what --strict checks and --loop plays again is
// kept from that one reading.
TEST_F(CanFramePlayer, PlaysAPipedLogUnderStrict) {
    const canHandle h = OpenOnBus();
    WriteLog("drive.log", "(1.000000) can0 279#FA\n(1.010000) can0 28C#0096\n");
    EXPECT_EQ(RunPiped("drive.log", "--strict --device " + device), 0) << Err();
    EXPECT_NE(Out().find("sent 2 frames"), std::string::npos) << Out();
    // Both frames once and in order: the check ahead of the play must neither use up the piped
    // lines nor send them twice.
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 3, 500ms);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x279);
    EXPECT_EQ(frames[1].id, 0x28C);
}

TEST_F(CanFramePlayer, LoopsAPipedLog) {
    const canHandle h = OpenOnBus();
    WriteLog("drive.log", "(1.000000) can0 279#FA\n(1.010000) can0 28C#0096\n");
    // The two frames lie 10 ms apart, so half a second leaves ample time for three passes.
    EXPECT_EQ(RunPiped("drive.log", "--loop --seconds 0.5 --device " + device), 0) << Err();
    // Stops at six although more may have been sent; the exact number depends on timing.
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 6, 500ms);
    ASSERT_EQ(frames.size(), 6u) << "three passes at least";
    // Even places hold the first frame of a pass and odd ones the second, so a lost or swapped
    // frame at the seam between two passes is caught.
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].id, i % 2 ? 0x28C : 0x279) << i;
}

// A pause of centuries between two frames is not waited out (nor does it
// overflow the clock and send both at once): it is shortened and reported.
TEST_F(CanFramePlayer, ShortensAnEndlessPauseAndSaysSo) {
    const canHandle h = OpenOnBus();
    // The stamps are 9300000001 - 1 = 9300000000 seconds apart. In nanoseconds that is 9.3e18,
    // just above the 9.22e18 a signed 64-bit count can hold.
    WriteLog("drive.log", "(1.000000) can0 279#FA\n(9300000001.000000) can0 279#FB\n");
    // The one-second limit ends the play during the pause, which counts as a normal end; the
    // second frame must not be out by then.
    EXPECT_EQ(Run({"play", Path("drive.log"), "--device", device, "--seconds", "1"}), 0) << Err();
    EXPECT_NE(Out().find("sent 1 frames"), std::string::npos) << Out();
    EXPECT_NE(Err().find("pauses 9300000000.000000 s"), std::string::npos) << Err();
    EXPECT_EQ(ReadFrames(h, 2, 300ms).size(), 1u);
}

TEST_F(CanFramePlayer, SyntheticDriveOnTheBusCarriesAllNineIdentifiers) {
    const canHandle h = OpenOnBus();
    ASSERT_EQ(Run({"synth", "--device", device, "--seconds", "1"}), 0) << Err();
    // One second of drive: 100 + 100 + 4 x 50 + 20 + 10 + 10 frames.
    EXPECT_NE(Out().find("sent 440 frames"), std::string::npos) << Out();
    // One more than the 440 expected, to catch a surplus.
    const std::vector<CanFrameEntry> frames = ReadFrames(h, 441, 500ms);
    EXPECT_EQ(frames.size(), 440u);
    // A set drops repeats and order, so this compares which identifiers occur. Their number fits
    // the sum above: five single rates and one shared by four make nine.
    std::set<std::int32_t> ids;
    for (const CanFrameEntry& f : frames) ids.insert(f.id);
    EXPECT_EQ(ids, (std::set<std::int32_t>{0x120, 0x260, 0x264, 0x268, 0x279, 0x28C, 0x3B6, 0x601, 0x605}));
}

TEST_F(CanFramePlayer, StopsCleanlyOnSigterm) {
    const canHandle h = OpenOnBus();
    // Started directly because RunCommand would wait for the end, and with --loop the player is
    // expected to run until it is told to stop.
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "synth", "--device", device, "--loop"}, Path("player.out"),
                             Path("player.err")));
    // Having received frames, the test knows that the signal will reach a player at work and not
    // one still starting up.
    EXPECT_EQ(ReadFrames(h, 20, 5s).size(), 20u) << "it is sending";
    player.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(player.Wait(5s, status));
    // Status 0 and the summary line show an orderly end in response to the signal.
    EXPECT_EQ(status, 0) << Err();
    EXPECT_NE(Out().find("sent "), std::string::npos);
}

TEST_F(CanFramePlayer, CapturesWhatTheBusCarriesAsACandumpLog) {
    const canHandle h = OpenOnBus();
    // The roles are swapped here: the test sends and the player listens, ending by itself after
    // five frames.
    Child capture;
    ASSERT_TRUE(capture.Start(
        {CAN_FRAME_PLAYER_PATH, "capture", "--device", device, "--out", Path("capture.log"), "--count", "5"},
        Path("player.out"), Path("player.err")));
    // Numbered frames until the capture has its five; it joins the bus at
    // some point, so the five are five consecutive ones.
    int status = -1;
    std::uint32_t n = 0;
    const bool ended = WaitFor(
        [&] {
            // The counter travels in the first two bytes, low byte first: 258 becomes 02 01.
            // WaitFor sleeps 10 ms between rounds, so at most about 1000 frames go out in ten
            // seconds and 16 bits are enough.
            const std::uint8_t data[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0xAB, 0xCD};
            canWrite(h, 0x18DB33F1, data, 4, canMSG_EXT);
            ++n;
            // Doubles as the condition: the sending stops as soon as the capture has ended, and
            // its status is kept for the check below.
            return capture.Wait(10ms, status);
        },
        10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0) << Err();
    EXPECT_NE(Out().find("captured 5 frames"), std::string::npos) << Out();

    std::istringstream log(ReadFile(Path("capture.log")));
    std::vector<CanFrame> frames;
    for (std::string line; std::getline(log, line);) {
        // A fresh frame for each line, so nothing of the previous one can hide a field the parser
        // did not fill.
        LogFrame f;
        std::string error;
        ASSERT_EQ(ParseCandumpLine(line, f, error), LineKind::kFrame) << line << ": " << error;
        EXPECT_EQ(f.interface, "can0");
        frames.push_back(f.frame);
    }
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, 0x18DB33F1u);
        EXPECT_EQ(frames[i].flags, canMSG_EXT);
        EXPECT_EQ(frames[i].dlc, 4u);
        EXPECT_EQ(frames[i].data[2], 0xAB);
        // Counted from the first captured frame, whose number depends on when the capture joined:
        // if it is 7, the others must be 8 to 11.
        EXPECT_EQ(frames[i].data[0] | (frames[i].data[1] << 8),
                  static_cast<int>((frames[0].data[0] | (frames[0].data[1] << 8)) + i));
        if (i > 0) {
            // Equal stamps are allowed; time must just not run backwards.
            EXPECT_GE(frames[i].timeUs, frames[i - 1].timeUs);
        }
    }
}

// python-can's candump writer is a real writer of the format that nobody
// here wrote: its log must replay through our reader frame for frame.
TEST_F(CanFramePlayer, ReplaysALogWrittenByPythonCanFrameForFrame) {
    // Both the interpreter and its can module are optional on a test machine, so the test is
    // skipped without them.
    if (access(PYTHON3_PATH, X_OK) != 0 || std::system((std::string(PYTHON3_PATH) + " -c 'import can'").c_str()) != 0)
        GTEST_SKIP() << "python3-can is not installed";
    // What goes into the Python script and what must come back from the bus. dlc is kept apart
    // from data because the script passes it to can.Message as a value of its own.
    struct Sent {
        std::uint32_t id;
        bool extended, remote;
        std::vector<std::uint8_t> data;
        std::uint32_t dlc;
    };
    // Covers both ends of the payload, empty and eight bytes, the highest 11-bit identifier 7FF,
    // an extended identifier and a remote frame.
    const std::vector<Sent> sent = {
        {0x264, false, false, {0, 0, 0, 0x1E, 0x78, 0, 0, 0}, 8},
        {0x279, false, false, {250}, 1},
        {0x3B6, false, false, {}, 0},
        {0x18FEF100, true, false, {1, 2, 3}, 3},
        {0x7FF, false, false, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8}, 8},
        {0x123, false, true, {}, 0},
        {0x601, false, false, {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00}, 8},
    };
    std::ostringstream script;
    script << "import can\nw = can.CanutilsLogWriter('" << Path("python.log") << "', channel='can0')\n";
    double t = 1700000000.0;
    for (const Sent& s : sent) {
        // std::fixed is needed for the time stamp: by default the stream would print 1.7e+09 for
        // each of them and lose the 10 ms steps.
        script << "w.on_message_received(can.Message(timestamp=" << std::fixed << t << ", arbitration_id=" << s.id
               << ", is_extended_id=" << (s.extended ? "True" : "False")
               << ", is_remote_frame=" << (s.remote ? "True" : "False") << ", dlc=" << s.dlc << ", data=bytes([";
        // int() makes it a number; a uint8_t would be written as a character. Python accepts the
        // comma left after the last element.
        for (std::uint8_t b : s.data) script << int(b) << ",";
        script << "])))\n";
        t += 0.01;
    }
    // Closes the log, so that its lines are complete on disk before the player reads them.
    script << "w.stop()\n";
    WriteLog("write_log.py", script.str());
    ASSERT_EQ(std::system((std::string(PYTHON3_PATH) + " " + Path("write_log.py")).c_str()), 0);

    const canHandle h = OpenOnBus();
    // Under --strict a single line our reader rejects fails the run, instead of being skipped.
    ASSERT_EQ(Run({"play", Path("python.log"), "--device", device, "--strict"}), 0)
        << Err() << ReadFile(Path("python.log"));
    const std::vector<CanFrameEntry> got = ReadFrames(h, sent.size() + 1, 500ms);
    ASSERT_EQ(got.size(), sent.size()) << ReadFile(Path("python.log"));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Names the frame in failure messages, as the checks below look alike for each round.
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].id, static_cast<std::int32_t>(sent[i].id));
        EXPECT_EQ(got[i].dlc, sent[i].dlc);
        EXPECT_EQ((got[i].flags & canMSG_EXT) != 0, sent[i].extended);
        EXPECT_EQ((got[i].flags & canMSG_RTR) != 0, sent[i].remote);
        // Compares as many bytes as were sent, so the empty and the remote frame are judged by
        // identifier, length and flags alone.
        for (std::size_t b = 0; b < sent[i].data.size(); ++b) EXPECT_EQ(got[i].data[b], sent[i].data[b]);
    }
}

}  // namespace
