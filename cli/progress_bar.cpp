// The texts of the progress line.
#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int BAR_WIDTH = 30;      // the bar's inner width when the terminal has room
constexpr int BAR_MIN_WIDTH = 10;  // narrower than this it says nothing; it goes instead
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

std::string FormatRate(double dBytes, double dSeconds) {
    if (!(dSeconds > 0.0) || !(dBytes > 0.0)) {
        return "-- MiB/s";
    }
    char sz[48];
    std::snprintf(sz, sizeof sz, "%.1f MiB/s", dBytes / dSeconds / BYTES_PER_MIB);
    return sz;
}

std::string Bar(double dPercent, int nWidth) {
    const int nFilled = std::min(nWidth, static_cast<int>(dPercent * nWidth / 100.0));
    std::string strBar = "[";
    strBar.append(static_cast<size_t>(nFilled), '#');
    strBar.append(static_cast<size_t>(nWidth - nFilled), '.');
    strBar += "]";
    return strBar;
}

// The first of the candidates that fits, else the last one cut to fit.
std::string Fit(std::initializer_list<std::string> candidates, int nColumns) {
    const size_t nRoom = static_cast<size_t>(std::max(nColumns - 1, 0));
    std::string strLast;
    for (const std::string& s : candidates) {
        if (s.size() <= nRoom) {
            return s;
        }
        strLast = s;
    }
    return strLast.substr(0, nRoom);
}

}  // namespace

std::string FormatByteSize(int64_t llBytes) {
    static const char* const s_apszUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    char sz[48];
    if (llBytes < 1024) {
        std::snprintf(sz, sizeof sz, "%lld B", static_cast<long long>(llBytes));
        return sz;
    }
    double dValue = static_cast<double>(llBytes) / 1024.0;
    size_t nUnit = 0;
    while (dValue >= 1024.0 && nUnit + 1 < sizeof s_apszUnits / sizeof s_apszUnits[0]) {
        dValue /= 1024.0;
        ++nUnit;
    }
    std::snprintf(sz, sizeof sz, "%.1f %s", dValue, s_apszUnits[nUnit]);
    return sz;
}

std::string FormatProgressLine(double dPercent, int64_t llTotalBytes, double dElapsedSeconds,
                               int nColumns) {
    if (!(dPercent >= 0.0)) {
        dPercent = 0.0;
    }
    dPercent = std::min(dPercent, 100.0);
    const double dDone = static_cast<double>(llTotalBytes) * dPercent / 100.0;
    char szPercent[16];
    std::snprintf(szPercent, sizeof szPercent, "%5.1f%%", dPercent);
    const std::string strRate = FormatRate(dDone, dElapsedSeconds);
    std::string strLeft = "-- left";
    if (dElapsedSeconds > 0.0 && dDone > 0.0) {
        const double dLeft = (static_cast<double>(llTotalBytes) - dDone) * dElapsedSeconds / dDone;
        strLeft = FormatDuration(dLeft) + " left";
    }
    const std::string strFull = std::string(" ") + szPercent + "  " + strRate + "  " + strLeft;
    const std::string strShort = std::string(" ") + szPercent + "  " + strRate;
    // The widest bar that leaves room for the figures.
    const int nBarRoom = nColumns - 1 - 2 - static_cast<int>(strFull.size());
    const int nBar = std::min(BAR_WIDTH, nBarRoom);
    const int nShortBar = std::min(BAR_WIDTH, nColumns - 1 - 2 - static_cast<int>(strShort.size()));
    return Fit({Bar(dPercent, std::max(nBar, BAR_MIN_WIDTH)) + strFull,
                Bar(dPercent, std::max(nShortBar, BAR_MIN_WIDTH)) + strShort, strShort.substr(1),
                std::string(szPercent)},
               nColumns);
}

std::string FormatStreamProgressLine(int64_t llBytes, double dElapsedSeconds, int nColumns) {
    const std::string strSize = FormatByteSize(llBytes);
    return Fit(
        {strSize + "  " + FormatRate(static_cast<double>(llBytes), dElapsedSeconds), strSize},
        nColumns);
}

std::string FormatProgressEnd(int64_t llBytes, double dElapsedSeconds, int nColumns) {
    const std::string strSize = FormatByteSize(llBytes);
    const std::string strTime = FormatDuration(dElapsedSeconds);
    return Fit({strSize + " in " + strTime + ", " +
                    FormatRate(static_cast<double>(llBytes), dElapsedSeconds),
                strSize + " in " + strTime, strSize},
               nColumns);
}
