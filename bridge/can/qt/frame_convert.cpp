#include "can/qt/frame_convert.h"

#include <QByteArray>

#include <cstring>

bool ToCanFrame(const QCanBusFrame& frame, std::int64_t timeUs, CanFrame& out) {
    const QByteArray payload = frame.payload();
    if (payload.size() > 8) return false;
    CanFrame entry;
    entry.timeUs = timeUs;
    switch (frame.frameType()) {
    case QCanBusFrame::DataFrame:
        entry.id = frame.frameId();
        entry.flags = frame.hasExtendedFrameFormat() ? canMSG_EXT : canMSG_STD;
        entry.dlc = static_cast<std::uint32_t>(payload.size());
        std::memcpy(entry.data, payload.constData(), static_cast<std::size_t>(payload.size()));
        break;
    case QCanBusFrame::RemoteRequestFrame:
        entry.id = frame.frameId();
        entry.flags = canMSG_RTR | (frame.hasExtendedFrameFormat() ? canMSG_EXT : canMSG_STD);
        entry.dlc = static_cast<std::uint32_t>(payload.size());
        break;
    case QCanBusFrame::ErrorFrame:
        entry.id = ErrorFrameId(static_cast<std::uint32_t>(frame.error().toInt()));
        entry.flags = canMSG_ERROR_FRAME;
        entry.dlc = static_cast<std::uint32_t>(payload.size());
        std::memcpy(entry.data, payload.constData(), static_cast<std::size_t>(payload.size()));
        break;
    default:
        return false;
    }
    out = entry;
    return true;
}

QCanBusFrame ToQCanBusFrame(const CanFrame& frame) {
    const bool remote = (frame.flags & canMSG_RTR) != 0;
    // A remote frame carries no data; its length is the one it asks for.
    const QByteArray payload = remote ? QByteArray(static_cast<qsizetype>(frame.dlc), '\0')
                                      : QByteArray(reinterpret_cast<const char*>(frame.data),
                                                   static_cast<qsizetype>(frame.dlc));
    QCanBusFrame out(remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    out.setFrameId(static_cast<QCanBusFrame::FrameId>(frame.id));
    out.setExtendedFrameFormat((frame.flags & canMSG_EXT) != 0);
    out.setPayload(payload);
    return out;
}
