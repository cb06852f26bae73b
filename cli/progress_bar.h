// The one-line progress display of yvlconv, fitted to the terminal's width: its texts, and the
// line on stderr that every other line written there shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// The progress line on stderr, drawn over itself. The console's lines on stderr come from the
// worker and from the main thread: they all go through here, and each erases the progress line
// first (the next report draws it again).
class CProgressBar {
public:
    // A run begins: the clock of its rate and time left starts.
    void Begin();
    // The worker's percentage of a file of llTotalBytes, or of a stream that has given
    // llStreamBytes so far. Drawn at most ten times a second; 100% always.
    void ShowFile(double dPercent, int64_t llTotalBytes);
    void ShowStream(double dPercent, int64_t llStreamBytes);
    // The line goes; with bShowTotal the line of the total, time and rate stays in its place.
    void End(bool bShowTotal, int64_t llBytes);
    // strText, its line end included, where the progress line was.
    void PrintLine(const std::string& strText);

private:
    // Under m_console. Whether a line for dPercent is to be drawn now; if so, now is its time.
    bool IsDueLocked(double dPercent, std::chrono::steady_clock::time_point now);
    double ElapsedSeconds(std::chrono::steady_clock::time_point now) const;  // since Begin
    // Under m_console.
    void EraseLocked();
    void DrawLocked(const std::string& strLine);

    std::mutex m_console;
    size_t m_nShown = 0;  // characters of the line on the screen, cursor behind
    bool m_bShown = false;
    std::chrono::steady_clock::time_point m_runStart;
    std::chrono::steady_clock::time_point m_lastDraw;
};
