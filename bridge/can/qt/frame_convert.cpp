/*
 * Translates CAN frames between Qt's form and the CAN layer's by copying identifier, flags and
 * payload, with no state kept between calls. Receiving can refuse: a frame with a bad length or an
 * unhandled type yields false. Sending has no such answer, so an overlong length is cut to the
 * format's limit instead.
 */
#include "can/qt/frame_convert.h"

#include <QByteArray>

#include <cstring>

bool ToCanFrame(const QCanBusFrame& frame, std::int64_t timeUs, CanFrame& out) {
    const QByteArray payload = frame.payload();
    const bool fd = frame.hasFlexibleDataRateFormat();
    const auto length = static_cast<std::uint32_t>(payload.size());
    // An FD payload of 9 bytes is refused, since FD lengths step from 8 to 12; a classic one is
    // refused from 9 bytes up.
    if (fd ? !FdLengthValid(length) : length > kClassicMaxData) return false;
    CanFrame entry;
    entry.timeUs = timeUs;
    const std::uint32_t format = frame.hasExtendedFrameFormat() ? canMSG_EXT : canMSG_STD;
    switch (frame.frameType()) {
    case QCanBusFrame::DataFrame:
        entry.id = frame.frameId();
        entry.flags = format;
        if (fd)
            entry.flags |= canFDMSG_FDF | (frame.hasBitrateSwitch() ? canFDMSG_BRS : 0u) |
                           (frame.hasErrorStateIndicator() ? canFDMSG_ESI : 0u);
        entry.dlc = length;
        std::memcpy(entry.data, payload.constData(), length);
        break;
    case QCanBusFrame::RemoteRequestFrame:
        if (fd) return false;  // FD has no remote frames
        entry.id = frame.frameId();
        entry.flags = canMSG_RTR | format;
        entry.dlc = length;
        break;
    case QCanBusFrame::ErrorFrame:
        // The check above lets an FD-format frame through with up to 64 bytes, but an error frame
        // must fit in 8.
        if (length > kClassicMaxData) return false;
        entry.id = ErrorFrameId(static_cast<std::uint32_t>(frame.error().toInt()));
        entry.flags = canMSG_ERROR_FRAME;
        entry.dlc = length;
        std::memcpy(entry.data, payload.constData(), length);
        break;
    default:
        return false;
    }
    // Assigned only on success, so a refused frame leaves the caller's out as it was.
    out = entry;
    return true;
}

QCanBusFrame ToQCanBusFrame(const CanFrame& frame) {
    const bool remote = (frame.flags & canMSG_RTR) != 0;
    const bool fd = IsFdFrame(frame);
    const std::uint32_t limit = fd ? kFdMaxData : kClassicMaxData;
    // A dlc of 12 becomes 8 for a classic frame and stays 12 for an FD one.
    const auto length = static_cast<qsizetype>(frame.dlc < limit ? frame.dlc : limit);
    // A remote frame carries no data; its length is the one it asks for.
    const QByteArray payload = remote ? QByteArray(length, '\0')
                                      : QByteArray(reinterpret_cast<const char*>(frame.data), length);
    QCanBusFrame out(remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    out.setFrameId(static_cast<QCanBusFrame::FrameId>(frame.id));
    out.setExtendedFrameFormat((frame.flags & canMSG_EXT) != 0);
    out.setPayload(payload);
    if (fd) {
        out.setFlexibleDataRateFormat(true);
        out.setBitrateSwitch((frame.flags & canFDMSG_BRS) != 0);
        out.setErrorStateIndicator((frame.flags & canFDMSG_ESI) != 0);
    }
    return out;
}
