#include "path_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kLeftMargin = 80, kRightMargin = 30, kBottomMargin = 60, kTopMargin = 80;
constexpr double kPadding = 0.05;       // of the larger extent, on each side
constexpr double kSmallestExtent = 20;  // metres shown around a car that stood still

}  // namespace

PathView FitPathView(const std::map<std::string, std::vector<VehicleState>>& paths) {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const auto& [name, points] : paths)
        for (const VehicleState& p : points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    if (!(x0 <= x1)) x0 = x1 = y0 = y1 = 0;  // no point at all
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double pad = kPadding * std::max(x1 - x0, y1 - y0);
    double w = x1 - x0 + 2 * pad, h = y1 - y0 + 2 * pad;
    if (std::max(w, h) < kSmallestExtent) w = h = kSmallestExtent;

    // The plot area's height follows the paths' shape within its bounds;
    // beyond them, the narrow axis shows more than the paths.
    int plotHeight = kPathPlotMaxHeight;
    if (w > 0 && h / w * kPathPlotWidth < kPathPlotMaxHeight)
        plotHeight = std::max(kPathPlotMinHeight, static_cast<int>(std::lround(h / w * kPathPlotWidth)));
    const double scale = plotHeight == kPathPlotMaxHeight ? h / plotHeight : w / kPathPlotWidth;  // metres a pixel
    w = kPathPlotWidth * scale;
    h = plotHeight * scale;

    PathView v;
    v.left = kLeftMargin;
    v.right = kLeftMargin + kPathPlotWidth;
    v.bottom = kBottomMargin;
    v.top = kBottomMargin + plotHeight;
    v.width = v.right + kRightMargin;
    v.height = v.top + kTopMargin;
    v.xMin = cx - w / 2, v.xMax = cx + w / 2;
    v.yMin = cy - h / 2, v.yMax = cy + h / 2;
    return v;
}

std::vector<PathArrow> DirectionArrows(const std::vector<VehicleState>& path, int count, double length) {
    std::vector<double> along(path.size(), 0.0);  // distance driven up to each point
    for (std::size_t i = 1; i < path.size(); ++i)
        along[i] = along[i - 1] + std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    std::vector<PathArrow> arrows;
    if (path.size() < 2 || !(along.back() > 0) || count <= 0) return arrows;
    std::size_t i = 1;
    for (int k = 1; k <= count; ++k) {
        const double at = along.back() * k / (count + 1);
        while (i + 1 < path.size() && along[i] < at) ++i;
        // The segment that holds `at`, one that has a length.
        std::size_t j = i;
        while (j > 1 && along[j] == along[j - 1]) --j;
        const double seg = along[j] - along[j - 1];
        if (!(seg > 0)) continue;
        const double ux = (path[j].x - path[j - 1].x) / seg, uy = (path[j].y - path[j - 1].y) / seg;
        const double f = std::clamp((at - along[j - 1]) / seg, 0.0, 1.0);
        const double x = path[j - 1].x + f * (path[j].x - path[j - 1].x);
        const double y = path[j - 1].y + f * (path[j].y - path[j - 1].y);
        arrows.push_back({x - ux * length / 2, y - uy * length / 2, ux * length, uy * length});
    }
    return arrows;
}
