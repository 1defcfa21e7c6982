// What every CAN backend's channel promises, run over each backend that can
// run here, back to back with a peer on the same bus: the in-memory bus of
// the tests (the peer is the test side of the bus), the native SocketCAN
// backend over stand-in sockets (the test plays the kernel), and our virtual
// bus on a port of the test's own (the peer is a second client). Each test
// case runs in a process of its own (ctest runs them one by one): a process
// serves one virtual-bus port only.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../socketcan/fake_sockets.h"
#include "can/channel_registry.h"
#include "can/program_can_backend.h"
#include "can/socketcan/socketcan_devices.h"
#include "support/can/memory_bus.h"
#include "support/free_port.h"

namespace {

using namespace std::chrono_literals;

// A backend, a device of it, and a peer on the device's bus.
class Rig {
public:
    // Tests hold a rig through a pointer to this base, so deleting it must run the derived
    // destructor, which for SocketCAN closes a descriptor.
    virtual ~Rig() = default;
    virtual ChannelRegistry& Layer() = 0;
    virtual CanDeviceId Device() = 0;
    // Puts a frame on the bus from elsewhere.
    virtual void PeerSend(const CanFrame& frame) = 0;
    // A frame the channel under test put on the bus, within `timeout`.
    virtual std::optional<CanFrame> PeerReceive(std::chrono::milliseconds timeout) = 0;
    // Whether the device's bus carries FD frames (then PeerSend and
    // PeerReceive take them too).
    virtual bool CarriesFd() const { return false; }
};

// No second channel is opened here: the bus object queues what the peer sends and keeps a record
// of what the channel wrote.
class MemoryRig final : public Rig {
public:
    ChannelRegistry& Layer() override { return bus_.Registry(); }
    CanDeviceId Device() override { return {"memory", "bus0"}; }
    bool CarriesFd() const override { return true; }
    void PeerSend(const CanFrame& frame) override { bus_.QueueFrame(frame); }
    std::optional<CanFrame> PeerReceive(std::chrono::milliseconds timeout) override {
        // heard_ counts the frames already handed out. With two heard, this waits until three have
        // been written and then returns the one at index 2, so each frame is given once and in
        // order. A timeout leaves the count as it was.
        if (!bus_.WaitUntilWritten(heard_ + 1, static_cast<int>(timeout.count()))) return std::nullopt;
        const WrittenFrame w = bus_.Written()[heard_++];
        CanFrame out;
        out.id = static_cast<std::uint32_t>(w.id);
        out.flags = w.flags;
        out.dlc = w.dlc;
        std::memcpy(out.data, w.data, sizeof out.data);
        return out;
    }

private:
    MemoryCanBus bus_;
    std::size_t heard_ = 0;
};

class SocketCanRig final : public Rig {
public:
    // Plug() gives the descriptor of the far end of the interface. The members are initialized in
    // the order they are declared, so the fake interfaces exist before they are plugged in and
    // before the registry gets their operations.
    SocketCanRig() : kernel_(interfaces_.Plug()), registry_(MakeSocketCanDevices(interfaces_.Ops(), "/nonexistent")) {}
    // The rig owns the descriptor from Plug() and closes it here, before the members are
    // destroyed.
    ~SocketCanRig() override { close(kernel_); }
    ChannelRegistry& Layer() override { return registry_; }
    CanDeviceId Device() override { return {"socketcan", "can0"}; }
    void PeerSend(const CanFrame& in) override {
        can_frame f{};
        // SocketCAN keeps the format and the remote flag in the top bits of the id: extended
        // 0x18FEF100 becomes 0x98FEF100, and the standard remote 0x321 becomes 0x40000321. A
        // standard data frame has no extra bit.
        f.can_id = in.id | ((in.flags & canMSG_EXT) ? CAN_EFF_FLAG : 0u) | ((in.flags & canMSG_RTR) ? CAN_RTR_FLAG : 0u);
        f.len = static_cast<std::uint8_t>(in.dlc);
        // A remote frame has a length but no data. For data frames dlc must be at most 8, the size
        // of a classic can_frame; the rig reports that it carries no FD, so tests send it none.
        if ((in.flags & canMSG_RTR) == 0) std::memcpy(f.data, in.data, in.dlc);
        ASSERT_EQ(write(kernel_, &f, sizeof f), static_cast<ssize_t>(sizeof f));
    }
    std::optional<CanFrame> PeerReceive(std::chrono::milliseconds timeout) override {
        pollfd p{kernel_, POLLIN, 0};
        // A timeout and a poll error both count as no frame heard.
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        can_frame f{};
        if (read(kernel_, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) return std::nullopt;
        CanFrame out;
        const bool extended = (f.can_id & CAN_EFF_FLAG) != 0;
        // The mask takes off the flag bits and leaves 29 or 11 bits of id, depending on the
        // format. It reverses what PeerSend does.
        out.id = f.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        out.flags = (extended ? canMSG_EXT : canMSG_STD) | ((f.can_id & CAN_RTR_FLAG) ? canMSG_RTR : 0u);
        out.dlc = f.len;
        if ((out.flags & canMSG_RTR) == 0) std::memcpy(out.data, f.data, f.len);
        return out;
    }

private:
    // Must stay above the other two members, since both are made from it and the registry goes on
    // using its operations until it is destroyed.
    FakeInterfaces interfaces_;
    int kernel_;
    ChannelRegistry registry_;
};

// Both ends are clients in the same registry, the one ProgramCanBackend() returns. The port is
// picked once per rig, so the peer opens the very device under test.
class VirtualBusRig final : public Rig {
public:
    VirtualBusRig() : port_(FreeTcpPort()) {}
    ChannelRegistry& Layer() override { return ProgramCanBackend(); }
    bool CarriesFd() const override { return true; }
    CanDeviceId Device() override { return {"virtualcan", "tcp://127.0.0.1:" + std::to_string(port_) + "/can0"}; }
    void PeerSend(const CanFrame& frame) override {
        // Peer() is called for its effect as well: the first use opens the second client and sets
        // peer_, which the next line relies on.
        ASSERT_GE(Peer(), 0);
        ASSERT_EQ(Layer().Write(peer_, frame), canOK);
    }
    std::optional<CanFrame> PeerReceive(std::chrono::milliseconds timeout) override {
        if (Peer() < 0) return std::nullopt;
        CanFrame f;
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            // Waits in slices of 50 ms and tries at least once, even with a timeout of zero. The
            // last slice can run past the deadline by up to its own length. Any status but canOK
            // just leads to another try.
            if (Layer().ReadWaitStamped(peer_, f, 50) == canOK) return f;
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

private:
    // Opens the peer on first use and returns the same handle from then on. If the open fails,
    // peer_ stays negative and the next call tries again.
    canHandle Peer() {
        if (peer_ < 0) {
            // A shared open, as is the one in SetUp; an exclusive one would be refused while the
            // channel under test has the device.
            peer_ = Layer().OpenDevice(Device(), 0);
            if (peer_ >= 0) Layer().BusOn(peer_);
        }
        return peer_;
    }
    int port_;
    canHandle peer_ = -1;
};

struct Backend {
    const char* name;
    // A maker and not a finished rig: each test builds its own when it runs, and nothing is opened
    // while the tests are being registered.
    std::function<std::unique_ptr<Rig>()> make;
};
// GoogleTest finds this by its name and argument type and uses it to show the parameter as the
// backend's name.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

class ChannelContract : public ::testing::TestWithParam<Backend> {
protected:
    // Opens the channel but leaves it off the bus, because one test checks what a write does
    // before BusOn. A failed assertion here keeps the test body from running.
    void SetUp() override {
        // Comes first because Layer() goes through the rig.
        rig_ = GetParam().make();
        Layer().InitializeLibrary();
        handle_ = Layer().OpenDevice(rig_->Device(), 0);
        ASSERT_GE(handle_, 0) << Layer().OpenFailureText();
    }
    ChannelRegistry& Layer() { return rig_->Layer(); }
    // Goes on the bus and exchanges one frame, which shows that the peer is connected and that
    // frames arrive. Reading that frame leaves the receive queue empty for the test. It also
    // counts as one received frame in the channel's health.
    void OnBus() {
        ASSERT_EQ(Layer().BusOn(handle_), canOK);
        // A peer that joins now hears what we write from here on.
        rig_->PeerSend(Frame(0x7FF, canMSG_STD, 0));
        CanFrame first;
        ASSERT_EQ(ReadOne(first), canOK);
    }
    canStatus ReadOne(CanFrame& out) {
        // Up to 40 waits of 50 ms, about 2 seconds in all. Only canERR_NOMSG is waited out; a
        // frame or any other status ends the loop at once.
        for (int i = 0; i < 40; ++i)
            if (const canStatus s = Layer().ReadWaitStamped(handle_, out, 50); s != canERR_NOMSG) return s;
        return canERR_NOMSG;
    }
    static CanFrame Frame(std::uint32_t id, std::uint32_t flags, std::uint32_t dlc) {
        CanFrame f;
        f.id = id;
        f.flags = flags;
        f.dlc = dlc;
        // The data is 0xA0, 0xA1 and so on, for at most 8 bytes. The dlc is kept as asked even
        // when it is larger, which lets a test build a classic frame of nine bytes.
        if ((flags & canMSG_RTR) == 0)
            for (std::uint32_t i = 0; i < dlc && i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(0xA0 + i);
        return f;
    }
    std::unique_ptr<Rig> rig_;
    canHandle handle_ = -1;
};

// The shapes sit at the edges: lowest and highest standard id, highest extended id, no data, full
// data, and a remote frame that asks for 4 bytes and carries none.
const CanFrame kShapes[] = {
    {0x000, canMSG_STD, 0, {}, 0},
    {0x123, canMSG_STD, 3, {1, 2, 3}, 0},
    {0x7FF, canMSG_STD, 8, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}, 0},
    {0x1FFFFFFF, canMSG_EXT, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
    {0x18FEF100, canMSG_EXT, 1, {0x42}, 0},
    {0x321, canMSG_STD | canMSG_RTR, 4, {}, 0},
};

TEST_P(ChannelContract, FramesKeepTheirShapeBothWays) {
    OnBus();
    for (const CanFrame& shape : kShapes) {
        ASSERT_EQ(Layer().Write(handle_, shape), canOK) << shape.id;
        const std::optional<CanFrame> heard = rig_->PeerReceive(2s);
        ASSERT_TRUE(heard) << shape.id;
        EXPECT_EQ(heard->id, shape.id);
        // Only the bits that give the frame's kind are compared, so a backend may set others.
        EXPECT_EQ(heard->flags & (canMSG_STD | canMSG_EXT | canMSG_RTR), shape.flags);
        EXPECT_EQ(heard->dlc, shape.dlc);
        // For a remote frame the compared length is 0, as its data means nothing.
        EXPECT_EQ(0, std::memcmp(heard->data, shape.data, (shape.flags & canMSG_RTR) ? 0 : shape.dlc)) << shape.id;

        rig_->PeerSend(shape);
        CanFrame got;
        ASSERT_EQ(ReadOne(got), canOK) << shape.id;
        EXPECT_EQ(got.id, shape.id);
        EXPECT_EQ(got.flags & (canMSG_STD | canMSG_EXT | canMSG_RTR), shape.flags);
        EXPECT_EQ(got.dlc, shape.dlc);
        EXPECT_EQ(0, std::memcmp(got.data, shape.data, (shape.flags & canMSG_RTR) ? 0 : shape.dlc)) << shape.id;
        EXPECT_GT(got.timeUs, 0) << "a received frame has a time";
        // The canReadWait layout of the same channel tells the same.
        rig_->PeerSend(shape);
        CanFrameEntry e;
        canStatus s = canERR_NOMSG;
        // ReadWait has no helper like ReadOne, so the same 2 seconds of patience is spelled out
        // here.
        for (int i = 0; i < 40 && s == canERR_NOMSG; ++i) s = Layer().ReadWait(handle_, e, 50);
        ASSERT_EQ(s, canOK);
        EXPECT_EQ(static_cast<std::uint32_t>(e.id), shape.id);
        EXPECT_EQ(e.dlc, shape.dlc);
    }
}

// The bytes follow a pattern that depends on their position, 0x5A, 0x5D, 0x54 and so on, so
// shifted or cut data is noticed. The length is not checked, which allows a frame of 13 bytes to
// be made for the refusal test.
CanFrame FdFrame(std::uint32_t id, std::uint32_t flags, std::uint32_t length) {
    CanFrame f;
    f.id = id;
    f.flags = flags | canFDMSG_FDF;
    f.dlc = length;
    for (std::uint32_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
    return f;
}

// The flags must match exactly: a lost FDF bit or an added BRS bit fails. The lengths are asserted
// before the data is compared, so memcmp runs only when they agree.
void ExpectSameFd(const CanFrame& got, const CanFrame& sent) {
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.flags & (canMSG_STD | canMSG_EXT | canMSG_RTR | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI),
              sent.flags);
    ASSERT_EQ(got.dlc, sent.dlc);
    EXPECT_EQ(0, std::memcmp(got.data, sent.data, sent.dlc));
}

// On a bus that carries FD, FD frames go and come whole with their flags
// (8 bytes and fewer stay FD frames); on one that does not, the channel says
// so and refuses them, and nothing reaches the bus.
TEST_P(ChannelContract, FdFramesGoBothWaysWhereTheBusCarriesThemAndAreRefusedElsewhere) {
    OnBus();
    const CanFrame shapes[] = {
        FdFrame(0x1FFFFFFF, canMSG_EXT | canFDMSG_BRS | canFDMSG_ESI, 64),
        FdFrame(0x123, canMSG_STD, 12),
        FdFrame(0x7FF, canMSG_STD | canFDMSG_BRS, 8),
        FdFrame(0x18DAF110, canMSG_EXT | canFDMSG_ESI, 48),
        FdFrame(0x000, canMSG_STD, 0),
    };
    // Checked first, since the next line dereferences the channel.
    ASSERT_NE(Layer().Channel(handle_), nullptr);
    EXPECT_EQ(Layer().Channel(handle_)->CarriesFd(), rig_->CarriesFd());
    EXPECT_EQ(Layer().Health(handle_).fd, rig_->CarriesFd());
    if (!rig_->CarriesFd()) {
        // The frames are well formed, so canERR_NOT_SUPPORTED tells of the bus. On a bus with FD,
        // the malformed ones at the end get canERR_PARAM instead.
        for (const CanFrame& shape : shapes) EXPECT_EQ(Layer().Write(handle_, shape), canERR_NOT_SUPPORTED);
        EXPECT_FALSE(rig_->PeerReceive(200ms)) << "nothing refused reached the bus";
        return;
    }
    for (const CanFrame& shape : shapes) {
        SCOPED_TRACE(shape.dlc);
        ASSERT_EQ(Layer().Write(handle_, shape), canOK);
        const std::optional<CanFrame> heard = rig_->PeerReceive(2s);
        ASSERT_TRUE(heard);
        ExpectSameFd(*heard, shape);

        rig_->PeerSend(shape);
        CanFrame got;
        ASSERT_EQ(ReadOne(got), canOK);
        ExpectSameFd(got, shape);
        // canReadWait's layout: the first 8 bytes, the whole length, the FD flags.
        rig_->PeerSend(shape);
        CanFrameEntry e;
        canStatus s = canERR_NOMSG;
        for (int i = 0; i < 40 && s == canERR_NOMSG; ++i) s = Layer().ReadWait(handle_, e, 50);
        ASSERT_EQ(s, canOK);
        EXPECT_EQ(e.dlc, shape.dlc);
        EXPECT_EQ(e.flags & (canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI),
                  shape.flags & (canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI));
        // A CanFrameEntry is checked for 8 bytes at most: a 64-byte frame reports dlc 64 and shows
        // its first 8, an empty one has nothing to compare.
        EXPECT_EQ(0, std::memcmp(e.data, shape.data, shape.dlc < 8 ? shape.dlc : 8));
    }
    // What FD forbids is refused as on any bus.
    CanFrame remote = FdFrame(0x10, canMSG_STD | canMSG_RTR, 0);
    EXPECT_EQ(Layer().Write(handle_, remote), canERR_PARAM) << "an FD remote frame";
    EXPECT_EQ(Layer().Write(handle_, FdFrame(0x10, canMSG_STD, 13)), canERR_PARAM) << "13 bytes";
    EXPECT_FALSE(rig_->PeerReceive(200ms)) << "nothing refused reached the bus";
}

TEST_P(ChannelContract, RefusesWhatCannotGoOnTheBusAndSaysSoByStatus) {
    // The frame itself is valid, so the missing BusOn is the one reason left to refuse it.
    EXPECT_EQ(Layer().Write(handle_, Frame(0x10, canMSG_STD, 1)), canERR_NOTINITIALIZED) << "before bus on";
    OnBus();
    // Each id is the first one too large for its format: 0x7FF is the highest of 11 bits and
    // 0x1FFFFFFF the highest of 29.
    const struct {
        const char* what;
        CanFrame frame;
        canStatus status;
    } cases[] = {
        {"nine bytes", Frame(0x10, canMSG_STD, 9), canERR_PARAM},
        {"standard id over 11 bits", Frame(0x800, canMSG_STD, 1), canERR_PARAM},
        {"extended id over 29 bits", Frame(0x20000000, canMSG_EXT, 1), canERR_PARAM},
        {"an error frame", Frame(ErrorFrameId(0x40), canMSG_ERROR_FRAME, 8), canERR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) EXPECT_EQ(Layer().Write(handle_, c.frame), c.status) << c.what;
    EXPECT_FALSE(rig_->PeerReceive(200ms)) << "nothing refused reached the bus";
}

TEST_P(ChannelContract, AQuietBusGivesNoFrameAndNothingIsTouched) {
    OnBus();
    CanFrame untouched;
    // A marker value: a read that finds nothing must leave the caller's frame as it was, so the id
    // has to survive.
    untouched.id = 0x5A5;
    EXPECT_EQ(Layer().ReadWaitStamped(handle_, untouched, 50), canERR_NOMSG);
    EXPECT_EQ(untouched.id, 0x5A5u);
}

TEST_P(ChannelContract, AWriterGoesOnWhileAnotherThreadWaitsToRead) {
    OnBus();
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::atomic<int> read{0};
    // Reads from the same handle the main thread writes to. The 20 ms waits are short so that the
    // thread soon notices `done`.
    std::thread reader([&] {
        CanFrame f;
        while (!done.load())
            if (Layer().ReadWaitStamped(handle_, f, 20) == canOK) read.fetch_add(1);
    });
    int written = 0;
    for (int i = 0; i < kFrames; ++i) {
        const CanFrame f = Frame(0x200 + static_cast<std::uint32_t>(i % 8), canMSG_STD, 2);
        // A full send queue is expected when 200 frames are written in a burst, so that status is
        // retried after a short pause. Any other status leaves the loop and is judged below.
        canStatus s;
        while ((s = Layer().Write(handle_, f)) == canERR_TXBUFOFL) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(s, canOK) << i;
        ++written;
    }
    // Counts on the peer's side until all frames have come or 2 seconds pass without one.
    int heard = 0;
    while (heard < written && rig_->PeerReceive(2s)) ++heard;
    rig_->PeerSend(Frame(0x300, canMSG_STD, 1));
    // Gives the reader up to 2 seconds to pick up the peer's frame before it is told to stop.
    for (int i = 0; i < 200 && read.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    done.store(true);
    // Joined before the count is checked, so it can no longer change.
    reader.join();
    EXPECT_EQ(heard, kFrames);
    // Exactly one: the peer's frame arrived, and none of the 200 frames written came back to the
    // channel that sent them.
    EXPECT_EQ(read.load(), 1);

    // Waits up to 2 seconds for queued frames to leave. The frame in OnBus was sent by the peer
    // and not by this handle, so accepted is exactly 200.
    const SendCounters sent = Layer().FinishSending(handle_, 2s);
    EXPECT_EQ(sent.accepted, static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(sent.written, sent.accepted);
    EXPECT_EQ(sent.failed, 0u);
    const ChannelHealth health = Layer().Health(handle_);
    EXPECT_TRUE(health.known);
    EXPECT_TRUE(health.up);
    // The frame read in OnBus and the one with id 0x300.
    EXPECT_GE(health.received, 2u);
    EXPECT_EQ(health.dropped, 0u);
}

TEST_P(ChannelContract, AnExclusiveOpenIsRefusedWithItsReason) {
    // The handle from SetUp is a shared open of the same device, and that is enough to refuse an
    // exclusive one.
    EXPECT_EQ(Layer().OpenDevice(rig_->Device(), canOPEN_EXCLUSIVE), canERR_NOCHANNELS);
    EXPECT_NE(Layer().OpenFailureText().find("already open here"), std::string::npos) << Layer().OpenFailureText();
    EXPECT_EQ(Layer().Describe(handle_), rig_->Device().plugin + " " + rig_->Device().interface);
}

// The last argument turns the backend's name into the end of the test name, so names must be
// unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(EveryBackend, ChannelContract,
                         ::testing::Values(Backend{"Memory", [] { return std::make_unique<MemoryRig>(); }},
                                           Backend{"SocketCan", [] { return std::make_unique<SocketCanRig>(); }},
                                           Backend{"VirtualBus", [] { return std::make_unique<VirtualBusRig>(); }}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
