/*
 * Draws one strip per trace, straight from the rows of SignalTraces, with a timer that runs
 * between show and hide. Each tick compares the traces and the clock with what paintEvent noted
 * last time and asks for a repaint only if the picture would differ. The span box drives the span:
 * its index change sets spanS_ and repaints, also when SetSpanSeconds moves it. Row times are
 * measured against NowUs, so rows must carry microseconds of the same steady clock.
 */
#include "gui/qt/signals_window.h"

#include <QComboBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kSpans[] = {10, 20, 30, 60};
constexpr int kTop = 34;      // the span box's row
constexpr int kLabelW = 120;  // names and scales at the left of each strip
constexpr int kMargin = 6;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Four significant digits: 0.123456 reads 0.1235, and 123456 reads 1.235e+05.
QString Figure(float v) { return QString::number(static_cast<double>(v), 'g', 4); }

}  // namespace

SignalsWindow::SignalsWindow(const SignalTraces& traces, QWidget* parent)
    : QWidget(parent, Qt::Window), traces_(traces), spanBox_(new QComboBox(this)) {
    setWindowTitle(QStringLiteral("Velmar signals"));
    // Qt no longer clears the background before a paint, so paintEvent must fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(720, 520);
    auto* label = new QLabel(QStringLiteral("Last"), this);
    for (int s : kSpans) spanBox_->addItem(QStringLiteral("%1 s").arg(s), s);
    // Index 2 is 30 s, which must match the initial spanS_: the handler is connected only below,
    // so this selection does not reach it.
    spanBox_->setCurrentIndex(2);
    label->setGeometry(kMargin, kMargin, 40, 22);
    spanBox_->setGeometry(kMargin + 44, kMargin, 80, 22);
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int i) {
        spanS_ = spanBox_->itemData(i).toInt();
        update();
    });
    for (std::size_t k = 0; k < kTraceCount; ++k) {
        QString name = QString::fromUtf8(kTraceNames[k].label);
        if (*kTraceNames[k].unit != '\0') name += QStringLiteral(" (%1)").arg(QString::fromUtf8(kTraceNames[k].unit));
        names_[k].setText(name);
        names_[k].setTextFormat(Qt::PlainText);
    }
    // Each trace draws at most two points a row and three more.
    line_.reserve(static_cast<qsizetype>(traces_.Capacity() * 2 + 4));
}

// The clamped value must be one the box offers; another, such as 25, is not found and leaves the
// span as it is.
void SignalsWindow::SetSpanSeconds(int seconds) {
    const int i = spanBox_->findData(std::clamp(seconds, SignalTraces::kMinSpanS, SignalTraces::kMaxSpanS));
    if (i >= 0) spanBox_->setCurrentIndex(i);
}

bool SignalsWindow::Seen() const {
    const QWindow* w = windowHandle();
    return isVisible() && !isMinimized() && w != nullptr && w->isExposed();
}

void SignalsWindow::showEvent(QShowEvent* event) {
    tick_.start(kRepaintMs, this);
    QWidget::showEvent(event);
}

void SignalsWindow::hideEvent(QHideEvent* event) {
    tick_.stop();
    QWidget::hideEvent(event);
}

