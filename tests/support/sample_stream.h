// The source most stream tests start from: four seconds of ffmpeg's test picture (720x576 at
// 25 frames a second, MPEG-2 video) and a 440 Hz tone (48 kHz, MP2 audio).
#pragma once

#include <string>
#include <vector>

// ffmpeg's command line up to the muxer: append "-f MUXER" (and its options) and the output.
inline std::vector<std::string> SampleStreamCommand(const std::string& videoBitRate = "6M") {
    return {"ffmpeg",       "-nostdin",
            "-hide_banner", "-loglevel",
            "error",        "-y",
            "-f",           "lavfi",
            "-i",           "testsrc2=size=720x576:rate=25:duration=4",
            "-f",           "lavfi",
            "-i",           "sine=frequency=440:sample_rate=48000:duration=4",
            "-c:v",         "mpeg2video",
            "-b:v",         videoBitRate,
            "-c:a",         "mp2",
            "-b:a",         "192k"};
}
