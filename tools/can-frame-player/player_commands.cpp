#include "player_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "candump_log.h"
#include "exit_codes.h"
#include "progress_line.h"
#include "stderr_terminal.h"
#include "replay_timing.h"
#include "summary_text.h"
#include "synthetic_drive.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFullQueueBackoff = 200us;
constexpr auto kSleepSlice = 20ms;  // how soon a stop request is noticed while waiting
constexpr auto kFlushPatience = 2s;  // at the end, for the device to deliver the next of what canWrite accepted

// Progress on stderr when it is a terminal. Each frame costs far more than a
// look at the clock, so every frame may update it.
ProgressLine FrameProgress() { return ProgressLine(StderrIsTerminal(), "can-frame-player", "frames", 1); }

std::optional<Clock::time_point> DeadlineOf(const PlayerOptions& o, Clock::time_point start) {
    if (!o.seconds) return std::nullopt;
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.seconds));
}

bool Expired(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// An offset into a replay on the steady clock. Offsets grow by at most a
// minute a frame; past 100 years (no replay gets there) they stay put
// rather than overflow the clock's nanoseconds.
Clock::duration ClockOffset(std::int64_t us) {
    constexpr std::int64_t kFarUs = 100LL * 365 * 24 * 3600 * 1000000;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(us < kFarUs ? us : kFarUs));
}

std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// A candump log written line by line, each ending in "\n" on every platform
// (binary mode: no "\r\n" on Windows). A failed write is remembered and
// reported once, when the log is closed.
class LogWriter {
public:
    explicit LogWriter(const std::string& path) : path_(path), out_(std::fopen(path.c_str(), "wb")) {
        if (out_ == nullptr) std::fprintf(stderr, "can-frame-player: cannot create %s\n", path.c_str());
    }
    ~LogWriter() {
        if (out_ != nullptr) std::fclose(out_);
    }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    bool Opened() const { return out_ != nullptr; }
    void Write(const LogFrame& frame) {
        const std::string text = FormatCandumpLine(frame);
        ok_ = ok_ && std::fprintf(out_, "%s\n", text.c_str()) > 0;
    }
    // False, with a message, when any write or the close failed.
    bool Close() {
        ok_ = std::fclose(out_) == 0 && ok_;
        out_ = nullptr;
        if (!ok_) std::fprintf(stderr, "can-frame-player: writing %s failed\n", path_.c_str());
        return ok_;
    }

private:
    std::string path_;
    std::FILE* out_;
    bool ok_ = true;
};

// Waits until `when`; false when a stop was asked for or the deadline came
// first. `progress` moves on meanwhile (`count` and `done` as they stand).
bool WaitUntil(Clock::time_point when, const std::optional<Clock::time_point>& deadline,
               const std::atomic<bool>& stop, ProgressLine* progress = nullptr, std::uint64_t count = 0,
               std::uint64_t done = 0) {
    for (bool first = true;; first = false) {
        if (stop.load()) return false;
        if (progress != nullptr && !first) progress->Tick(count, done);
        const Clock::time_point now = Clock::now();
        if (deadline && now >= *deadline && *deadline <= when) return false;
        if (now >= when) return true;
        Clock::time_point next = now + kSleepSlice < when ? now + kSleepSlice : when;
        if (deadline && *deadline < next) next = *deadline;
        std::this_thread::sleep_until(next);
    }
}

struct SendTally {
    std::uint64_t sent = 0;  // accepted by canWrite; at the end, handed to the bus
    std::uint64_t failed = 0;
    std::uint64_t errorFrames = 0;
    ErrorClassCounts errorClasses{};
    std::uint64_t fdRefused = 0;  // CAN FD frames on a channel that carries none
};

// Hands one frame to the layer, waiting while the send queue is full: the
// device's pace is the player's. A stop request or the end of the playing
// time leaves the frame unsent, which is no failure.
// A CAN FD frame goes out as one, with its bit-rate switch and error state
// flags, or not at all: a channel that carries no FD refuses it, which is
// said once (naming `device`) and counted.
void Send(canHandle handle, const CanFrame& frame, SendTally& tally, const std::atomic<bool>& stop,
          const std::optional<Clock::time_point>& deadline, const std::string& device, ProgressLine& progress) {
    const std::uint32_t flags =
        frame.flags & (canMSG_EXT | canMSG_RTR | canMSG_ERROR_FRAME | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI);
    if (flags & canMSG_ERROR_FRAME) {
        // A controller raises error frames itself; no device sends one on request.
        ++tally.errorFrames;
        CountErrorFrame(frame.id, tally.errorClasses);
        return;
    }
    for (;;) {
        const canStatus status =
            canWrite(handle, static_cast<std::int32_t>(frame.id), frame.data, frame.dlc, flags);
        if (status == canOK) {
            ++tally.sent;
            return;
        }
        if (status == canERR_NOT_SUPPORTED && IsFdFrame(frame)) {
            if (tally.fdRefused++ == 0) {
                progress.Clear();
                std::fprintf(stderr, "can-frame-player: %s carries no CAN FD: its FD frames are not sent\n",
                             device.c_str());
            }
            return;
        }
        if (status != canERR_TXBUFOFL) {
            ++tally.failed;
            return;
        }
        if (stop.load() || Expired(deadline)) return;
        std::this_thread::sleep_for(kFullQueueBackoff);
    }
}

