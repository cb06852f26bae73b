// Cutting, splitting and joining through yvlconv, judged by ffmpeg and ffprobe against the
// source's own decode: which source pictures each output holds (per-frame checksums), that every
// part decodes as cleanly as the source and starts with an I-picture and its audio, that the
// timestamps of each stream run on across the edits in every container, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/edit_filter.h"
#include "tests/support/container_sources.h"
#include "tests/support/jq.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t FRAME_TICKS = 3600;        // 25 pictures a second
constexpr int64_t AUDIO_FRAME_TICKS = 2160;  // 1152 samples at 48 kHz
constexpr int64_t TICKS = 90000;

// A source picture: its place in display order, its time and the GOP (in decode order) it is
// decoded in.
struct Picture {
    int64_t llPts;
    int nGop;
    bool bKey;
};

// What ffmpeg and ffprobe make of a source's video: pictures in display order, their
// checksums.
struct SourceVideo {
    std::vector<Picture> pictures;
    std::vector<std::string> md5;
    std::map<std::string, int> index;  // checksum -> display index
    int64_t llOrigin = 0;              // the first picture in decode order: the line's 0
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Each picture's checksum, in display order.
std::vector<std::string> FrameMd5(const std::string& path) {
    const ProgramResult r = RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    EXPECT_EQ(r.nExit, 0) << path << ": " << r.strErr;
    std::vector<std::string> md5;
    for (const std::string& line : Lines(r.strOut)) {
        if (line[0] != '#') {
            md5.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return md5;
}

struct Packet {
    int64_t llPts;
    int64_t llDts;
    bool bKey;
};

// A stream's packets in file order ("v" or "a"), timestamps in 90 kHz ticks.
std::vector<Packet> Packets(const std::string& path, const char* pszStream) {
    const ProgramResult r =
        RunProgram({"ffprobe", "-v", "error", "-select_streams", pszStream, "-show_entries",
                    "packet=pts,dts,flags,time_base", "-of", "compact=p=0:nk=0", path});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    std::vector<Packet> packets;
    const std::regex field("(pts|dts|flags)=([^|]*)");
    for (const std::string& line : Lines(r.strOut)) {
        Packet packet{-1, -1, false};
        for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
            const std::string key = (*it)[1];
            const std::string value = (*it)[2];
            if (key == "flags") {
                packet.bKey = value.find('K') != std::string::npos;
            } else if (value != "N/A") {
                (key == "pts" ? packet.llPts : packet.llDts) = std::atoll(value.c_str());
            }
        }
        packets.push_back(packet);
    }
    return packets;
}

// The time base of a stream of the file, as ticks per 90 kHz tick: mkv and mp4 keep their own.
double TicksPerSecond(const std::string& path, const char* pszStream) {
    const ProgramResult r =
        RunProgram({"ffprobe", "-v", "error", "-select_streams", pszStream, "-show_entries",
                    "stream=time_base", "-of", "csv=p=0", path});
    const std::string base = Lines(r.strOut).empty() ? "1/90000" : Lines(r.strOut)[0];
    const size_t nSlash = base.find('/');
    return std::atof(base.substr(nSlash + 1).c_str()) / std::atof(base.substr(0, nSlash).c_str());
}

SourceVideo ReadSource(const std::string& stream) {
    SourceVideo source;
    const std::vector<Packet> packets = Packets(stream, "v");
    int nGop = -1;
    for (const Packet& packet : packets) {
        nGop += packet.bKey ? 1 : 0;
        source.pictures.push_back(Picture{packet.llPts, nGop < 0 ? 0 : nGop, packet.bKey});
    }
    // A packet that came without a PTS (one PES packet carrying two pictures) is shown at the
    // time no other picture is.
    std::set<int64_t> present;
    int64_t llLeast = INT64_MAX;
    for (const Picture& picture : source.pictures) {
        if (picture.llPts >= 0) {
            present.insert(picture.llPts);
            llLeast = std::min(llLeast, picture.llPts);
        }
    }
    int64_t llFree = llLeast;
    for (Picture& picture : source.pictures) {
        if (picture.llPts < 0) {
            while (present.count(llFree) > 0) {
                llFree += FRAME_TICKS;
            }
            picture.llPts = llFree;
            present.insert(llFree);
        }
    }
    if (!source.pictures.empty()) {
        source.llOrigin = source.pictures[0].llPts;
    }
    std::stable_sort(source.pictures.begin(), source.pictures.end(),
                     [](const Picture& a, const Picture& b) { return a.llPts < b.llPts; });
    source.md5 = FrameMd5(stream);
    for (size_t i = 0; i < source.md5.size(); ++i) {
        source.index.emplace(source.md5[i], static_cast<int>(i));
    }
    return source;
}

using Runs = std::vector<std::pair<int, int>>;  // [first, last] display indices

// The display indices of a file's pictures in the source, as runs of consecutive ones; -1 for a
// picture the source has not.
Runs RunsOf(const SourceVideo& source, const std::vector<std::string>& md5) {
    Runs runs;
    for (const std::string& hash : md5) {
        const auto it = source.index.find(hash);
        const int n = it == source.index.end() ? -1 : it->second;
        if (!runs.empty() && n >= 0 && runs.back().second == n - 1) {
            runs.back().second = n;
        } else {
            runs.push_back({n, n});
        }
    }
    return runs;
}

// The pictures a kept range [llStart, llEnd) (ticks from the line's 0) gives: from the GOP whose
// I-picture is shown at or before the start, its leading B-pictures left out unless the GOP is
// closed, to the end of the GOP that holds the last picture shown before the end.
std::pair<int, int> ExpectedRun(const SourceVideo& source, int64_t llStart, int64_t llEnd,
                                bool bClosed) {
    const std::vector<Picture>& pictures = source.pictures;
    int nFirstGop = 0;
    int nLastGop = pictures.back().nGop;
    for (const Picture& picture : pictures) {
        if (picture.bKey && picture.llPts - source.llOrigin <= llStart) {
            nFirstGop = picture.nGop;
        }
        if (llEnd != EDIT_OPEN_END && picture.llPts - source.llOrigin < llEnd) {
            nLastGop = picture.nGop;
        }
    }
    int nFirst = -1;
    int nLast = -1;
    for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
        const Picture& picture = pictures[i];
        if (picture.nGop == nFirstGop && nFirst < 0 && (bClosed || picture.bKey)) {
            nFirst = i;
        }
        if (picture.nGop == nLastGop) {
            nLast = i;
        }
    }
    return {nFirst, nLast};
}

struct Editing {
    const char* pszRow;
    bool bClosed;
};
const Editing OPEN_GOPS = {"program_stream", false};
const Editing CLOSED_GOPS = {"closed_gops_b_pictures", true};
// Open GOPs on a time line that begins near 0, which the multiplexer moves on.
const Editing FROM_ZERO = {"time_line_from_zero", false};

class EditOutput : public testing::Test {
protected:
    static void SetUpTestSuite() { s_missing = FirstMissingProgram({"ffmpeg", "ffprobe", "jq"}); }

