// Frames between Qt SerialBus and the CAN layer, both ways.
#include <QByteArray>
#include <QCanBusFrame>

#include <gtest/gtest.h>

#include <string>

#include "can/qt/frame_convert.h"

namespace {

// One row of the table. When `delivered` is false the conversion must refuse the frame; id, dlc
// and flags are then not looked at and stand as zeros.
struct Received {
    const char* name;
    QCanBusFrame frame;
    bool delivered;
    std::uint32_t id;
    std::uint32_t dlc;
    std::uint32_t flags;
};

void PrintTo(const Received& c, std::ostream* os) { *os << c.name; }

// Qt has no separate length for a remote frame, so the length asked for is given as a payload of
// that many zero bytes.
QCanBusFrame Remote(QCanBusFrame::FrameId id, int length, bool extended) {
    QCanBusFrame f(QCanBusFrame::RemoteRequestFrame);
    f.setFrameId(id);
    f.setExtendedFrameFormat(extended);
    f.setPayload(QByteArray(length, '\0'));
    return f;
}

// The frame is made with the error type first, because Qt takes error bits only on a frame of that
// type. The 8 zero bytes give the expected dlc of 8.
QCanBusFrame Error(QCanBusFrame::FrameErrors errors) {
    QCanBusFrame f(QCanBusFrame::ErrorFrame);
    f.setError(errors);
    f.setPayload(QByteArray(8, '\0'));
    return f;
}

// The flag is set by hand because an id as small as 0x123 would otherwise count as standard.
QCanBusFrame Extended(QCanBusFrame::FrameId id, const QByteArray& data) {
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

// The FD format is set explicitly, so frames of 8 bytes and fewer are FD too. Lengths that FD does
// not have, such as 13 and 65, can be built as well; the table uses them as frames to refuse.
QCanBusFrame Fd(QCanBusFrame::FrameId id, int length, bool brs, bool esi, bool extended = false) {
    QByteArray data(length, '\0');
    for (int i = 0; i < length; ++i) data[i] = static_cast<char>(0x30 + i);
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(extended);
    f.setFlexibleDataRateFormat(true);
    f.setBitrateSwitch(brs);
    f.setErrorStateIndicator(esi);
    return f;
}

// A combination that CAN FD does not have, built so that the conversion can be seen to refuse it.
QCanBusFrame FdRemote() {
    QCanBusFrame f = Remote(0x124, 0, false);
    f.setFlexibleDataRateFormat(true);
    return f;
}

class ReceivedFrame : public ::testing::TestWithParam<Received> {};

TEST_P(ReceivedFrame, BecomesAFrameWithItsFlags) {
    const Received& c = GetParam();
    CanFrame e;
    // Checks refusals as well as successes. The time is an argument of the conversion, and 1234
    // must come out unchanged as timeUs.
    ASSERT_EQ(ToCanFrame(c.frame, 1234, e), c.delivered);
    if (!c.delivered) return;
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.dlc, c.dlc);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.timeUs, 1234);
    const QByteArray payload = c.frame.payload();
    // Bytes are compared for data frames alone; the payloads of the remote and error rows are just
    // zeros that give a length.
    if (c.frame.frameType() == QCanBusFrame::DataFrame) {
        for (int i = 0; i < payload.size(); ++i) EXPECT_EQ(e.data[i], static_cast<std::uint8_t>(payload[i]));
    }
}