void SignalsWindow::timerEvent(QTimerEvent* event) {
    if (event->timerId() != tick_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The tick keeps running while the window is minimised or covered by unmapping, so drawing
    // resumes by itself at the first tick after it is seen again.
    if (!Seen()) return;
    // A new row, or a pixel's worth of scrolling since the last paint.
    const std::int64_t plotW = std::max(1, width() - kLabelW - 2 * kMargin);
    // A window 720 wide has a plot of 720 - 120 - 12 = 588 pixels; at 30 s one pixel is 30000000 /
    // 588 = 51020 us, so without new rows it repaints about every 51 ms at the earliest.
    const std::int64_t usPerPixel = std::int64_t{spanS_} * 1000000 / plotW;
    if (traces_.Added() == paintedAdded_ && NowUs() - paintedUs_ < usPerPixel) return;
    // The span's row only when what it says changes.
    if (traces_.DroppedInSpan() != paintedDropped_)
        update();
    else
        update(0, kTop, width(), height() - kTop);
}

void SignalsWindow::paintEvent(QPaintEvent*) {
    ++paints_;
    // These notes are what timerEvent compares with, so they are taken on every paint, also one
    // caused by a resize or an exposure.
    paintedAdded_ = traces_.Added();
    const std::int64_t now = NowUs();
    paintedUs_ = now;
    paintedDropped_ = traces_.DroppedInSpan();
    const std::int64_t spanUs = std::int64_t{spanS_} * 1000000;
    const std::int64_t from = now - spanUs;

    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (traces_.DroppedInSpan() > 0)
        p.drawText(QRect(kMargin + 140, kMargin, width() - 150, 22), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("%1 samples dropped (more than 20 a second)").arg(traces_.DroppedInSpan()));

    const QRect plots(kMargin, kTop, width() - 2 * kMargin, height() - kTop - kMargin);
    const int stripH = plots.height() / static_cast<int>(kTraceCount);
    const int x0 = plots.left() + kLabelW;
    const int plotW = std::max(1, plots.width() - kLabelW);
    const std::size_t first = traces_.FirstFrom(from);
    const std::size_t size = traces_.Size();
    lastRows_ = 0;
    const QColor decoded(0x1f, 0x5f, 0xbf), record(0xc0, 0x60, 0x10);

    for (std::size_t k = 0; k < kTraceCount; ++k) {
        const QRect strip(x0, plots.top() + static_cast<int>(k) * stripH + 2, plotW, stripH - 4);
        p.fillRect(strip, Qt::white);
        p.setPen(QColor(0xc8, 0xc8, 0xc8));
        p.drawRect(strip.adjusted(0, 0, -1, -1));
        // The scale: the lowest and highest value shown.
        float lo = INFINITY, hi = -INFINITY;
        // NaN marks a row without a value for this trace. It is skipped here, since the scale must
        // come from real numbers only.
        for (std::size_t i = first; i < size; ++i) {
            const float v = traces_.At(i).values[k];
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        p.setPen(palette().windowText().color());
        const QRect label(plots.left(), strip.top(), kLabelW - 6, strip.height());
        p.drawStaticText(label.left(), label.center().y() - static_cast<int>(names_[k].size().height()) / 2,
                         names_[k]);
        // lo is still above hi when the span holds no row or only NaN; the strip then keeps just
        // its frame and name.
        if (lo > hi) continue;  // nothing to draw
        p.drawText(label, Qt::AlignRight | Qt::AlignTop, Figure(hi));
        p.drawText(label, Qt::AlignRight | Qt::AlignBottom, Figure(lo));
        // A flat trace would give a range of 0 and a division by it; it takes 1 instead, and the
        // 0.5 in y() puts the line at mid-height. Otherwise, in a strip 76 high, lo lies 2 pixels
        // above the bottom row and hi 71 pixels above lo, clear of the frame.
        const double range = hi > lo ? static_cast<double>(hi) - lo : 1.0;
        const auto y = [&](float v) {
            const double middle = hi > lo ? 0.0 : 0.5;
            return strip.bottom() - 2 - ((v - lo) / range + middle) * (strip.height() - 5);
        };
        // With 588 pixels for 30 s, a row 15 s old lands 294 pixels from the left. A row older
        // than the span is pinned to the left edge.
        const auto x = [&](std::int64_t us) {
            return strip.left() + static_cast<double>(std::max(us, from) - from) * plotW / static_cast<double>(spanUs);
        };
        p.setPen(QPen(k < 3 ? decoded : record, 0));  // cosmetic, one pixel: the fast path
        p.setRenderHint(QPainter::Antialiasing, false);
        // A value holds until the next row: steps, to the right edge for the newest.
        // Whole pixels, and a point on the last one is left out: at 60 s
        // two rows or more share a pixel column.
        const auto append = [this](QPoint point) {
            if (line_.isEmpty() || line_.last() != point) line_.append(point);
        };
        line_.clear();
        for (std::size_t i = first; i < size; ++i) {
            const TraceRow& row = traces_.At(i);
            const float v = row.values[k];
            if (std::isnan(v)) {
                // NaN ends the run: the last value is held up to this row's time, the run is
                // drawn, and a gap stays until the next number.
                if (!line_.isEmpty()) append(QPoint(static_cast<int>(x(row.us)), line_.last().y()));
                if (line_.size() > 1) p.drawPolyline(line_.constData(), static_cast<int>(line_.size()));
                line_.clear();
                continue;
            }
            // Counts values drawn, so one row counts once for each trace that has a number in it.
            ++lastRows_;
            const int px = static_cast<int>(x(row.us)), py = static_cast<int>(std::lround(y(v)));
            // First along at the old height, then up or down to the new one: a change from y 10 to
            // y 40 at x 100 appends (100, 10) and (100, 40).
            if (!line_.isEmpty()) append(QPoint(px, line_.last().y()));
            append(QPoint(px, py));
        }
        if (!line_.isEmpty()) append(QPoint(strip.left() + plotW - 1, line_.last().y()));
        if (line_.size() > 1) p.drawPolyline(line_.constData(), static_cast<int>(line_.size()));
    }
}