// canWrite's canOK means queued. The frames it accepted are counted as sent
// once the device has taken them; those it never took are failures.
void SettleSends(ChannelRegistry& registry, canHandle handle, SendTally& tally) {
    const SendCounters c = registry.FinishSending(handle, kFlushPatience);
    const std::uint64_t notSent = c.accepted > c.written ? c.accepted - c.written : 0;
    const std::uint64_t lost = notSent < tally.sent ? notSent : tally.sent;
    tally.sent -= lost;
    tally.failed += lost;
}

int Report(ChannelRegistry& registry, canHandle handle, SendTally& tally, std::uint64_t badLines) {
    SettleSends(registry, handle, tally);
    std::printf("sent %llu frames", static_cast<unsigned long long>(tally.sent));
    if (tally.failed) std::printf(", %llu could not be sent", static_cast<unsigned long long>(tally.failed));
    if (tally.fdRefused)
        std::printf(", %llu CAN FD frames not sent", static_cast<unsigned long long>(tally.fdRefused));
    if (tally.errorFrames)
        std::printf(", %s", ErrorFramesText(tally.errorFrames, tally.errorClasses, " left out").c_str());
    if (badLines) std::printf(", %llu malformed lines skipped", static_cast<unsigned long long>(badLines));
    std::printf("\n");
    std::fflush(stdout);
    if (tally.failed || tally.fdRefused) return kExitIoError;
    return badLines ? kExitDataError : kExitOk;
}

// Whether the interface of a capture is up, from its health (a link that is
// down, a controller stopped, a device that went away or was disconnected):
// said on stderr when it goes down and when it comes back, with the time it
// spent down.
class LinkWatch {
public:
    LinkWatch(ChannelRegistry& registry, canHandle handle, const std::string& device, ProgressLine& progress)
        : registry_(registry), handle_(handle), device_(device), progress_(progress) {
        Check();
    }
    // After a read that brought no frame.
    void Check() {
        const ChannelHealth h = registry_.Health(handle_);
        const bool down = h.known && (!h.up || h.linkDown || h.state == ControllerState::stopped);
        if (down) Down();
        else Up();
    }
    // A frame came: the interface is up.
    void Carried() { Up(); }
    void End() {
        if (downSince_) downFor_ += Clock::now() - *downSince_;
        downSince_.reset();
    }
    bool EverUp() const { return everUp_; }
    Clock::duration DownFor() const { return downFor_; }

private:
    void Down() {
        if (downSince_) return;
        downSince_ = Clock::now();
        progress_.Clear();
        std::fprintf(stderr, "can-frame-player: %s is down; waiting for it to come up\n", device_.c_str());
    }
    void Up() {
        everUp_ = true;
        if (!downSince_) return;
        downFor_ += Clock::now() - *downSince_;
        downSince_.reset();
        progress_.Clear();
        std::fprintf(stderr, "can-frame-player: %s is up\n", device_.c_str());
    }

    ChannelRegistry& registry_;
    const canHandle handle_;
    const std::string device_;
    ProgressLine& progress_;
    std::optional<Clock::time_point> downSince_;
    Clock::duration downFor_{};
    bool everUp_ = false;
};

}  // namespace

int RunPlay(const PlayerOptions& o, PlayLog& log, ChannelRegistry& registry, canHandle handle,
            const std::atomic<bool>& stop) {
    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> deadline = DeadlineOf(o, start);
    SendTally tally;
    CanFrame frame;
    std::uint64_t cutPauses = 0, played = 0;
    const std::string device = registry.Describe(handle);
    // How far in the log, unless it is played again and again; the time
    // left from that, and no later than --seconds.
    ProgressLine progress = FrameProgress();
    log.ClearBeforeSaying(&progress);
    progress.Start("playing", o.loop ? 0 : log.Total(), o.seconds.value_or(0));
    for (int pass = 0, again = 1; again && !stop.load() && !Expired(deadline); ++pass) {
        std::uint64_t framesThisPass = 0;
        ReplayTiming timing;
        Clock::time_point passStart = Clock::now();
        while (log.Next(frame)) {
            if (framesThisPass == 0) passStart = Clock::now();
            ++framesThisPass;
            if (!o.fast) {
                const ReplayTiming::Slot slot = timing.Next(frame.timeUs);
                if (slot.cutPauseUs > 0 && pass == 0 && ++cutPauses <= kReportedBadLines) {
                    progress.Clear();
                    std::fprintf(stderr, "%s: the log pauses %s s before the frame at (%s); waiting %lld s instead\n",
                                 o.log.c_str(), Seconds(slot.cutPauseUs).c_str(), Seconds(frame.timeUs).c_str(),
                                 static_cast<long long>(kMaxReplayPauseUs / 1000000));
                }
                if (!WaitUntil(passStart + ClockOffset(slot.offsetUs), deadline, stop, &progress, played,
                               log.Done())) {
                    again = 0;
                    break;
                }
            } else if (stop.load() || Expired(deadline)) {
                again = 0;
                break;
            }
            Send(handle, frame, tally, stop, deadline, device, progress);
            progress.Update(++played, log.Done());
        }
        if (log.ReadFailed() || log.NotALog()) break;
        if (framesThisPass == 0 && again && !stop.load()) {
            progress.Clear();
            log.ClearBeforeSaying(nullptr);
            std::fprintf(stderr, "can-frame-player: %s holds no frame\n", o.log.c_str());
            return kExitDataError;
        }
        again = again && o.loop && log.Rewind();
    }
    progress.Clear();
    log.ClearBeforeSaying(nullptr);
    const int reported = Report(registry, handle, tally, log.BadLines());
    // Frames were sent, but not the whole log.
    if (reported == kExitIoError) return reported;
    return log.ReadFailed() ? kExitNoInput : log.NotALog() ? kExitDataError : reported;
}

