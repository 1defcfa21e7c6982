// The layout of car-path.png: one scale on both axes, every path inside,
// no empty band beside the paths unless the picture's bounds force one, and
// arrows that point the way the car went.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "path_view.h"

namespace {

using Paths = std::map<std::string, std::vector<VehicleState>>;

std::vector<VehicleState> Line(double x0, double y0, double x1, double y1, int n = 50) {
    std::vector<VehicleState> points;
    for (int i = 0; i <= n; ++i) points.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, 0, 0});
    return points;
}

// Anticlockwise round a circle, starting east of its centre.
std::vector<VehicleState> Circle(double cx, double cy, double r) {
    std::vector<VehicleState> points;
    for (int i = 0; i <= 360; ++i) {
        const double a = i * std::numbers::pi / 180;
        points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0, 0});
    }
    return points;
}

struct FitCase {
    const char* name;
    Paths paths;
    bool heightAtABound;  // the paths' shape is beyond what the picture's height allows
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class PathViewFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PathViewFit, OneScaleEveryPointInsideAndNoEmptyBand) {
    const FitCase& c = GetParam();
    const PathView v = FitPathView(c.paths);
    const double xScale = (v.xMax - v.xMin) / (v.right - v.left), yScale = (v.yMax - v.yMin) / (v.top - v.bottom);
    ASSERT_GT(xScale, 0);
    EXPECT_NEAR(xScale / yScale, 1.0, 1e-9) << "a metre east is as long as a metre north";
    EXPECT_EQ(v.width - v.right + v.left, v.width - kPathPlotWidth);
    EXPECT_GE(v.top - v.bottom, kPathPlotMinHeight);
    EXPECT_LE(v.top - v.bottom, kPathPlotMaxHeight);

    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const auto& [name, points] : c.paths)
        for (const VehicleState& p : points) {
            EXPECT_TRUE(p.x > v.xMin && p.x < v.xMax && p.y > v.yMin && p.y < v.yMax) << p.x << " " << p.y;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    // Beyond the paths, each side shows no more than the padding (5 % of
    // the larger extent, and half a pixel of rounding): on both axes, or on
    // one where the picture's height is at a bound.
    const double pad = 0.05 * std::max(x1 - x0, y1 - y0) + xScale;
    const double xBand = std::max(x0 - v.xMin, v.xMax - x1), yBand = std::max(y0 - v.yMin, v.yMax - y1);
    EXPECT_LE(std::min(xBand, yBand), std::max(pad, 10.0)) << xBand << " " << yBand;
    if (!c.heightAtABound) {
        EXPECT_LE(std::max(xBand, yBand), std::max(pad, 10.0)) << xBand << " " << yBand;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PathViewFit,
    ::testing::Values(FitCase{"Round", {{"A", Circle(-25, 0, 25)}}, false},
                      FitCase{"WiderThanHigh", {{"A", Circle(0, 0, 20)}, {"B", Line(10, 0, 60, 0)}}, false},
                      FitCase{"FarFromTheOrigin", {{"A", Line(5000, -3000, 5100, -2950)}}, false},
                      FitCase{"StraightEast", {{"A", Line(0, 0, 300, 0)}}, true},
                      FitCase{"StraightNorth", {{"A", Line(0, 0, 0, 300)}}, true},
                      FitCase{"LongAndThin", {{"A", Line(0, 0, 1000, 40)}}, true}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(PathView, ACarThatStoodStillOrNoCarAtAllStillGetsAnArea) {
    for (const Paths& paths : {Paths{{"A", {VehicleState{7, 8, 0, 0}, VehicleState{7, 8, 0, 0}}}}, Paths{}, Paths{{"A", {}}}}) {
        const PathView v = FitPathView(paths);
        EXPECT_GT(v.xMax - v.xMin, 1);
        EXPECT_NEAR((v.xMax - v.xMin) / (v.right - v.left), (v.yMax - v.yMin) / (v.top - v.bottom), 1e-12);
        EXPECT_TRUE(std::isfinite(v.xMin) && std::isfinite(v.yMax));
    }
    EXPECT_TRUE(DirectionArrows({VehicleState{7, 8, 0, 0}, VehicleState{7, 8, 0, 0}}, 5, 1).empty());
    EXPECT_TRUE(DirectionArrows({}, 5, 1).empty());
}

TEST(PathView, ArrowsAreSpreadAlongThePathAndPointTheWayTheCarWent) {
    // Round anticlockwise: each arrow is a tangent, turned left of the radius.
    const auto arrows = DirectionArrows(Circle(0, 0, 10), 8, 2);
    ASSERT_EQ(arrows.size(), 8u);
    for (std::size_t k = 0; k < arrows.size(); ++k) {
        const PathArrow& a = arrows[k];
        const double mx = a.x + a.dx / 2, my = a.y + a.dy / 2;  // its middle is on the path
        EXPECT_NEAR(std::hypot(mx, my), 10, 0.05);
        EXPECT_NEAR(std::hypot(a.dx, a.dy), 2, 1e-9);
        EXPECT_GT(mx * a.dy - my * a.dx, 0) << "anticlockwise";
        EXPECT_NEAR(std::atan2(my, mx), std::remainder(2 * std::numbers::pi * (k + 1) / 9, 2 * std::numbers::pi), 0.01);
    }

    // West, having stood still first: points repeat, arrows stay finite.
    std::vector<VehicleState> west(10, VehicleState{50, 5, 0, 0});
    for (const VehicleState& p : Line(50, 5, 0, 5)) west.push_back(p);
    const auto back = DirectionArrows(west, 4, 1);
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t k = 0; k < back.size(); ++k) {
        EXPECT_NEAR(back[k].dx, -1, 1e-9);
        EXPECT_NEAR(back[k].dy, 0, 1e-9);
        EXPECT_NEAR(back[k].x + back[k].dx / 2, 50 - 10.0 * (k + 1), 1e-9);
    }
}

}  // namespace
