// The recording summary of real streams: ffmpeg makes a program stream, mkyvl packs it into a
// recording, and the summary's JSON, read by jq, says what ffprobe says of the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "cli/summary_text.h"
#include "engine/file_io.h"
#include "engine/recording_summary.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The words of an option string such as "-c:v mpeg2video -f vob", none of which holds a space.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t nStart = 0;
    // A search from npos finds nothing, so once the last word has set nStart to npos the loop
    // ends. For that word npos - nStart is more than is left, and substr stops at the text's end:
    // "-f vob" gives "-f" from 0 to 2, then "vob" from 3.
    while ((nStart = text.find_first_not_of(' ', nStart)) != std::string::npos) {
        const size_t nEnd = text.find(' ', nStart);
        words.push_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd;
    }
    return words;
}

struct Source {
    const char* pszName;
    const char* pszInputs;  // ffmpeg's lavfi inputs
    const char* pszCodecs;  // and what it encodes and muxes them into
    bool bWraps;            // the timestamps cross 2^33
};

// Between them the rows cover three frame rates, three sample rates, audio layers 2 and 3 and one
// timestamp wrap. A source has to last longer than the 2.5 s the test demands near its end.
const Source SOURCES[] = {
    {"mpeg2_pal_mp2_stereo",
     "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4"
     " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4",
     "-c:v mpeg2video -b:v 8M -c:a mp2 -ac 2 -b:a 192k -f vob", false},
    {"mpeg1_ntsc_mp2_large_packets",
     "-f lavfi -i testsrc2=size=352x240:rate=30000/1001:duration=3"
     " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3",
     "-c:v mpeg1video -c:a mp2 -b:a 128k -f mpeg -packetsize 40000", false},
    {"mpeg1_film_mp3",
     "-f lavfi -i testsrc2=size=320x240:rate=24000/1001:duration=3"
     " -f lavfi -i sine=frequency=440:sample_rate=32000:duration=3",
     "-c:v mpeg1video -c:a libmp3lame -ac 2 -b:a 96k -f mpeg", false},
    {"mpeg2_across_the_wrap",
     "-f lavfi -i testsrc2=size=720x576:rate=25:duration=4"
     " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4",
     // 2^33 ticks are 95443.7 s: the wrap comes 2 s into the stream.
     "-c:v mpeg2video -c:a mp2 -output_ts_offset 95441.7 -f vob", true},
};

// googletest finds this by argument-dependent lookup and names the row in its messages; without it
// the struct would show as raw bytes.
void PrintTo(const Source& source, std::ostream* pOs) {
    *pOs << source.pszName;
}

class SummaryRealStream : public testing::TestWithParam<Source> {
protected:
    // jq's answer to a filter over a JSON file, without its newline.
    std::string Jq(const std::string& filter, const std::string& json) {
        // -r prints strings without their quotes. With -e jq exits non-zero when the answer is
        // null or false, so a field that is absent from both JSON files fails here and cannot pass
        // later as null equal to null.
        const ProgramResult r = RunProgram({"jq", "-e", "-r", filter, json});
        if (r.nExit != 0) {
            ADD_FAILURE() << "jq " << filter << ": " << r.strOut << r.strErr;
            return "";
        }
        std::string text = r.strOut;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    double JqNumber(const std::string& filter, const std::string& json) {
        // atof makes 0 of the empty string a failed query returns; Jq has recorded the failure by
        // then.
        return std::atof(Jq(filter, json).c_str());
    }

    TempDir m_dir;
};

TEST_P(SummaryRealStream, SaysWhatFfprobeSaysOfTheSource) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "jq"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const Source& source = GetParam();
    const std::string mpg = m_dir / "source.mpg";
    const std::string yvl = m_dir / "source.yvl";
    const std::string probe = m_dir / "probe.json";
    const std::string summary = m_dir / "summary.json";