    void SetUp() override {
        if (!s_missing.empty()) {
            GTEST_SKIP() << s_missing << " is not installed";
        }
    }

    static const ContainerSource& Source(const char* pszRow) {
        return CachedContainerSource(pszRow, YVL_MKYVL);
    }

    static const SourceVideo& Video(const char* pszRow) {
        auto it = s_video.find(pszRow);
        if (it == s_video.end()) {
            it = s_video.emplace(pszRow, ReadSource(Source(pszRow).strStream)).first;
        }
        return it->second;
    }

    ProgramResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), YVL_YVLCONV);
        RunOptions options;
        options.strDirectory = m_dir.Path();
        return RunProgram(args, options);
    }

    // Decodes as the source does: no line of ffmpeg's errors that the source's decode lacks;
    // begins with an I-picture; its audio begins within one frame of its first picture; the
    // timestamps of each stream strictly increase, the pictures' shown one frame apart.
    void ExpectCleanPart(const std::string& path, const ContainerSource& source) {
        SCOPED_TRACE(path);
        const ProgramResult decode =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.nExit, 0);
        const std::regex address(" @ 0x[0-9a-f]+");
        std::set<std::string> known;
        for (const std::string& line : Lines(source.strDecodeLog)) {
            known.insert(std::regex_replace(line, address, ""));
        }
        for (const std::string& line : Lines(decode.strErr)) {
            EXPECT_TRUE(known.count(std::regex_replace(line, address, "")) > 0)
                << "a decode error the source has not: " << line;
        }
        const ProgramResult first =
            RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                        "-show_entries", "frame=pict_type", "-of", "csv=p=0", path});
        EXPECT_EQ(first.strOut.substr(0, 1), "I") << first.strOut;

        const double dVideoScale = 90000.0 / TicksPerSecond(path, "v");
        const double dAudioScale = 90000.0 / TicksPerSecond(path, "a");
        const std::vector<Packet> video = Packets(path, "v");
        const std::vector<Packet> audio = Packets(path, "a");
        ASSERT_FALSE(video.empty());
        std::vector<int64_t> shown;
        for (size_t i = 0; i < video.size(); ++i) {
            shown.push_back(static_cast<int64_t>(video[i].llPts * dVideoScale + 0.5));
            if (i > 0 && video[i].llDts >= 0 && video[i - 1].llDts >= 0) {
                EXPECT_GT(video[i].llDts, video[i - 1].llDts) << "video DTS at packet " << i;
            }
        }
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i) {
            const int64_t llStep = shown[i] - shown[i - 1];
            EXPECT_NEAR(static_cast<double>(llStep), FRAME_TICKS, 2)
                << "pictures shown at " << shown[i - 1] << " and " << shown[i];
        }
        if (source.bAudio) {
            ASSERT_FALSE(audio.empty());
            for (size_t i = 1; i < audio.size(); ++i) {
                EXPECT_GT(audio[i].llPts, audio[i - 1].llPts) << "audio PTS at packet " << i;
                const double dStep = (audio[i].llPts - audio[i - 1].llPts) * dAudioScale;
                // Across a cut each side may end up to a frame short of its pictures: the
                // frame before the cut and the frame after lie at most three frames apart.
                EXPECT_LE(dStep, 3 * AUDIO_FRAME_TICKS + 2) << "audio gap at packet " << i;
            }
            const double dLead = audio[0].llPts * dAudioScale - static_cast<double>(shown[0]);
            EXPECT_LE(std::abs(dLead), AUDIO_FRAME_TICKS + 2) << "audio begins " << dLead;
        }
    }

    static std::string s_missing;
    static std::map<std::string, SourceVideo> s_video;
    TempDir m_dir{"yvl-edit"};
};

