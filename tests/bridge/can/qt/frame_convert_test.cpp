// Frames between Qt SerialBus and the CAN layer, both ways.
#include <QByteArray>
#include <QCanBusFrame>

#include <gtest/gtest.h>

#include <string>

#include "can/qt/frame_convert.h"

namespace {

struct Received {
    const char* name;
    QCanBusFrame frame;
    bool delivered;
    std::uint32_t id;
    std::uint32_t dlc;
    std::uint32_t flags;
};

void PrintTo(const Received& c, std::ostream* os) { *os << c.name; }

QCanBusFrame Remote(QCanBusFrame::FrameId id, int length, bool extended) {
    QCanBusFrame f(QCanBusFrame::RemoteRequestFrame);
    f.setFrameId(id);
    f.setExtendedFrameFormat(extended);
    f.setPayload(QByteArray(length, '\0'));
    return f;
}

QCanBusFrame Error(QCanBusFrame::FrameErrors errors) {
    QCanBusFrame f(QCanBusFrame::ErrorFrame);
    f.setError(errors);
    f.setPayload(QByteArray(8, '\0'));
    return f;
}

QCanBusFrame Extended(QCanBusFrame::FrameId id, const QByteArray& data) {
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

class ReceivedFrame : public ::testing::TestWithParam<Received> {};

TEST_P(ReceivedFrame, BecomesAFrameWithItsFlags) {
    const Received& c = GetParam();
    CanFrame e;
    ASSERT_EQ(ToCanFrame(c.frame, 1234, e), c.delivered);
    if (!c.delivered) return;
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.dlc, c.dlc);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.timeUs, 1234);
    const QByteArray payload = c.frame.payload();
    if (c.frame.frameType() == QCanBusFrame::DataFrame) {
        for (int i = 0; i < payload.size(); ++i) EXPECT_EQ(e.data[i], static_cast<std::uint8_t>(payload[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReceivedFrame,
    ::testing::Values(
        Received{"StandardData", QCanBusFrame(0x264, QByteArray::fromHex("0000001E78000000")), true, 0x264, 8,
                 canMSG_STD},
        Received{"ExtendedKeepsItsFlag", Extended(0x123, QByteArray::fromHex("0102")), true, 0x123, 2, canMSG_EXT},
        Received{"EmptyData", QCanBusFrame(0x3B6, QByteArray()), true, 0x3B6, 0, canMSG_STD},
        Received{"RemoteWithLength", Remote(0x124, 5, false), true, 0x124, 5, canMSG_RTR | canMSG_STD},
        Received{"ExtendedRemote", Remote(0x18FEF100, 0, true), true, 0x18FEF100, 0, canMSG_RTR | canMSG_EXT},
        Received{"ErrorFrameCarriesItsClass", Error(QCanBusFrame::BusOffError), true,
                 kErrorFrameIdBit | 0x40, 8, canMSG_ERROR_FRAME},
        // Restarted + no ACK is class 0x120, which is also the identifier of
        // a steering frame: an error frame must never read as one.
        Received{"ErrorClassIsNoDataIdentifier",
                 Error(QCanBusFrame::ControllerRestartError | QCanBusFrame::MissingAcknowledgmentError), true,
                 kErrorFrameIdBit | 0x120, 8, canMSG_ERROR_FRAME},
        Received{"InvalidIsNotAFrame", QCanBusFrame(QCanBusFrame::InvalidFrame), false, 0, 0, 0},
        Received{"CanFdPayloadIsNotAFrameOfThisBus", QCanBusFrame(0x100, QByteArray(12, '\1')), false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentFrame, BecomesAQtFrameOfItsKind) {
    CanFrame data;
    data.id = 0x264;
    data.dlc = 3;
    data.data[0] = 0xAA;
    data.data[2] = 0xCC;
    const QCanBusFrame d = ToQCanBusFrame(data);
    EXPECT_EQ(d.frameType(), QCanBusFrame::DataFrame);
    EXPECT_FALSE(d.hasExtendedFrameFormat());
    EXPECT_EQ(d.payload(), QByteArray::fromHex("AA00CC"));

    CanFrame ext = data;
    ext.id = 0x100;
    ext.flags = canMSG_EXT;
    EXPECT_TRUE(ToQCanBusFrame(ext).hasExtendedFrameFormat()) << "a small id sent extended stays extended";

    CanFrame remote = data;
    remote.flags = canMSG_RTR;
    remote.dlc = 5;
    const QCanBusFrame r = ToQCanBusFrame(remote);
    EXPECT_EQ(r.frameType(), QCanBusFrame::RemoteRequestFrame);
    EXPECT_EQ(r.payload().size(), 5) << "the length asked for, no data";
    EXPECT_EQ(r.payload(), QByteArray(5, '\0'));
}

}  // namespace
