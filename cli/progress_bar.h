// The one-line progress display of yvlconv.
#pragma once

#include <cstdint>
#include <string>

// "[##########..........]  50.0%  123.4 MiB/s  0:12 left": the bar, the worker's percentage,
// the rate over the elapsed time and the time the rest takes at that rate. The rate and the time
// left are shown as "--" until a rate can be measured.
std::string FormatProgressLine(double dPercent, int64_t llTotalBytes, double dElapsedSeconds);
