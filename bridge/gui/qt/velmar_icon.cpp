// Velmar's icon, drawn in code so that the build needs no image files: a
// steering wheel in white on a rounded dark-blue square, with a small
// amber signal trace under the hub for the CAN bus it reads.
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/qt/qt_dialog_window.h"

namespace {

QPixmap Draw(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x8C));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

    const QPointF c(s / 2, s / 2);
    const qreal r = s * 0.36;
    QPen rim(Qt::white, s * 0.09);
    p.setPen(rim);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    QPen spoke(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap);
    p.setPen(spoke);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    p.drawLine(c, QPointF(c.x(), c.y() + r));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, s * 0.1, s * 0.1);

    if (size >= 32) {
        QPainterPath trace;
        const qreal y0 = s * 0.2, step = s * 0.075, left = s * 0.32;
        trace.moveTo(left, y0);
        for (int i = 0; i < 5; ++i) {
            trace.lineTo(left + step * (i + 0.0), (i % 2) ? y0 - s * 0.05 : y0);
            trace.lineTo(left + step * (i + 1.0), (i % 2) ? y0 - s * 0.05 : y0);
        }
        p.setPen(QPen(QColor(0xFF, 0xB3, 0x00), s * 0.04));
        p.setBrush(Qt::NoBrush);
        p.drawPath(trace);
    }
    return pm;
}

}  // namespace

QIcon VelmarIcon() {
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 32, 48}) i.addPixmap(Draw(size));
        return i;
    }();
    return icon;
}