std::string EditOutput::s_missing;
std::map<std::string, SourceVideo> EditOutput::s_video;

struct KeepCase {
    Editing source;
    const char* pszOutput;
    const char* pszOption;  // --keep or --cut
    const char* pszRanges;
    // The ranges kept, in seconds from the line's 0; -1 for the end.
    std::vector<std::pair<double, double>> kept;
};

TEST_F(EditOutput, KeptPicturesAreTheRunsOfWholeGopsAroundEachRange) {
    const std::vector<KeepCase> cases = {
        {OPEN_GOPS, "keep.mpg", "--keep", "0.5-1.1,2-", {{0.5, 1.1}, {2.0, -1}}},
        {OPEN_GOPS, "keep.ts", "--keep", "0.5-1.1,2-", {{0.5, 1.1}, {2.0, -1}}},
        {OPEN_GOPS, "keep.mkv", "--keep", "0.5-1.1,2-", {{0.5, 1.1}, {2.0, -1}}},
        {OPEN_GOPS, "keep.mp4", "--keep", "0.5-1.1,2-", {{0.5, 1.1}, {2.0, -1}}},
        {OPEN_GOPS, "cut.mpg", "--cut", "0:00.9-0:01.9", {{0, 0.9}, {1.9, -1}}},
        {CLOSED_GOPS, "closed.ts", "--keep", "0.3-1,1.9-2.5", {{0.3, 1.0}, {1.9, 2.5}}},
        {CLOSED_GOPS, "closed-cut.mkv", "--cut", "0-0.7,2.2-", {{0.7, 2.2}}},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszOutput) + " " + c.pszOption + " " + c.pszRanges);
        const ContainerSource& source = Source(c.source.pszRow);
        ASSERT_TRUE(source.strError.empty()) << source.strError;
        const SourceVideo& video = Video(c.source.pszRow);
        const ProgramResult r =
            Run({"-q", "-o", c.pszOutput, c.pszOption, c.pszRanges, source.strRecording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        Runs expected;
        for (const auto& range : c.kept) {
            expected.push_back(ExpectedRun(
                video, static_cast<int64_t>(range.first * TICKS + 0.5),
                range.second < 0 ? EDIT_OPEN_END : static_cast<int64_t>(range.second * TICKS),
                c.source.bClosed));
        }
        if (source.bLastPictureMayLack &&
            expected.back().second + 1 == static_cast<int>(video.md5.size())) {
            expected.back().second -= 1;
        }
        const std::string path = m_dir / c.pszOutput;
        EXPECT_EQ(RunsOf(video, FrameMd5(path)), expected);
        ExpectCleanPart(path, source);
    }
}

