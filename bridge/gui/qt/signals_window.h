// The "Signals…" window: scrolling traces of steering, throttle and brake
// as decoded and of the three values in the shared record, over the last
// 10 to 60 s (the user picks the span), drawn by a small painter of ours.
//
// It reads the dialog's SignalTraces on the UI thread and nothing else: the
// reader does not know it is open. While it is shown and can be seen it
// repaints at most 20 times a second, and only when a row came or the plot
// has scrolled by a pixel; minimised, unmapped or hidden it does nothing.
// Nothing is allocated per row: the polyline's points are reserved once.
#pragma once

#include <QBasicTimer>
#include <QPolygon>
#include <QStaticText>
#include <QWidget>
#include <cstdint>

#include "app/signal_traces.h"

class QComboBox;

class SignalsWindow final : public QWidget {
public:
    SignalsWindow(const SignalTraces& traces, QWidget* parent);

    int SpanSeconds() const { return spanS_; }
    void SetSpanSeconds(int seconds);
    // Whether it can be seen now (shown, not minimised, exposed).
    bool Seen() const;

    // What paints did (for the tests): how many, and the rows the last one drew over all traces.
    std::uint64_t Paints() const { return paints_; }
    std::size_t LastPaintRows() const { return lastRows_; }

    static constexpr int kRepaintMs = 50;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const SignalTraces& traces_;
    QComboBox* spanBox_;
    int spanS_ = 30;
    QBasicTimer tick_;
    QPolygon line_;
    QStaticText names_[kTraceCount];  // laid out once
    std::uint64_t paintedDropped_ = 0;
    std::uint64_t paintedAdded_ = ~std::uint64_t{0};  // traces_.Added() at the last paint
    std::int64_t paintedUs_ = 0;
    std::uint64_t paints_ = 0;
    std::size_t lastRows_ = 0;
};
