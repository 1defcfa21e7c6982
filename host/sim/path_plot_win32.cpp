// The Windows build draws no pictures: gnuplot is run as a POSIX child
// (path_plot_posix.cpp). --png fails with a message that says so.
#include "path_plot.h"

HostStatus DrawPathsPng(const std::map<std::string, std::vector<VehicleState>>& /*paths*/,
                        const std::string& /*pngPath*/) {
    return HostStatus::Fail("cannot run gnuplot: the Windows build of sim-host draws no pictures");
}
