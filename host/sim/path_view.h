// How the cars' paths are laid out in the picture: one scale for both axes
// (a metre east is as long as a metre north), the picture's height chosen so
// that the paths fill the plot area with no empty band beside them, and
// arrows along each path in the direction of travel.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vehicle_model.h"

struct PathView {
    int width = 0, height = 0;  // the picture, pixels
    // The plot area inside it, pixels from the left and from the bottom.
    int left = 0, right = 0, bottom = 0, top = 0;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // metres shown
};

// The plot area is kPathPlotWidth pixels wide and between kPathPlotMinHeight
// and kPathPlotMaxHeight high; a path longer and thinner than that gets room
// beyond its ends on its narrow axis, the scale staying one.
inline constexpr int kPathPlotWidth = 860;
inline constexpr int kPathPlotMinHeight = 320;
inline constexpr int kPathPlotMaxHeight = 1100;

PathView FitPathView(const std::map<std::string, std::vector<VehicleState>>& paths);

struct PathArrow {
    double x = 0, y = 0;    // where it starts
    double dx = 0, dy = 0;  // to where it points, metres
};

// `count` arrows of `length` metres, spread evenly along the path (by the
// distance driven) and pointing the way the car went there; none for a car
// that did not move.
std::vector<PathArrow> DirectionArrows(const std::vector<VehicleState>& path, int count, double length);
