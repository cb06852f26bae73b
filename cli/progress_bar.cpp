// The text of the progress line.
#include "cli/progress_bar.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int BAR_WIDTH = 30;
constexpr double BYTES_PER_MIB = 1048576.0;

std::string FormatDuration(double dSeconds) {
    const long long llSeconds = std::llround(dSeconds);
    char sz[32];
    if (llSeconds >= 3600) {
        std::snprintf(sz, sizeof sz, "%lld:%02lld:%02lld", llSeconds / 3600, llSeconds / 60 % 60,
                      llSeconds % 60);
    } else {
        std::snprintf(sz, sizeof sz, "%lld:%02lld", llSeconds / 60, llSeconds % 60);
    }
    return sz;
}

}  // namespace

std::string FormatProgressLine(double dPercent, int64_t llTotalBytes, double dElapsedSeconds) {
    if (!(dPercent >= 0.0)) {
        dPercent = 0.0;
    }
    if (dPercent > 100.0) {
        dPercent = 100.0;
    }
    const int nFilled = static_cast<int>(dPercent * BAR_WIDTH / 100.0);
    std::string strLine = "[";
    strLine.append(static_cast<size_t>(nFilled), '#');
    strLine.append(static_cast<size_t>(BAR_WIDTH - nFilled), '.');
    strLine += "]";

    char sz[96];
    const double dDone = static_cast<double>(llTotalBytes) * dPercent / 100.0;
    if (dElapsedSeconds > 0.0 && dDone > 0.0) {
        const double dRate = dDone / dElapsedSeconds;
        const double dLeft = (static_cast<double>(llTotalBytes) - dDone) / dRate;
        std::snprintf(sz, sizeof sz, " %5.1f%%  %.1f MiB/s  %s left", dPercent,
                      dRate / BYTES_PER_MIB, FormatDuration(dLeft).c_str());
    } else {
        std::snprintf(sz, sizeof sz, " %5.1f%%  -- MiB/s  -- left", dPercent);
    }
    strLine += sz;
    return strLine;
}