TEST_F(EditOutput, AnEditListOfCommercialBreaksCutsWhatTheSameCutDoes) {
    const ContainerSource& source = Source(OPEN_GOPS.pszRow);
    ASSERT_TRUE(source.strError.empty()) << source.strError;
    ASSERT_TRUE(WriteFileText(m_dir / "breaks.edl",
                              "0.60\t1.25\t3\n"
                              "1.80 2.10 0\n"
                              "2.3 2.5 1\n"));  // a scene marker: left alone
    ProgramResult r = Run({"-q", "-o", "edl.mpg", "--edl", "breaks.edl", source.strRecording});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    r = Run({"-q", "-o", "cut.mpg", "--cut", "0.6-1.25,1.8-2.1", source.strRecording});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    const std::vector<std::string> edl = FrameMd5(m_dir / "edl.mpg");
    EXPECT_EQ(edl, FrameMd5(m_dir / "cut.mpg"));
    EXPECT_LT(edl.size(), Video(OPEN_GOPS.pszRow).md5.size());
}

TEST_F(EditOutput, SplitPartsTogetherHoldEveryPictureOnceBarTheLeadingBPicturesOfOpenGops) {
    struct Case {
        Editing source;
        const char* pszOutput;
        const char* pszSplit;
    };
    const std::vector<Case> cases = {
        {CLOSED_GOPS, "parts.mpg", "duration:1"},
        {CLOSED_GOPS, "parts.mp4", "timestamps:0.7,1.5,2.2"},
        {OPEN_GOPS, "parts.ts", "duration:0:01"},
        {OPEN_GOPS, "parts.mkv", "size:400K"},
        {FROM_ZERO, "zeros.mpg", "duration:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszOutput) + " " + c.pszSplit);
        const ContainerSource& source = Source(c.source.pszRow);
        ASSERT_TRUE(source.strError.empty()) << source.strError;
        const SourceVideo& video = Video(c.source.pszRow);
        const ProgramResult r =
            Run({"-q", "--json", "-o", c.pszOutput, "--split", c.pszSplit, source.strRecording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        const std::string stem = std::string(c.pszOutput).substr(0, 5);
        const std::string extension = std::string(c.pszOutput).substr(5);
        std::vector<std::string> all;
        int nParts = 0;
        std::vector<int> firstOfPart;
        for (int n = 1;
             std::filesystem::exists(m_dir / (stem + "-00" + std::to_string(n) + extension)); ++n) {
            const std::string path = m_dir / (stem + "-00" + std::to_string(n) + extension);
            ExpectCleanPart(path, source);
            const std::vector<std::string> md5 = FrameMd5(path);
            ASSERT_FALSE(md5.empty());
            firstOfPart.push_back(video.index.at(md5[0]));
            all.insert(all.end(), md5.begin(), md5.end());
            ++nParts;
        }
        EXPECT_GE(nParts, 2);
        EXPECT_NE(r.strOut.find("\"parts\":["), std::string::npos) << r.strOut;
        // The pictures missing: for closed GOPs none, for open ones the B-pictures shown before
        // each later part's first I-picture.
        std::set<int> missing;
        for (int i = 0; i < static_cast<int>(video.md5.size()); ++i) {
            missing.insert(i);
        }
        const Runs runs = RunsOf(video, all);
        for (const auto& run : runs) {
            ASSERT_GE(run.first, 0) << "a picture the source has not";
            for (int i = run.first; i <= run.second; ++i) {
                EXPECT_EQ(missing.erase(i), 1u) << "picture " << i << " twice";
            }
        }
        std::set<int> leading;
        for (size_t k = 1; !c.source.bClosed && k < firstOfPart.size(); ++k) {
            const int nGop = video.pictures[firstOfPart[k]].nGop;
            for (int i = firstOfPart[k] - 1; i >= 0 && video.pictures[i].nGop == nGop; --i) {
                leading.insert(i);
            }
        }
        if (source.bLastPictureMayLack) {
            missing.erase(static_cast<int>(video.md5.size()) - 1);
        }
        EXPECT_EQ(missing, leading);
    }
}

TEST_F(EditOutput, APartExceedsItsSizeByLessThanOneGop) {
    const ContainerSource& source = Source(OPEN_GOPS.pszRow);
    ASSERT_TRUE(source.strError.empty()) << source.strError;
    // The largest GOP of the source as the stream carries it: its packets' bytes from one
    // key picture to the next, with the audio of the same time.
    const ProgramResult probe =
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=size,flags,codec_type",
                    "-of", "csv=p=0", source.strStream});
    int64_t llGop = 0;
    int64_t llLargest = 0;
    for (const std::string& line : Lines(probe.strOut)) {
        const bool bVideo = line.rfind("video", 0) == 0;
        if (bVideo && line.find(",K") != std::string::npos) {
            llLargest = std::max(llLargest, llGop);
            llGop = 0;
        }
        llGop += std::atoll(line.substr(line.find(',') + 1).c_str());
    }
    llLargest = std::max(llLargest, llGop);
    constexpr int64_t SIZE = 300 * 1024;
    for (const char* pszOutput : {"size.mpg", "size.ts", "size.mkv"}) {
        SCOPED_TRACE(pszOutput);
        const ProgramResult r =
            Run({"-q", "--json", "-o", pszOutput, "--split", "size:300K", source.strRecording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        const std::vector<std::string> sizes =
            Lines(Jq(".parts[].bytes", r.strOut, m_dir / "report.json"));
        ASSERT_GE(sizes.size(), 3u) << r.strOut;
        for (size_t i = 0; i + 1 < sizes.size(); ++i) {
            // The container's own packets around the GOP: a program stream's padding packs
            // come to some 10 % at most.
            EXPECT_LT(std::atoll(sizes[i].c_str()), SIZE + llLargest * 11 / 10)
                << "part " << i + 1 << " of GOPs up to " << llLargest << " bytes";
        }
    }
}

TEST_F(EditOutput, AJoinHoldsTheFirstInputsPicturesThenTheSeconds) {
    const ContainerSource& first = Source(OPEN_GOPS.pszRow);
    const ContainerSource& second = Source(CLOSED_GOPS.pszRow);
    ASSERT_TRUE(first.strError.empty()) << first.strError;
    ASSERT_TRUE(second.strError.empty()) << second.strError;
    std::vector<std::string> expected = Video(OPEN_GOPS.pszRow).md5;
    const std::vector<std::string>& then = Video(CLOSED_GOPS.pszRow).md5;
    expected.insert(expected.end(), then.begin(), then.end());
    for (const char* pszOutput : {"join.mpg", "join.ts", "join.mkv", "join.mp4"}) {
        SCOPED_TRACE(pszOutput);
        const ProgramResult r =
            Run({"-q", "-o", pszOutput, "--join", first.strRecording, second.strRecording});
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        EXPECT_EQ(FrameMd5(m_dir / pszOutput), expected);
        ExpectCleanPart(m_dir / pszOutput, first);
    }
    // Joined, then split: the parts hold the joined pictures.
    const ProgramResult r = Run({"-q", "-o", "both.mpg", "--join", "--split", "duration:2",
                                 first.strRecording, second.strRecording});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_TRUE(std::filesystem::exists(m_dir / "both-002.mpg"));

    // A joined input named as a later part is never replaced, not even with -f: the run fails
    // there and takes back the parts it wrote.
    std::filesystem::remove_all(m_dir.Path());
    std::filesystem::create_directories(m_dir.Path());
    std::filesystem::copy_file(second.strRecording, m_dir / "both-002.mpg");
    const std::string recording = ReadFileText(second.strRecording);
    const ProgramResult refused = Run({"-q", "-f", "-o", "both.mpg", "--join", "--split",
                                       "duration:2", first.strRecording, "both-002.mpg"});
    EXPECT_EQ(refused.nExit, 1);
    EXPECT_NE(refused.strErr.find("both-002.mpg: Output file is the input file!"),
              std::string::npos)
        << refused.strErr;
    EXPECT_TRUE(ReadFileText(m_dir / "both-002.mpg") == recording) << "the joined input changed";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "both-001.mpg"));
}

TEST_F(EditOutput, BadRangesEditListsAndCombinationsAreRefusedAndNothingIsWritten) {
    const ContainerSource& source = Source(OPEN_GOPS.pszRow);
    ASSERT_TRUE(source.strError.empty()) << source.strError;
    ASSERT_TRUE(WriteFileText(m_dir / "bad.edl", "1.0 2.0 0\n3.5 oops 3\n"));
    struct Case {
        std::vector<std::string> args;
        const char* pszMessage;
    };
    const std::vector<Case> cases = {
        {{"-o", "a.mpg", "--keep", "2-1"}, "--keep: "},
        {{"-o", "a.mpg", "--cut", "1-2,1.5-3"}, "--cut: "},
        {{"-o", "a.mpg", "--keep", "1:75-2"}, "--keep: "},
        {{"-o", "a.mpg", "--edl", "bad.edl"}, "EDL line 2: "},
        {{"-o", "a.mpg", "--edl", "none.edl"}, "--edl: cannot read none.edl"},
        {{"-o", "a.mvp", "--keep", "1-2"}, "the .mvp stream is the recording's packets"},
        {{"--format", "mvp", "--split", "duration:1"}, "--split is for the container outputs"},
        {{"-o", "a.mpg", "--keep", "1-2", "--cut", "3-4"}, "--keep names what stays"},
        {{"-o", "-", "--format", "ts", "--split", "duration:1"}, "--split: "},
        {{"-o", "a.mpg", "--split", "size:0"}, "--split: "},
        {{"--join", "--format", "mpg"}, "--join writes one output"},
        {{"--info", "--keep", "1-2"}, "--info writes no output"},
        // Known only once the recording has been read.
        {{"-o", "a.mpg", "--keep", "1-60"}, "ends past the end of the recording"},
        {{"-o", "a.mpg", "--split", "duration:1", "--cut", "50-"}, "starts at or past the end"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) {
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.args;
        args.push_back(source.strRecording);
        const ProgramResult r = Run(args);
        EXPECT_EQ(r.nExit, 2) << r.strErr;
        EXPECT_NE(r.strErr.find(c.pszMessage), std::string::npos) << r.strErr;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".edl") == std::string::npos) {
                left.push_back(name);
            }
        }
        EXPECT_TRUE(left.empty()) << left.front() << " was left";
    }
}

}  // namespace
