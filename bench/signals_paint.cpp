// What the Signals window costs the UI thread at 20 updates a second: our
// painter (gui/qt/signals_window.h) beside the same six traces in Qt Charts
// (six QChartViews of one QLineSeries each, steps as in ours, the series
// replaced at each update), where Qt Charts was found at configure time.
//
//   signals_paint            60 s and 10 s spans, 200 updates each
//
// Offscreen platform (software raster, as on Xvfb), 720 x 520 px. The
// traces hold 60 s of rows at 20 a second, every row changing all six
// values; each update adds a row and paints at once (repaint). The figure
// is the UI thread's CPU time per update, and per second at 20 updates.
#include <time.h>

#include <QApplication>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "app/signal_traces.h"
#include "gui/qt/signals_window.h"

#ifdef VELMAR_HAVE_QT_CHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

namespace {

constexpr int kUpdates = 200;

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

TraceValues Values(int k) {
    TraceValues v{};
    for (std::size_t i = 0; i < kTraceCount; ++i) v[i] = static_cast<float>(std::sin(k * 0.05 + i) * 100.0);
    return v;
}

void Fill(SignalTraces& traces, int& k) {
    const std::int64_t now = NowUs();
    for (; k < SignalTraces::kMaxSpanS * 20; ++k)
        traces.Add(now - std::int64_t{SignalTraces::kMaxSpanS} * 1000000 + std::int64_t{k} * 50000, Values(k));
}

double PerUpdateUs(SignalTraces& traces, int& k, const std::function<void()>& update) {
    for (int i = 0; i < 10; ++i) update();  // warm
    const double before = ThreadCpuUs();
    for (int i = 0; i < kUpdates; ++i) {
        traces.Add(NowUs(), Values(k++));
        update();
    }
    return (ThreadCpuUs() - before) / kUpdates;
}

#ifdef VELMAR_HAVE_QT_CHARTS
class ChartsTraces final : public QWidget {
public:
    ChartsTraces(const SignalTraces& traces, int spanS) : traces_(traces), spanS_(spanS) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (std::size_t k = 0; k < kTraceCount; ++k) {
            auto* chart = new QChart;
            chart->legend()->hide();
            chart->setAnimationOptions(QChart::NoAnimation);
            chart->setMargins(QMargins(2, 2, 2, 2));
            series_[k] = new QLineSeries;
            chart->addSeries(series_[k]);
            x_[k] = new QValueAxis;
            y_[k] = new QValueAxis;
            chart->addAxis(x_[k], Qt::AlignBottom);
            chart->addAxis(y_[k], Qt::AlignLeft);
            series_[k]->attachAxis(x_[k]);
            series_[k]->attachAxis(y_[k]);
            x_[k]->setLabelsVisible(false);
            chart->setTitle(QString::fromUtf8(kTraceNames[k].label));
            auto* view = new QChartView(chart, this);
            layout->addWidget(view);
        }
        resize(720, 520);
    }
    void Update() {
        const std::int64_t now = NowUs(), from = now - std::int64_t{spanS_} * 1000000;
        const std::size_t first = traces_.FirstFrom(from);
        for (std::size_t k = 0; k < kTraceCount; ++k) {
            points_.clear();
            float lo = INFINITY, hi = -INFINITY;
            for (std::size_t i = first; i < traces_.Size(); ++i) {
                const TraceRow& row = traces_.At(i);
                const double t = static_cast<double>(std::max(row.us, from) - from) / 1e6;
                const float v = row.values[k];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (!points_.isEmpty()) points_.append(QPointF(t, points_.last().y()));
                points_.append(QPointF(t, v));
            }
            if (!points_.isEmpty()) points_.append(QPointF(spanS_, points_.last().y()));
            series_[k]->replace(points_);
            x_[k]->setRange(0, spanS_);
            y_[k]->setRange(lo, hi > lo ? hi : lo + 1);
        }
    }

private:
    const SignalTraces& traces_;
    int spanS_;
    QLineSeries* series_[kTraceCount];
    QValueAxis* x_[kTraceCount];
    QValueAxis* y_[kTraceCount];
    QList<QPointF> points_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Signals window, UI thread CPU per update (%d updates), and per second at 20 updates\n", kUpdates);
    std::printf("%-34s %6s %12s %10s\n", "painter", "span", "us/update", "ms/s");
    for (int span : {60, 10}) {
        SignalTraces traces;
        int k = 0;
        Fill(traces, k);
        {
            SignalsWindow w(traces, nullptr);
            w.SetSpanSeconds(span);
            w.show();
            QApplication::processEvents();
            const double us = PerUpdateUs(traces, k, [&] { w.repaint(); });
            std::printf("%-34s %4d s %12.1f %10.2f\n", "ours (QPainter polyline)", span, us, us * 20 / 1000);
        }
#ifdef VELMAR_HAVE_QT_CHARTS
        {
            ChartsTraces charts(traces, span);
            charts.show();
            QApplication::processEvents();
            const double us = PerUpdateUs(traces, k, [&] {
                charts.Update();
                QApplication::processEvents();  // the scene's changes
                charts.repaint();
            });
            std::printf("%-34s %4d s %12.1f %10.2f\n", "Qt Charts (6 QChartView)", span, us, us * 20 / 1000);
        }
#else
        std::printf("%-34s %4d s  not built (no Qt6 Charts at configure time)\n", "Qt Charts", span);
#endif
    }
    return 0;
}
