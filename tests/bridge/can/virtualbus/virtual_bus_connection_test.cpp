// The reading side of a virtual-bus client: the bytes of the server as they
// come in pieces, into frames of the CAN layer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "can/virtualbus/virtual_bus_connection.h"
#include "can/virtualbus/line/virtual_bus_line.h"

namespace {

// A connection on one end of a socket pair; the test is the server on the other.
class Peer {
public:
    Peer() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        connection = std::make_unique<VirtualBusConnection>(fds[0]);
        server_ = fds[1];
    }
    ~Peer() {
        if (server_ >= 0) close(server_);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(server_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Hangup() {
        close(server_);
        server_ = -1;
    }
    VirtualBusConnection::ReadResult Read() { return connection->Read(frames, 1234567, 42); }

    std::unique_ptr<VirtualBusConnection> connection;
    std::vector<ReceivedFrame> frames;

private:
    int server_ = -1;
};

TEST(VirtualBusLine, BecomesTheFrameOfTheCanLayer) {
    struct Case {
        const char* line;
        bool frame;
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t dlc;
        std::uint8_t data0;
    };
    const Case cases[] = {
        {"291##0102AB", true, 291, canMSG_STD, 3, 0x01},
        {"419430400#X#FF", true, 419430400, canMSG_EXT, 1, 0xFF},
        {"291#R#0000", true, 291, canMSG_STD | canMSG_RTR, 2, 0},  // a remote frame: length only
        {"291#RX#", true, 291, canMSG_EXT | canMSG_RTR, 0, 0},
        {"2048##01", false, 0, 0, 0, 0},                           // too big for 11 bits
        {"291##0102030405060708090A", false, 0, 0, 0, 0},          // CAN FD length
        {"hello", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CanFrame e;
        bool left = false;
        ASSERT_EQ(ReadVirtualBusLine(c.line, std::strlen(c.line), left, e), c.frame);
        EXPECT_FALSE(left);
        if (!c.frame) continue;
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.dlc, c.dlc);
        EXPECT_EQ(e.data[0], c.data0);
    }
    bool left = false;
    CanFrame e;
    EXPECT_TRUE(ReadVirtualBusLine("disconnect:can0", 15, left, e));
    EXPECT_TRUE(left);
}

// FD lines: F, B and E are canFDMSG_FDF, _BRS and _ESI; up to 64 bytes in
// the lengths FD has. Every length and flag set goes out as a client line
// the server takes, and comes back from it as the same frame.
TEST(VirtualBusLine, FdFramesGoAndComeWithTheirLengthAndFlags) {
    const std::uint32_t fdFlags[] = {canFDMSG_FDF, canFDMSG_FDF | canFDMSG_BRS, canFDMSG_FDF | canFDMSG_ESI,
                                     canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI};
    for (std::uint32_t length = 0; length <= kFdMaxData; ++length) {
        if (!FdLengthValid(length)) continue;
        for (const std::uint32_t fd : fdFlags) {
            for (const bool extended : {false, true}) {
                CanFrame sent;
                sent.id = extended ? 0x1ABCDEF0 : 0x7FF;
                sent.flags = (extended ? canMSG_EXT : canMSG_STD) | fd;
                sent.dlc = length;
                for (std::uint32_t i = 0; i < length; ++i) sent.data[i] = static_cast<std::uint8_t>(0xC0 ^ i);
                const std::string line = FormatVirtualBusFrame(1, sent);
                SCOPED_TRACE(line);
                ASSERT_EQ(line.back(), '\n');
                const ClientLine client = ParseClientLine(line);
                ASSERT_EQ(client.kind, ClientLine::Kind::kFrame);
                EXPECT_EQ(client.bus, "can1");
                EXPECT_LE(line.size() - 1, kLongestClientLine);
                CanFrame got;
                ASSERT_TRUE(ParseVirtualBusFrame(client.frame, got));
                EXPECT_EQ(got.id, sent.id);
                EXPECT_EQ(got.flags, sent.flags);
                ASSERT_EQ(got.dlc, sent.dlc);
                EXPECT_EQ(0, std::memcmp(got.data, sent.data, length));
            }
        }
    }
    // As other writers of the bus put them; a line the server refuses is
    // one a client refuses too.
    struct Case {
        std::string frame;
        bool taken;
        std::uint32_t flags = 0;
        std::uint32_t dlc = 0;
    };
    const Case cases[] = {
        {"291#F#0102030405060708", true, canMSG_STD | canFDMSG_FDF, 8},  // 8 bytes, still FD
        {"291#F#", true, canMSG_STD | canFDMSG_FDF, 0},
        {"291#FEB#" + std::string(24, '1'), true, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI, 12},
        {"291#XF#" + std::string(128, 'f'), true, canMSG_EXT | canFDMSG_FDF, 64},
        {"291#L#01", true, canMSG_STD, 1},            // an echo mark: the frame as it is
        {"291#F#" + std::string(26, '0'), false},     // 13 bytes: no FD length
        {"291#F#" + std::string(130, '0'), false},    // 65 bytes
        {"291#F#" + std::string(256, '0'), false},    // 128 bytes
        {"291##" + std::string(24, '0'), false},      // 12 bytes without F
        {"291#RF#", false},                           // FD has no remote frames
        {"291#FR#00", false},
        {"291#B#01", false},                          // bit-rate switch without F
        {"291#E#01", false},                          // error state without F
        {"291#FF#01", false},                         // a flag twice
        {"291#Fb#01", false},                         // flags are capitals
        {"291#FZ#01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.substr(0, 40));
        CanFrame got;
        ASSERT_EQ(ParseVirtualBusFrame(c.frame, got), c.taken);
        EXPECT_EQ(ParseClientLine("can0:" + c.frame).kind, c.taken ? ClientLine::Kind::kFrame : ClientLine::Kind::kBad);
        if (!c.taken) continue;
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.dlc, c.dlc);
    }
}

// What the server takes from a client: frames of the bus (CAN FD ones
// too, which it only passes on), joins and leaves of well-named buses.
TEST(VirtualBusLine, TheServerTakesFramesAndBusNamesOnly) {
    using Kind = ClientLine::Kind;
    struct Case {
        std::string line;
        Kind kind;
        const char* bus = "";
        const char* frame = "";
    };
    const std::string fd64 = "can0:291#F#" + std::string(128, 'a');
    const Case cases[] = {
        {"can0:291#X#0102AB", Kind::kFrame, "can0", "291#X#0102AB"},
        {"  can1:536870911#RX#\r", Kind::kFrame, "can1", "536870911#RX#"},
        {"can0:2047##0102030405060708", Kind::kFrame, "can0", "2047##0102030405060708"},
        {fd64, Kind::kFrame, "can0", ""},
        {"can0:291#FB#" + std::string(24, '0'), Kind::kFrame, "can0", ""},  // 12 bytes: a CAN FD length
        {"can0:291#F#" + std::string(26, '0'), Kind::kBad},                  // 13 bytes: none
        {"can0:291##" + std::string(18, '0'), Kind::kBad},                   // 9 bytes without F
        {"can0:291#F#" + std::string(130, 'a'), Kind::kBad},                 // beyond 64 bytes
        {"can0:2048##01", Kind::kBad},
        {"can0:536870912#X#01", Kind::kBad},
        {"can0:291#XX#01", Kind::kBad},  // a flag twice
        {"can0:291#Q#01", Kind::kBad},
        {"can0:291##0g", Kind::kBad},
        {"can0:291##012", Kind::kBad},
        {"can0:#01", Kind::kBad},
        {"can0:0x1F##01", Kind::kBad},
        {"can0:291##" + std::string(4096, 'a'), Kind::kBad},  // too long, whatever follows
        {":291##01", Kind::kBad},
        {"can 0:291##01", Kind::kBad},
        {std::string(33, 'c') + ":291##01", Kind::kBad},
        {"hello", Kind::kBad},
        {"", Kind::kBad},
        {"connect:can0", Kind::kConnect, "can0"},
        {"connect:my_bus-1.a", Kind::kConnect, "my_bus-1.a"},
        {"connect:" + std::string(32, 'b'), Kind::kConnect, ""},
        {"connect:" + std::string(33, 'b'), Kind::kBadName},
        {"connect:", Kind::kBadName},
        {"connect:can0:x", Kind::kBadName},
        {"disconnect:can0", Kind::kDisconnect, "can0"},
        {"disconnect:c\x01", Kind::kBadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        const ClientLine got = ParseClientLine(c.line);
        EXPECT_EQ(got.kind, c.kind);
        if (*c.bus != '\0') {
            EXPECT_EQ(got.bus, c.bus);
        }
        if (*c.frame != '\0') {
            EXPECT_EQ(got.frame, c.frame);
        }
    }
    EXPECT_LE(fd64.size(), kLongestClientLine) << "the longest frame fits";
}

TEST(VirtualBusConnection, LinesSplitAcrossReadsComeWholeAndInOrder) {
    Peer peer;
    EXPECT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kNothing);  // nothing sent yet: no wait
    peer.Send("1##01\n2##02\n3#");
    ASSERT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kFrames);
    ASSERT_EQ(peer.frames.size(), 2u);
    peer.Send("#0");
    EXPECT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kNothing) << "half a line is no frame";
    peer.Send("3\nnot a frame\n4##04\n");
    ASSERT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kFrames);
    ASSERT_EQ(peer.frames.size(), 4u);
    for (std::size_t i = 0; i < peer.frames.size(); ++i) {
        EXPECT_EQ(peer.frames[i].frame.id, i + 1);
        EXPECT_EQ(peer.frames[i].frame.data[0], i + 1);
        EXPECT_EQ(peer.frames[i].timeMs, 42u);
        EXPECT_EQ(peer.frames[i].frame.timeUs, 1234567);
    }
}

