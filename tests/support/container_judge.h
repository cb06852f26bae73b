// Judges a container output (.mpg, .ts, .mkv, .mp4) made from one of the recordings of
// container_sources.h: against the source's own elementary streams and decode, by the programs
// that open such files (ffmpeg, mkvmerge, mpv) and, for .mpg and .ts, by our own strict reading
// of the clock. Each function returns the failures found, one line each, empty when it passes;
// nothing asserts, so that a table test can say which row and format failed how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/container_sources.h"

enum JudgeCheck : unsigned {
    JUDGE_STREAMS = 1u << 0,   // the video and audio are the source's (lines "video:", "audio:")
    JUDGE_DECODE = 1u << 1,    // ffmpeg's decode prints nothing new ("decode:")
    JUDGE_MKVMERGE = 1u << 2,  // mkvmerge -J finds the row's tracks ("mkvmerge:")
    JUDGE_MPV = 1u << 3,       // mpv plays it to the end ("mpv:")
    JUDGE_CLOCK = 1u << 4,     // .mpg and .ts: structure and clock ("mux:")
    JUDGE_ALL = (1u << 5) - 1,
};

struct JudgeOptions {
    unsigned uChecks = JUDGE_ALL;
    int nSeconds = 120;  // each program's time limit
};

// Every check chosen, the programs run side by side. format: "mpg", "ts", "mkv" or "mp4".
std::vector<std::string> JudgeContainerOutput(const std::string& output, const std::string& format,
                                              const ContainerSource& source,
                                              const JudgeOptions& options = {});

// The pieces, for tests of their own.

// The output's video is the source's from its first sequence header before an I-picture on (or
// from earlier, when the output keeps more) to its end, apart from zero bytes at the end; with
// bLastPictureMayLack it may end anywhere after the source's last picture header begins.
std::vector<std::string> CompareVideoStreams(const std::vector<uint8_t>& source,
                                             const std::vector<uint8_t>& output,
                                             bool bLastPictureMayLack);

// The output's audio is whole frames, those of the source from frame k on to the source's last,
// where k is no more than nMayLackAtStart.
std::vector<std::string> CompareAudioStreams(const std::vector<uint8_t>& source,
                                             const std::vector<uint8_t>& output,
                                             int nMayLackAtStart);

// The lines of the output's decode log that the source's does not hold (addresses aside).
std::vector<std::string> CompareDecodeLogs(const std::string& source, const std::string& output);