int RunSynthOnBus(const PlayerOptions& o, ChannelRegistry& registry, canHandle handle,
                  const std::atomic<bool>& stop) {
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> deadline = DeadlineOf(o, start);
    if (!deadline && !o.loop)
        deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kDriveCycleSeconds));
    SyntheticDrive drive;
    SendTally tally;
    const std::string device = registry.Describe(handle);
    ProgressLine none(false, "can-frame-player", "frames");
    for (;;) {
        const CanFrame f = drive.Next();
        if (!WaitUntil(start + std::chrono::microseconds(f.timeUs), deadline, stop)) break;
        Send(handle, f, tally, stop, deadline, device, none);
    }
    return Report(registry, handle, tally, 0);
}

int WriteSynthLog(const PlayerOptions& o) {
    LogWriter log(*o.out);
    if (!log.Opened()) return kExitCantCreate;
    const double seconds = o.seconds.value_or(kDriveCycleSeconds);
    const auto endUs = static_cast<std::int64_t>(seconds * 1e6);
    const std::int64_t epochUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    SyntheticDrive drive;
    LogFrame line;
    line.interface = "can0";
    std::uint64_t written = 0;
    for (CanFrame f = drive.Next(); f.timeUs < endUs; f = drive.Next()) {
        line.frame = f;
        line.frame.timeUs = epochUs + f.timeUs;
        log.Write(line);
        ++written;
    }
    if (!log.Close()) return kExitIoError;
    std::printf("wrote %llu frames to %s\n", static_cast<unsigned long long>(written), o.out->c_str());
    return kExitOk;
}

int RunCapture(const PlayerOptions& o, ChannelRegistry& registry, canHandle handle, const std::string& interface,
               const std::string& device, const std::atomic<bool>& stop) {
    LogWriter log(*o.out);
    if (!log.Opened()) return kExitCantCreate;
    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> deadline = DeadlineOf(o, start);
    registry.KeepEveryFrame(handle);
    // Frames on the bus from here on are captured; scripts wait for this line.
    std::fprintf(stderr, "can-frame-player: capturing from %s\n", device.c_str());
    LogFrame line;
    line.interface = interface;
    CaptureTally tally;
    std::uint64_t& captured = tally.captured;
    // Towards --count, and no later than --seconds.
    ProgressLine progress = FrameProgress();
    LinkWatch link(registry, handle, device, progress);
    progress.Start("capturing", o.count.value_or(0), o.seconds.value_or(0));
    while (!stop.load() && !Expired(deadline) && (!o.count || captured < *o.count)) {
        CanFrame& f = line.frame;
        if (registry.ReadWaitStamped(handle, f, 100) != canOK) {
            link.Check();
            progress.Tick(captured, captured);
            continue;
        }
        link.Carried();
        if (f.flags & (canMSGERR_SW_OVERRUN | canMSGERR_HW_OVERRUN)) ++tally.overruns;
        if (f.flags & canMSG_ERROR_FRAME) {
            ++tally.errorFrames;
            CountErrorFrame(f.id, tally.errorClasses);
        }
        // The time the device received the frame, not the time it was
        // read here: a backlog keeps its spacing.
        if (f.timeUs == 0)
            f.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        log.Write(line);
        ++captured;
        progress.Update(captured, captured);
    }
    progress.Clear();
    link.End();
    if (!log.Close()) return kExitIoError;
    tally.everUp = link.EverUp();
    tally.downFor = std::chrono::duration_cast<std::chrono::microseconds>(link.DownFor());
    std::printf("%s\n", CaptureSummary(tally, device).c_str());
    return link.EverUp() ? kExitOk : kExitUnavailable;
}
