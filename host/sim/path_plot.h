// Draws the cars' paths into a PNG with gnuplot (package gnuplot-nox),
// equal scale on both axes, one line per car, a dot where each started.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simulator.h"

HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& pngPath);