// A reader with room for only so many frames: however short the lines
// ("1##" is the shortest frame), one read never hands out more, and what is
// left comes on the next reads, whole and in order.
TEST(VirtualBusConnection, AReadHandsOutNoMoreFramesThanThereIsRoomFor) {
    for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        SCOPED_TRACE("room for " + std::to_string(room));
        Peer peer;
        peer.Send("9#");  // a line still on its way counts too
        EXPECT_EQ(peer.connection->Read(peer.frames, 0, 0, room), VirtualBusConnection::ReadResult::kNothing);
        std::string rest = "#\n";
        std::vector<std::uint32_t> ids = {9};
        for (std::uint32_t i = 0; i < 40; ++i) {
            ids.push_back(i % 9 + 1);
            rest += std::to_string(ids.back()) + "##\n";
        }
        peer.Send(rest);
        for (int reads = 0; peer.frames.size() < ids.size() && reads < 1000; ++reads) {
            const std::size_t before = peer.frames.size();
            peer.connection->Read(peer.frames, 0, 0, room);
            EXPECT_LE(peer.frames.size() - before, room);
        }
        ASSERT_EQ(peer.frames.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(peer.frames[i].frame.id, ids[i]) << i;
    }
}

TEST(VirtualBusConnection, EndsWhenTheServerSaysSoOrHangsUpOrItIsEndedHere) {
    {
        Peer peer;
        peer.Send("1##01\ndisconnect:can0\n2##02\n");
        ASSERT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kFrames) << "what came before the end is kept";
        EXPECT_EQ(peer.frames.size(), 1u);
        EXPECT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kEnded);
        EXPECT_EQ(peer.frames.size(), 1u) << "nothing after the end";
    }
    {
        Peer peer;
        peer.Send("1##01\n");
        peer.Hangup();
        ASSERT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kFrames);
        EXPECT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kEnded);
        EXPECT_TRUE(peer.connection->Ended());
    }
    {
        Peer peer;
        peer.Send("1##01\n");
        peer.connection->End();  // what still waits is not handed out
        EXPECT_TRUE(peer.connection->Ended());
        EXPECT_EQ(peer.Read(), VirtualBusConnection::ReadResult::kEnded);
        EXPECT_TRUE(peer.frames.empty());
    }
}

}  // namespace
