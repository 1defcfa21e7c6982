// Draws the cars' paths into a PNG with gnuplot (package gnuplot-nox): one
// scale on both axes with the picture fitted to the paths (path_view.h), a
// line per car with arrows the way it went, its start and end marked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simulator.h"

HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& paths, const std::string& pngPath);
