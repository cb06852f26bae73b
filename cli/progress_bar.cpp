// The texts of the progress line, and its drawing on stderr.
#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/terminal.h"

namespace {

// A report comes every MiB, far more often than anyone reads; the terminal must not slow the
// run down.
constexpr std::chrono::milliseconds BAR_REDRAW_INTERVAL{100};
constexpr int BAR_WIDTH = 30;      // the bar's inner width when the terminal has room
constexpr int BAR_MIN_WIDTH = 10;  // narrower than this it says nothing; it goes instead
constexpr double BYTES_PER_MIB = 1048576.0;

// Rounding comes before the split into units, so the seconds never read 60: 59.6 s becomes 60 and
// gives "1:00", while 3725 s gives "1:02:05".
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
    // The negated comparisons also catch NaN, and a zero time never reaches the division below.
    if (!(dSeconds > 0.0) || !(dBytes > 0.0)) {
        return "-- MiB/s";
    }
    char sz[48];
    std::snprintf(sz, sizeof sz, "%.1f MiB/s", dBytes / dSeconds / BYTES_PER_MIB);
    return sz;
}

std::string Bar(double dPercent, int nWidth) {
    // The cast drops the fraction, so the bar is full only at 100%: at 99.9% a width of 30 gives
    // 29.97 and shows 29 marks. dPercent must not be negative, because the count is cast to
    // size_t; FormatProgressLine clamps it first.
    const int nFilled = std::min(nWidth, static_cast<int>(dPercent * nWidth / 100.0));
    std::string strBar = "[";
    strBar.append(static_cast<size_t>(nFilled), '#');
    strBar.append(static_cast<size_t>(nWidth - nFilled), '.');
    strBar += "]";
    return strBar;
}

// The first of the candidates that fits, else the last one cut to fit.
std::string Fit(std::initializer_list<std::string> candidates, int nColumns) {
    // The max keeps a width of 0 from turning into a huge size_t after the subtraction; the room
    // is then 0 and the result is empty.
    const size_t nRoom = static_cast<size_t>(std::max(nColumns - 1, 0));
    std::string strLast;
    // Callers list the fullest text first, since the first one that fits wins.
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
    // The index bound ends the scaling at TiB, so a larger size never reads past the table.
    // 3670016 bytes start as 3584 KiB and are divided once more to "3.5 MiB".
    while (dValue >= 1024.0 && nUnit + 1 < sizeof s_apszUnits / sizeof s_apszUnits[0]) {
        dValue /= 1024.0;
        ++nUnit;
    }
    std::snprintf(sz, sizeof sz, "%.1f %s", dValue, s_apszUnits[nUnit]);
    return sz;
}

std::string FormatProgressLine(double dPercent, int64_t llTotalBytes, double dElapsedSeconds,
                               int nColumns) {
    // NaN fails this comparison too and counts as 0%. Bar and the size of szPercent rely on the
    // range 0 to 100.
    if (!(dPercent >= 0.0)) {
        dPercent = 0.0;
    }
    dPercent = std::min(dPercent, 100.0);
    const double dDone = static_cast<double>(llTotalBytes) * dPercent / 100.0;
    char szPercent[16];
    // Padding the number to five characters keeps the figures behind it in place from 0.0% to
    // 100.0%.
    std::snprintf(szPercent, sizeof szPercent, "%5.1f%%", dPercent);
    const std::string strRate = FormatRate(dDone, dElapsedSeconds);
    std::string strLeft = "-- left";
    if (dElapsedSeconds > 0.0 && dDone > 0.0) {
        // The rest is taken to run at the average rate so far: 100 MiB at 25% after 10 s leaves 75
        // * 10 / 25 = 30 s, shown as "0:30 left". An empty file has dDone 0 and skips this
        // division.
        const double dLeft = (static_cast<double>(llTotalBytes) - dDone) * dElapsedSeconds / dDone;
        strLeft = FormatDuration(dLeft) + " left";
    }
    const std::string strFull = std::string(" ") + szPercent + "  " + strRate + "  " + strLeft;
    const std::string strShort = std::string(" ") + szPercent + "  " + strRate;
    // The widest bar that leaves room for the figures.
    const int nBarRoom = nColumns - 1 - 2 - static_cast<int>(strFull.size());
    // The room leaves out the cursor's column and the two brackets. With 31 characters of figures,
    // 80 columns leave 46 and the bar gets its 30; 50 columns leave 16.
    const int nBar = std::min(BAR_WIDTH, nBarRoom);
    const int nShortBar = std::min(BAR_WIDTH, nColumns - 1 - 2 - static_cast<int>(strShort.size()));
    // Raising a bar to the minimum can make its line too long on purpose, so that Fit passes over
    // it. With 31 characters of figures, 40 columns leave 6, raised to 10, and the 43 characters
    // do not fit; the short line, with 20 characters of figures and a bar of 17, takes exactly the
    // 39 allowed.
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
    // The rate is given up first, then the time; the size stays longest.
    return Fit({strSize + " in " + strTime + ", " +
                    FormatRate(static_cast<double>(llBytes), dElapsedSeconds),
                strSize + " in " + strTime, strSize},
               nColumns);
}

