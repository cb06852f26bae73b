// The one-line progress display of yvlconv, fitted to the terminal's width.
#pragma once

#include <cstdint>
#include <string>

// "[##########..........]  50.0%  123.4 MiB/s  0:12 left": the bar, the worker's percentage,
// the rate over the elapsed time and the time the rest takes at that rate ("--" until a rate can
// be measured). At most nColumns - 1 characters, so that the cursor behind it never wraps: the
// bar narrows first, then the time left goes, then the bar.
std::string FormatProgressLine(double dPercent, int64_t llTotalBytes, double dElapsedSeconds,
                               int nColumns);
// Without a known size: "12.0 MiB  45.6 MiB/s".
std::string FormatStreamProgressLine(int64_t llBytes, double dElapsedSeconds, int nColumns);
// The line that replaces the bar at the end: "1.0 GiB in 0:04, 250.1 MiB/s".
std::string FormatProgressEnd(int64_t llBytes, double dElapsedSeconds, int nColumns);
// "512 B", "12.0 KiB", "3.5 MiB", "1.2 GiB".
std::string FormatByteSize(int64_t llBytes);