    // ffmpeg applies options to the file named next, so the inputs come first, then the encoding
    // options, then the output. The path is added after the split because Words would break it at
    // a space.
    std::vector<std::string> ffmpeg =
        Words(std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + source.pszInputs +
              " " + source.pszCodecs);
    ffmpeg.push_back(mpg);
    ProgramResult r = RunProgram(ffmpeg);
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    r = RunProgram({YVL_MKYVL, "-q", "--from", mpg, yvl});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    r = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                    "format=duration:stream=codec_type,codec_name,width,height,r_frame_rate,"
                    "sample_rate,channels,start_time",
                    "-of", "json", mpg});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    ASSERT_TRUE(WriteFileText(probe, r.strOut));

    FileIo& io = FileIo::Default();
    const int fd = io.OpenRead(yvl.c_str());
    ASSERT_GE(fd, 0);
    RecordingSummary s;
    const SummaryRunResult nResult = RecordingSummaryRun(&s, fd, &io);
    // Closed before the result is checked, because a failing ASSERT leaves the test at once and
    // would leave the descriptor open.
    io.Close(fd);
    ASSERT_EQ(nResult, SUMMARY_RUN_OK);
    {
        std::FILE* pFile = std::fopen(summary.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        const std::string json = FormatSummaryJson(&s, yvl, nullptr);
        std::fwrite(json.data(), 1, json.size(), pFile);
        // fclose writes out what stdio still buffers, so it has to come before jq opens the file.
        std::fclose(pFile);
    }
    // Checked first and fatally: if the JSON does not parse or the path does not survive its
    // quoting, the comparisons below mean little.
    ASSERT_EQ(Jq(".file", summary), yvl) << ReadFileText(summary);

    const std::string video = ".streams[] | select(.codec_type == \"video\")";
    const std::string audio = ".streams[] | select(.codec_type == \"audio\")";
    const std::string ourVideo = ".streams[] | select(.kind == \"video\")";
    const std::string ourAudio = ".streams[] | select(.kind == \"audio\")";
    // Start codes inside the audio payload make no stream: exactly one of each kind.
    ASSERT_EQ(Jq("[.streams[] | select(.kind == \"video\")] | length", summary), "1");
    ASSERT_EQ(Jq("[.streams[] | select(.kind == \"audio\")] | length", summary), "1");
    // The two JSON files name some fields differently: codec_name is codec in the summary and
    // r_frame_rate is frame_rate, while width and height agree. The answers are compared as text,
    // so the frame rate has to be written as ffprobe writes it, 30000/1001 and not 29.97.
    for (const char* pszField : {"codec_name", "width", "height", "r_frame_rate"}) {
        const std::string ours = std::string(pszField) == "codec_name"     ? "codec"
                                 : std::string(pszField) == "r_frame_rate" ? "frame_rate"
                                                                           : pszField;
        EXPECT_EQ(Jq(ourVideo + " | ." + ours, summary), Jq(video + " | ." + pszField, probe))
            << pszField;
    }
    for (const char* pszField : {"codec_name", "sample_rate", "channels"}) {
        const std::string ours = std::string(pszField) == "codec_name" ? "codec" : pszField;
        // ffprobe gives the sample rate as a string, we as a number.
        EXPECT_EQ(Jq(ourAudio + " | ." + ours + " | tostring", summary),
                  Jq(audio + " | ." + pszField + " | tostring", probe))
            << pszField;
    }
    const std::string codec = Jq(audio + " | .codec_name", probe);
    EXPECT_EQ(Jq(ourAudio + " | .layer", summary), codec == "mp3" ? "3" : "2");

    const double dFrame = 1.0 / JqNumber(ourVideo + " | .fps", summary);
    const double dDuration = JqNumber(".duration", summary);
    const double dProbed = JqNumber(".format.duration", probe);
    EXPECT_NEAR(dDuration, dProbed, dFrame);
    // Two durations near zero would agree as well; the shortest source is 3 s long.
    EXPECT_GT(dDuration, 2.5);
    // ffprobe starts both streams on one unwrapped time line, as we do.
    const double dOffset = JqNumber(audio + " | .start_time | tonumber", probe) -
                           JqNumber(video + " | .start_time | tonumber", probe);
    // Positive when the audio starts after the video: starts of 0.54 and 0.50 s give 0.04. The
    // tolerance is half a millisecond, 45 ticks of the 90 kHz clock.
    EXPECT_NEAR(JqNumber(".audio_video_offset", summary), dOffset, 0.0005);

    EXPECT_EQ(Jq(".jumps", summary), "0");
    EXPECT_EQ(Jq(".wraps", summary), source.bWraps ? "2" : "0") << "one in each stream";
    EXPECT_EQ(Jq(".packets_cut.video + .packets_cut.audio", summary), "0");
    EXPECT_GT(s.llVideoBlocks, 0);
    EXPECT_GT(s.llAudioBlocks, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, SummaryRealStream, testing::ValuesIn(SOURCES),
                         [](const testing::TestParamInfo<Source>& info) {
                             // This becomes part of the test's name, where googletest takes only
                             // letters, digits and underscores and wants no duplicates.
                             return std::string(info.param.pszName);
                         });

}  // namespace