// The error rows expect the class bits together with kErrorFrameIdBit, and canMSG_ERROR_FRAME
// without a standard or extended flag. "TwelveBytesAreFd" never sets the FD format itself: Qt does
// so for a payload over 8 bytes. The row names become test names, so each must be unique and
// plain.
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
        Received{"FdSixtyFourWithBothFlags", Fd(0x18DAF110, 64, true, true, true), true, 0x18DAF110, 64,
                 canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI},
        Received{"FdTwelve", Fd(0x100, 12, false, false), true, 0x100, 12, canMSG_STD | canFDMSG_FDF},
        Received{"FdEightStaysFd", Fd(0x264, 8, true, false), true, 0x264, 8, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS},
        Received{"FdEmpty", Fd(0x7FF, 0, false, true), true, 0x7FF, 0, canMSG_STD | canFDMSG_FDF | canFDMSG_ESI},
        Received{"TwelveBytesAreFd", QCanBusFrame(0x100, QByteArray(12, '\1')), true, 0x100, 12,
                 canMSG_STD | canFDMSG_FDF},
        Received{"FdOfNoFdLengthIsNotAFrame", Fd(0x100, 13, false, false), false, 0, 0, 0},
        Received{"FdBeyondSixtyFourIsNotAFrame", Fd(0x100, 65, false, false), false, 0, 0, 0},
        Received{"FdRemoteIsNotAFrame", FdRemote(), false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SentFrame, BecomesAQtFrameOfItsKind) {
    CanFrame data;
    data.id = 0x264;
    data.dlc = 3;
    // Byte 1 is left alone, and the expected AA00CC relies on a new CanFrame having zeroed data.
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

    // Copied from a frame that holds data, so the all-zero payload expected below shows that none
    // of those bytes go out with the request.
    CanFrame remote = data;
    remote.flags = canMSG_RTR;
    remote.dlc = 5;
    const QCanBusFrame r = ToQCanBusFrame(remote);
    EXPECT_EQ(r.frameType(), QCanBusFrame::RemoteRequestFrame);
    EXPECT_EQ(r.payload().size(), 5) << "the length asked for, no data";
    EXPECT_EQ(r.payload(), QByteArray(5, '\0'));
}

// FD frames go out as Qt's FD frames with their flags and whole payload,
// and come back as they went.
TEST(SentFrame, FdKeepsItsFlagsAndLength) {
    const struct {
        std::uint32_t id;
        std::uint32_t flags;
        std::uint32_t dlc;
    } cases[] = {
        {0x1FFFFFFF, canMSG_EXT | canFDMSG_FDF | canFDMSG_BRS | canFDMSG_ESI, 64},
        {0x123, canMSG_STD | canFDMSG_FDF, 12},
        {0x264, canMSG_STD | canFDMSG_FDF | canFDMSG_BRS, 8},
        {0x7FF, canMSG_STD | canFDMSG_FDF | canFDMSG_ESI, 0},
        {0x18FEF100, canMSG_EXT | canFDMSG_FDF, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dlc);
        CanFrame sent;
        sent.id = c.id;
        sent.flags = c.flags;
        sent.dlc = c.dlc;
        // The bytes run from 0xF0 down to 0xB1 at most and are never zero, so they cannot be
        // mistaken for padding.
        for (std::uint32_t i = 0; i < c.dlc; ++i) sent.data[i] = static_cast<std::uint8_t>(0xF0 - i);
        const QCanBusFrame q = ToQCanBusFrame(sent);
        // Qt's own check must accept the frame too, which for FD includes the length.
        EXPECT_TRUE(q.isValid());
        EXPECT_EQ(q.frameType(), QCanBusFrame::DataFrame);
        EXPECT_TRUE(q.hasFlexibleDataRateFormat());
        EXPECT_EQ(q.hasBitrateSwitch(), (c.flags & canFDMSG_BRS) != 0);
        EXPECT_EQ(q.hasErrorStateIndicator(), (c.flags & canFDMSG_ESI) != 0);
        EXPECT_EQ(q.hasExtendedFrameFormat(), (c.flags & canMSG_EXT) != 0);
        EXPECT_EQ(q.payload(), QByteArray(reinterpret_cast<const char*>(sent.data), static_cast<qsizetype>(c.dlc)));
        CanFrame back;
        // The way back must restore the exact flags, with no bit lost or added. The time of 1 is
        // only a filler here.
        ASSERT_TRUE(ToCanFrame(q, 1, back));
        EXPECT_EQ(back.id, c.id);
        EXPECT_EQ(back.flags, c.flags);
        EXPECT_EQ(back.dlc, c.dlc);
    }
    // The flags keep their default, so a length of 8 must not by itself turn the frame into FD.
    CanFrame classic;
    classic.id = 0x100;
    classic.dlc = 8;
    EXPECT_FALSE(ToQCanBusFrame(classic).hasFlexibleDataRateFormat()) << "a classic frame of 8 bytes stays classic";
}

}  // namespace