// ---- The line on stderr ------------------------------------------------------------------------

void CProgressBar::Begin() {
    // Set without the lock, so this belongs before the first report. A steady clock keeps the rate
    // free of changes to the system time.
    m_runStart = std::chrono::steady_clock::now();
}

void CProgressBar::ShowFile(double dPercent, int64_t llTotalBytes) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_console);
    // The width is queried and the text built only when a draw is due, so skipped reports cost
    // little.
    if (IsDueLocked(dPercent, now)) {
        DrawLocked(
            FormatProgressLine(dPercent, llTotalBytes, ElapsedSeconds(now), TerminalColumns()));
    }
}

void CProgressBar::ShowStream(double dPercent, int64_t llStreamBytes) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_console);
    if (IsDueLocked(dPercent, now)) {
        DrawLocked(FormatStreamProgressLine(llStreamBytes, ElapsedSeconds(now), TerminalColumns()));
    }
}

void CProgressBar::End(bool bShowTotal, int64_t llBytes) {
    std::lock_guard<std::mutex> lock(m_console);
    // With no progress line on the screen nothing is printed, not even the total.
    if (!m_bShown) {
        return;
    }
    if (!bShowTotal) {
        EraseLocked();
        // EraseLocked leaves the flush to its callers.
        std::fflush(stderr);
        return;
    }
    DrawLocked(FormatProgressEnd(llBytes, ElapsedSeconds(std::chrono::steady_clock::now()),
                                 TerminalColumns()));
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // The total now belongs to the scrollback; forgetting it keeps a later PrintLine from erasing
    // anything.
    m_bShown = false;
    m_nShown = 0;
}

void CProgressBar::PrintLine(const std::string& strText) {
    // One lock spans the erasing and the text, so a report from the other thread cannot draw
    // between them.
    std::lock_guard<std::mutex> lock(m_console);
    EraseLocked();
    std::fwrite(strText.data(), 1, strText.size(), stderr);
    std::fflush(stderr);
}

bool CProgressBar::IsDueLocked(double dPercent, std::chrono::steady_clock::time_point now) {
    // The interval holds back a report only while a line is visible. After PrintLine has erased
    // it, the next report draws at once, however recent the last draw.
    if (dPercent < 100.0 && m_bShown && now - m_lastDraw < BAR_REDRAW_INTERVAL) {
        return false;
    }
    m_lastDraw = now;
    return true;
}

double CProgressBar::ElapsedSeconds(std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration<double>(now - m_runStart).count();
}

void CProgressBar::EraseLocked() {
    if (!m_bShown) {
        return;
    }
#ifdef _WIN32
    // Spaces rather than an escape sequence: every Windows console understands them.
    std::string strBlank = "\r";
    // Blanks cover exactly the characters drawn, and the second carriage return puts the cursor
    // back at the start for the next text.
    strBlank.append(m_nShown, ' ');
    strBlank += '\r';
#else
    const std::string strBlank = "\r\x1b[K";
#endif
    std::fwrite(strBlank.data(), 1, strBlank.size(), stderr);
    m_bShown = false;
    m_nShown = 0;
}

void CProgressBar::DrawLocked(const std::string& strLine) {
    std::string strDraw = "\r" + strLine;
#ifdef _WIN32
    // Only the leftover tail is blanked: a line of 35 characters over one of 40 gets five spaces.
    if (m_bShown && m_nShown > strLine.size()) {
        strDraw.append(m_nShown - strLine.size(), ' ');
    }
#else
    strDraw += "\x1b[K";  // whatever a longer line before left behind
#endif
    std::fwrite(strDraw.data(), 1, strDraw.size(), stderr);
    std::fflush(stderr);
    m_bShown = true;
    // The length without padding or control characters, which is what the next draw or erase has
    // to cover.
    m_nShown = strLine.size();
}
