// The elementary-stream layer on streams ffmpeg makes: MPEG-2 and MPEG-1 video and MP2 audio,
// cut into PES packets here with timestamps on every packet or on few, across the wrap, over a
// gap and restarts; field pictures and a picture-size change from hand-made sequences. The units
// must carry the elementary streams byte for byte, in the pictures ffprobe finds, at the times
// ffmpeg's own program stream gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/elementary_stream.h"
#include "engine/pes_header.h"
#include "tests/support/pes_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using pes_builder::BuildPes;
using pes_builder::NO_TS;
using pes_builder::Spec;
using Bytes = std::vector<uint8_t>;

constexpr int64_t FRAME = 3600;        // 25 frames a second
constexpr int64_t AUDIO_FRAME = 2160;  // 1152 samples at 48 kHz
constexpr int VIDEO_CHUNK = 2000;
constexpr int AUDIO_CHUNK = 1000;

struct Unit {
    StreamKind nKind;
    int64_t llPts;
    int64_t llDts;
    int64_t llDuration;
    char cType;
    bool bSequenceHeader;
    bool bDerived;
    Bytes bytes;
};

struct Recorder {
    std::vector<Unit> units;
    std::vector<VideoParameters> video;
    std::vector<Bytes> sequences;
    std::vector<AudioParameters> audio;
    int nUnitsBeforeVideoParameters = 0;

    std::vector<Unit> Of(StreamKind nKind) const {
        std::vector<Unit> out;
        for (const Unit& u : units) {
            if (u.nKind == nKind) {
                out.push_back(u);
            }
        }
        return out;
    }
};

AccessUnitSink SinkOf(Recorder* pR) {
    AccessUnitSink sink{};
    sink.pContext = pR;
    sink.pfnVideoParameters = [](void* pC, uint8_t, const VideoParameters& v) {
        Recorder* pR = static_cast<Recorder*>(pC);
        pR->video.push_back(v);
        pR->sequences.emplace_back(v.pbySequence, v.pbySequence + v.nSequence);
        if (pR->video.size() == 1) {
            pR->nUnitsBeforeVideoParameters = static_cast<int>(pR->Of(STREAM_VIDEO).size());
        }
    };
    sink.pfnAudioParameters = [](void* pC, uint8_t, const AudioParameters& a) {
        static_cast<Recorder*>(pC)->audio.push_back(a);
    };
    sink.pfnUnit = [](void* pC, const AccessUnit& u) {
        static_cast<Recorder*>(pC)->units.push_back(
            Unit{u.nKind, u.llPts, u.llDts, u.llDuration, u.cPictureType, u.bSequenceHeader,
                 u.bDerivedTimes, Bytes(u.pbyData, u.pbyData + u.nSize)});
    };
    return sink;
}

// A packet as the recording holds it, with the time it is ordered by.
struct Packet {
    Bytes bytes;
    int64_t llOrder;
};

struct EsRun {
    std::unique_ptr<uint8_t[]> memory{new uint8_t[ELEMENTARY_STREAM_MEMORY]};
    ElementaryStreams es;
    Recorder rec;

    EsRun() {
        EXPECT_TRUE(
            ElementaryStreamsInit(&es, SinkOf(&rec), memory.get(), ELEMENTARY_STREAM_MEMORY));
    }

    void Feed(const Bytes& pes) {
        PesHeader h;
        ASSERT_EQ(PesHeaderParse(pes.data(), static_cast<int>(pes.size()), &h), PES_HEADER_VALID);
        PesPacketView view{};
        view.nKind = (h.byStreamId & 0xF0) == 0xE0 ? STREAM_VIDEO : STREAM_AUDIO;
        view.byStreamId = h.byStreamId;
        view.pHeader = &h;
        view.pbyPayload = pes.data() + h.nHeaderSize;
        view.nPayload = static_cast<int>(pes.size()) - h.nHeaderSize;
        ElementaryStreamsPacket(&es, view);
    }
    void FeedAll(std::vector<Packet> packets) {
        std::stable_sort(packets.begin(), packets.end(),
                         [](const Packet& a, const Packet& b) { return a.llOrder < b.llOrder; });
        for (const Packet& p : packets) {
            Feed(p.bytes);
        }
        ElementaryStreamsFinish(&es);
    }
    // A video elementary stream in PES packets of nChunk bytes, the first with a PTS of 90000,
    // then its end.
    void FeedInChunks(const Bytes& video, size_t nChunk) {
        for (size_t nAt = 0; nAt < video.size(); nAt += nChunk) {
            const size_t nEnd = std::min(video.size(), nAt + nChunk);
            Feed(BuildPes(Spec().Pts(nAt == 0 ? 90000 : NO_TS),
                          Bytes(video.begin() + static_cast<long>(nAt),
                                video.begin() + static_cast<long>(nEnd))));
        }
        ElementaryStreamsFinish(&es);
    }
};

Bytes Concat(const std::vector<Unit>& units) {
    Bytes out;
    for (const Unit& u : units) {
        out.insert(out.end(), u.bytes.begin(), u.bytes.end());
    }
    return out;
}

std::string Make(const TempDir& dir, const std::string& name,
                 const std::vector<std::string>& args) {
    std::vector<std::string> command = {"ffmpeg",    "-nostdin", "-hide_banner",
                                        "-loglevel", "error",    "-y"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(dir / name);
    const ProgramResult r = RunProgram(command);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    return dir / name;
}

std::vector<std::string> ProbeLines(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"ffprobe", "-v", "error"};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(command);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    std::vector<std::string> lines;
    std::istringstream in(r.strOut);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A picture of the elementary stream as the test reads it: where its unit starts, its type, and
// its times in ffmpeg's program stream.
struct Picture {
    size_t nStart;
    char cType;
    int64_t llPts;
    int64_t llDts;
};

// The units' starts (the first sequence, GOP or picture header after a picture's slices) and
// picture types, in decode order.
std::vector<Picture> ScanPictures(const Bytes& es) {
    std::vector<Picture> pictures;
    bool bInHeaders = false;
    for (size_t i = 0; i + 5 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) {
            continue;
        }
        const uint8_t c = es[i + 3];
        if (c == 0xB3 || c == 0xB8 || c == 0x00) {
            if (!bInHeaders) {
                pictures.push_back(Picture{i, '?', 0, 0});
            }
            bInHeaders = true;
            if (c == 0x00) {
                pictures.back().cType = " IPB"[(es[i + 5] >> 3) & 3];
            }
        } else if (c >= 0x01 && c <= 0xAF) {
            bInHeaders = false;
        }
    }
    return pictures;
}

// Which packets carry timestamps, and which.
enum TimesOn { EVERY_UNIT, PTS_ONLY, FIRST_PACKET_ONLY, I_PICTURES_PTS_ONLY };

// The stream cut into PES packets of nChunk bytes (and at every unit start when bAligned); a
// packet's timestamps are those of the first unit starting in it, as f maps them.
std::vector<Packet> Packetise(uint8_t byId, const Bytes& es, const std::vector<Picture>& units,
                              int nChunk, TimesOn nOn,
                              const std::function<int64_t(int64_t, int64_t)>& f,
                              bool bAligned = false) {
    std::vector<Packet> packets;
    size_t nUnit = 0;
    int64_t llOrder = 0;
    for (size_t nAt = 0, nEnd = 0; nAt < es.size(); nAt = nEnd) {
        nEnd = std::min(es.size(), nAt + static_cast<size_t>(nChunk));
        while (nUnit < units.size() && units[nUnit].nStart < nAt) {
            ++nUnit;
        }
        if (bAligned && nUnit + 1 < units.size() && units[nUnit + 1].nStart < nEnd) {
            nEnd = units[nUnit + 1].nStart;
        }
        pes_builder::PesSpec spec = Spec().Id(byId);
        if (nUnit < units.size() && units[nUnit].nStart < nEnd) {
            const Picture& u = units[nUnit];
            const bool bFirst = packets.empty();
            const bool bWant = nOn == EVERY_UNIT || nOn == PTS_ONLY ||
                               (nOn == FIRST_PACKET_ONLY && bFirst) ||
                               (nOn == I_PICTURES_PTS_ONLY && u.cType == 'I');
            llOrder = u.llDts;
            if (bWant) {
                spec.Pts(f(u.llPts, u.llDts));
                if (u.llDts != u.llPts && (nOn == EVERY_UNIT || nOn == FIRST_PACKET_ONLY)) {
                    spec.Dts(f(u.llDts, u.llDts));
                }
            }
        }
        packets.push_back(Packet{BuildPes(spec, Bytes(es.begin() + static_cast<long>(nAt),
                                                      es.begin() + static_cast<long>(nEnd))),
                                 llOrder});
    }
    return packets;
}

class RealStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new TempDir("yvl-es");
        const std::string src = "testsrc=size=352x288:rate=25";
        const std::string mpg = Make(*s_pDir, "x.mpg",
                                     {"-f", "lavfi", "-i", src, "-t", "2", "-c:v", "mpeg2video",
                                      "-g", "12", "-bf", "2", "-f", "vob"});
        s_video =
            ReadFileBytes(Make(*s_pDir, "x.m2v", {"-i", mpg, "-c", "copy", "-f", "mpeg2video"}));
        s_pictures = ScanPictures(s_video);
        // ffmpeg's program stream: the DTS of every picture in decode order, the PTS of those
        // it wrote one for; and its frames in display order.
        const std::vector<std::string> packets = ProbeLines(
            {"-select_streams", "v", "-show_entries", "packet=pts,dts", "-of", "csv=p=0", mpg});
        ASSERT_EQ(packets.size(), s_pictures.size());
        for (const std::string& frame :
             ProbeLines({"-select_streams", "v", "-show_entries", "frame=pts,pict_type", "-of",
                         "csv=p=0", mpg})) {
            s_displayTypes.push_back(frame[frame.find(',') + 1]);
            s_displayPts.push_back(frame[0] == 'N' ? NO_TS : std::atoll(frame.c_str()));
        }
        ASSERT_EQ(s_displayTypes.size(), s_pictures.size());
        // Every picture's PTS: its place in display order, counted from the first one shown.
        int nDisplay = 0;
        int nGopStart = 0;
        for (size_t k = 0; k < s_pictures.size(); ++k) {
            Picture& p = s_pictures[k];
            p.llDts = std::atoll(packets[k].substr(packets[k].find(',') + 1).c_str());
            const uint8_t* pby = s_video.data() + p.nStart;
            size_t i = p.nStart;
            while (!(pby[0] == 0 && pby[1] == 0 && pby[2] == 1 &&
                     (pby[3] == 0x00 || pby[3] == 0xB8))) {
                ++pby, ++i;
            }
            if (pby[3] == 0xB8) {
                nGopStart = nDisplay;
                while (!(pby[0] == 0 && pby[1] == 0 && pby[2] == 1 && pby[3] == 0x00)) {
                    ++pby;
                }
            }
            const int nTr = pby[4] << 2 | pby[5] >> 6;
            p.llPts = s_displayPts[0] + FRAME * (nGopStart + nTr);
            ++nDisplay;
        }
        std::vector<int64_t> pts;
        for (const Picture& p : s_pictures) {
            pts.push_back(p.llPts);
        }
        std::sort(pts.begin(), pts.end());
        for (size_t k = 0; k < pts.size(); ++k) {
            if (s_displayPts[k] != NO_TS) {
                ASSERT_EQ(pts[k], s_displayPts[k]) << "the test's reading of frame " << k;
            }
        }
        // 48 kHz mono MP2 at 384 kbit/s: 1152-byte frames.
        s_audio = ReadFileBytes(
            Make(*s_pDir, "a.mp2",
                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:a",
                  "mp2", "-ar", "48000", "-ac", "1", "-b:a", "384k", "-f", "mp2"}));
        s_nAudioFrames = static_cast<int>(ProbeLines({"-show_entries", "packet=pts", "-of",
                                                      "csv=p=0", s_pDir->operator/("a.mp2")})
                                              .size());
    }
    static void TearDownTestSuite() { delete s_pDir; }

    static std::vector<Picture> AudioFrames(const Bytes& mp2, int64_t llFirst) {
        std::vector<Picture> frames;
        for (size_t i = 0; i + 1152 <= mp2.size(); i += 1152) {
            const int64_t llPts = llFirst + AUDIO_FRAME * static_cast<int64_t>(frames.size());
            frames.push_back(Picture{i, 0, llPts, llPts});
        }
        return frames;
    }

    static TempDir* s_pDir;
    static Bytes s_video;
    static std::vector<Picture> s_pictures;
    static std::vector<char> s_displayTypes;
    static std::vector<int64_t> s_displayPts;
    static Bytes s_audio;
    static int s_nAudioFrames;
};

TempDir* RealStreams::s_pDir = nullptr;
Bytes RealStreams::s_video;
std::vector<Picture> RealStreams::s_pictures;
std::vector<char> RealStreams::s_displayTypes;
std::vector<int64_t> RealStreams::s_displayPts;
Bytes RealStreams::s_audio;
int RealStreams::s_nAudioFrames = 0;

void ExpectOrdered(const std::vector<Unit>& units) {
    for (size_t k = 0; k < units.size(); ++k) {
        EXPECT_GE(units[k].llPts, units[k].llDts) << "unit " << k;
        if (k > 0) {
            EXPECT_GT(units[k].llDts, units[k - 1].llDts) << "unit " << k;
        }
    }
}

int64_t Same(int64_t ll, int64_t) {
    return ll;
}

TEST_F(RealStreams, VideoUnitsAreThePicturesAtTheirTimesWhereverTheTimestampsAre) {
    const struct {
        const char* pszName;
        TimesOn nOn;
        bool bAligned;  // every unit begins a packet: no time is derived
    } CASES[] = {
        {"every_unit_aligned", EVERY_UNIT, true},
        {"every_packet", EVERY_UNIT, false},
        {"pts_only", PTS_ONLY, false},
        {"first_packet_only", FIRST_PACKET_ONLY, false},
        {"i_pictures_pts_only", I_PICTURES_PTS_ONLY, false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.pszName);
        EsRun run;
        run.FeedAll(Packetise(0xE0, s_video, s_pictures, VIDEO_CHUNK, c.nOn, Same, c.bAligned));
        const std::vector<Unit> units = run.rec.Of(STREAM_VIDEO);
        ASSERT_EQ(units.size(), s_pictures.size());
        EXPECT_TRUE(Concat(units) == s_video);
        ASSERT_EQ(run.rec.video.size(), 1u);
        EXPECT_EQ(run.rec.nUnitsBeforeVideoParameters, 0);
        EXPECT_EQ(run.rec.video[0].nWidth, 352);
        EXPECT_EQ(run.rec.video[0].nHeight, 288);
        EXPECT_EQ(run.rec.video[0].nFrameRateNum, 25);
        EXPECT_TRUE(run.rec.video[0].bMpeg2);
        EXPECT_TRUE(units[0].bSequenceHeader);
        EXPECT_EQ(units[0].cType, 'I');
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(units[k].cType, s_pictures[k].cType) << k;
            EXPECT_EQ(units[k].llPts, s_pictures[k].llPts) << k;
            EXPECT_EQ(units[k].llDts, s_pictures[k].llDts) << k;
            EXPECT_EQ(units[k].llDuration, FRAME) << k;
        }
        // In display order, the types ffprobe shows.
        std::vector<Unit> shown = units;
        std::sort(shown.begin(), shown.end(),
                  [](const Unit& a, const Unit& b) { return a.llPts < b.llPts; });
        for (size_t k = 0; k < shown.size(); ++k) {
            EXPECT_EQ(shown[k].cType, s_displayTypes[k]) << k;
        }
        ExpectOrdered(units);
        EXPECT_EQ(run.es.stats.llDerivedTimes == 0, c.bAligned);
        EXPECT_EQ(run.es.stats.llVideoBytesSkipped, 0);
    }
}

TEST_F(RealStreams, AudioFramesAreTakenOnlyWhereTheNextFrameConfirmsThem) {
    ASSERT_EQ(s_audio.size() % 1152, 0u);
    ASSERT_EQ(static_cast<int>(s_audio.size() / 1152), s_nAudioFrames);
    // A sync pattern with a header that agrees, inside frame 1's data, and the stream begun in
    // the middle of a frame holding one too.
    Bytes audio = s_audio;
    const uint8_t FALSE_SYNC[4] = {0xFF, 0xFD, 0xE4, 0xC0};  // MPEG-1 layer II 384k 48 kHz mono
    std::copy(FALSE_SYNC, FALSE_SYNC + 4, audio.begin() + 1152 + 300);
    std::copy(FALSE_SYNC, FALSE_SYNC + 4, audio.begin() + 2 * 1152 + 700);
    const struct {
        const char* pszName;
        size_t nFrom;  // the stream handed on from this byte
        TimesOn nOn;
    } CASES[] = {
        {"whole_stream_every_frame_timed", 0, EVERY_UNIT},
        {"whole_stream_first_packet_timed", 0, FIRST_PACKET_ONLY},
        {"begun_inside_a_frame_with_a_false_sync", 2 * 1152 + 500, EVERY_UNIT},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const Bytes es(audio.begin() + static_cast<long>(c.nFrom), audio.end());
        const size_t nFirstWhole = (c.nFrom + 1151) / 1152;
        std::vector<Picture> frames = AudioFrames(audio, 90000);
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(nFirstWhole));
        for (Picture& f : frames) {
            f.nStart -= c.nFrom;
        }
        EsRun run;
        run.FeedAll(Packetise(0xC0, es, frames, AUDIO_CHUNK, c.nOn, Same));
        const std::vector<Unit> units = run.rec.Of(STREAM_AUDIO);
        ASSERT_EQ(units.size(), frames.size());
        EXPECT_TRUE(Concat(units) ==
                    Bytes(audio.begin() + static_cast<long>(nFirstWhole * 1152), audio.end()));
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(units[k].llPts, frames[k].llPts) << k;
            EXPECT_EQ(units[k].llDts, units[k].llPts) << k;
            EXPECT_EQ(units[k].llDuration, AUDIO_FRAME) << k;
        }
        EXPECT_EQ(run.es.stats.llAudioBytesSkipped,
                  static_cast<int64_t>(nFirstWhole * 1152 - c.nFrom));
        ASSERT_EQ(run.rec.audio.size(), 1u);
        EXPECT_EQ(run.rec.audio[0].nSampleRate, 48000);
        EXPECT_EQ(run.rec.audio[0].nChannels, 1);
        EXPECT_EQ(run.rec.audio[0].nLayer, 2);
        EXPECT_EQ(run.rec.audio[0].nBitRate, 384000);
    }
}

// Both streams, their timestamps changed from a cut on (the second GOP), as a recording's may
// be: each row says what becomes of a raw timestamp, and what the two streams' times must keep.
TEST_F(RealStreams, TimeLineEdgesKeepBothStreamsInStepAndTheirTimesIncreasing) {
    constexpr int64_t WRAP = TIMESTAMP_WRAP;
    const int64_t llCut = s_pictures[10].llDts;  // the second I-picture, in decode order
    ASSERT_EQ(s_pictures[10].cType, 'I');
    const struct {
        const char* pszName;
        std::function<int64_t(int64_t, int64_t)> f;  // (raw, the time deciding its side) -> raw
        int64_t llRestarts;
        int64_t llWraps;
        // out - original after the cut less that before it; -1: a take followed on.
        int64_t llShiftKept;
    } CASES[] = {
        {"across_the_wrap", [](int64_t ll, int64_t) { return (ll + WRAP - 90000) % WRAP; }, 0, 1,
         0},
        {"three_second_gap",
         [=](int64_t ll, int64_t llSide) { return llSide >= llCut ? ll + 270000 : ll; }, 0, 0,
         270000},
        {"restart_back_to_a_small_value",
         [=](int64_t ll, int64_t llSide) {
             return llSide >= llCut ? ll - llCut + 900 : ll + 20 * CLOCK_90KHZ;
         },
         1, 0, -1},
        {"restart_forward",
         [=](int64_t ll, int64_t llSide) { return llSide >= llCut ? ll + 3600 * CLOCK_90KHZ : ll; },
         1, 0, -1},
    };
    const std::vector<Picture> frames = AudioFrames(s_audio, s_pictures[0].llPts);
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.pszName);
        std::vector<Packet> packets =
            Packetise(0xE0, s_video, s_pictures, VIDEO_CHUNK, EVERY_UNIT, c.f, true);
        for (Packet& p : Packetise(0xC0, s_audio, frames, AUDIO_CHUNK, EVERY_UNIT, c.f, true)) {
            packets.push_back(p);
        }
        EsRun run;
        run.FeedAll(packets);
        const std::vector<Unit> video = run.rec.Of(STREAM_VIDEO);
        const std::vector<Unit> audio = run.rec.Of(STREAM_AUDIO);
        ASSERT_EQ(video.size(), s_pictures.size());
        ASSERT_EQ(audio.size(), frames.size());
        EXPECT_TRUE(Concat(video) == s_video);
        EXPECT_TRUE(Concat(audio) == s_audio);
        ExpectOrdered(video);
        ExpectOrdered(audio);
        EXPECT_EQ(run.es.stats.llRestarts, c.llRestarts);
        EXPECT_EQ(run.es.stats.llWraps, c.llWraps);
        EXPECT_EQ(run.es.stats.llDerivedTimes, 0);
        // out - original before the cut and after it, the same for both streams.
        std::map<bool, std::vector<int64_t>> shifts;
        int64_t llEndBefore = INT64_MIN;
        int64_t llFirstAfter = INT64_MAX;
        for (size_t k = 0; k < video.size(); ++k) {
            const bool bAfter = s_pictures[k].llDts >= llCut;
            shifts[bAfter].push_back(video[k].llPts - s_pictures[k].llPts);
            if (!bAfter) {
                llEndBefore = std::max(llEndBefore, video[k].llPts + video[k].llDuration);
            } else {
                llFirstAfter = std::min(llFirstAfter, video[k].llPts);
            }
        }
        for (size_t k = 0; k < audio.size(); ++k) {
            const bool bAfter = frames[k].llDts >= llCut;
            shifts[bAfter].push_back(audio[k].llPts - frames[k].llPts);
            if (!bAfter) {
                llEndBefore = std::max(llEndBefore, audio[k].llPts + audio[k].llDuration);
            } else {
                llFirstAfter = std::min(llFirstAfter, audio[k].llPts);
            }
        }
        for (auto& side : shifts) {
            const std::vector<int64_t>& v = side.second;
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [&](int64_t ll) { return ll == v[0]; }))
                << (side.first ? "after" : "before") << " the cut";
        }
        if (c.llShiftKept >= 0) {
            EXPECT_EQ(shifts[true][0] - shifts[false][0], c.llShiftKept);
        } else {
            // The new take follows the old one's end within a frame or two.
            EXPECT_GT(llFirstAfter, llEndBefore);
            EXPECT_LE(llFirstAfter - llEndBefore, 2 * FRAME);
        }
    }
}

TEST_F(RealStreams, Mpeg1VideoAndAPictureSizeChange) {
    const std::string src = "testsrc=size=352x288:rate=25";
    const Bytes mpeg1 =
        ReadFileBytes(Make(*s_pDir, "m1.m1v",
                           {"-f", "lavfi", "-i", src, "-t", "1", "-c:v", "mpeg1video", "-g", "12",
                            "-bf", "2", "-f", "mpeg1video"}));
    const Bytes small =
        ReadFileBytes(Make(*s_pDir, "s.m2v",
                           {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t", "1", "-c:v",
                            "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}));
    Bytes changed = s_video;
    changed.insert(changed.end(), small.begin(), small.end());
    const struct {
        const char* pszName;
        const Bytes* pEs;
        const char* pszFile;  // for ffprobe's frames
        std::vector<int> widths;
    } CASES[] = {
        {"mpeg1", &mpeg1, "m1.m1v", {352}},
        {"size_change", &changed, nullptr, {352, 176}},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::vector<Picture> pictures = ScanPictures(*c.pEs);
        EsRun run;
        run.FeedAll(Packetise(0xE0, *c.pEs, pictures, VIDEO_CHUNK, FIRST_PACKET_ONLY, Same));
        const std::vector<Unit> units = run.rec.Of(STREAM_VIDEO);
        ASSERT_EQ(units.size(), pictures.size());
        EXPECT_TRUE(Concat(units) == *c.pEs);
        ExpectOrdered(units);
        ASSERT_EQ(run.rec.video.size(), c.widths.size());
        for (size_t k = 0; k < c.widths.size(); ++k) {
            EXPECT_EQ(run.rec.video[k].nWidth, c.widths[k]);
        }
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(units[k].cType, pictures[k].cType) << k;
        }
        if (c.pszFile != nullptr) {
            EXPECT_FALSE(run.rec.video[0].bMpeg2);
            const std::vector<std::string> frames = ProbeLines(
                {"-show_entries", "frame=pict_type", "-of", "csv=p=0", *s_pDir / c.pszFile});
            EXPECT_EQ(frames.size(), units.size());
        } else {
            // The second sequence's parameters come right before its first picture.
            EXPECT_EQ(Bytes(run.rec.sequences[1].begin(), run.rec.sequences[1].begin() + 4),
                      Bytes({0x00, 0x00, 0x01, 0xB3}));
        }
    }
}

// A sequence header for 352x288 at 25 frames a second.
const Bytes SEQUENCE_CIF = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x33, 0xFF, 0xFF, 0xE0, 0x18};

// A picture header of the given picture_coding_type and temporal reference.
Bytes PictureHeader(int nType, int nTr) {
    return {0x00,
            0x00,
            0x01,
            0x00,
            static_cast<uint8_t>(nTr >> 2),
            static_cast<uint8_t>((nTr & 3) << 6 | nType << 3),
            0xFF,
            0xF8};
}

// A hand-made interlaced sequence (ffmpeg writes frame pictures only): I as a field pair, then
// P frames, one with repeat_first_field; timestamps only on the first packet.
Bytes FieldSequence() {
    Bytes es = SEQUENCE_CIF;
    // sequence extension: main profile at main level, interlaced, 4:2:0, 25 frames a second
    const Bytes ext = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
    es.insert(es.end(), ext.begin(), ext.end());
    const Bytes gop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
    es.insert(es.end(), gop.begin(), gop.end());
    auto picture = [&](int nType, int nTr, int nStructure, bool bRepeat) {
        const Bytes header = PictureHeader(nType, nTr);
        es.insert(es.end(), header.begin(), header.end());
        const Bytes coding = {0x00,
                              0x00,
                              0x01,
                              0xB5,
                              0x8F,
                              0xFF,
                              static_cast<uint8_t>(0xF0 | nStructure),
                              static_cast<uint8_t>(0x80 | (bRepeat ? 0x02 : 0)),
                              0x00};
        es.insert(es.end(), coding.begin(), coding.end());
        const Bytes slice = {0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A};
        es.insert(es.end(), slice.begin(), slice.end());
    };
    picture(1, 0, 1, false);  // I, top field
    picture(2, 0, 2, false);  // P, bottom field: the same frame
    picture(2, 1, 3, true);   // P frame, three fields
    picture(2, 2, 3, false);
    es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});
    return es;
}

TEST(ElementaryStreams, TwoFieldPicturesMakeOneUnitAndRepeatedFieldsLengthenAFrame) {
    const Bytes es = FieldSequence();
    EsRun run;
    run.FeedInChunks(es, 7);
    const std::vector<Unit> units = run.rec.Of(STREAM_VIDEO);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(Concat(units) == es);
    EXPECT_EQ(units[0].cType, 'I');
    EXPECT_EQ(units[0].llDuration, FRAME);
    EXPECT_EQ(units[1].llDuration, FRAME * 3 / 2);
    EXPECT_EQ(units[2].llDuration, FRAME);
    // No B-pictures: shown as decoded.
    EXPECT_EQ(units[0].llPts, 90000);
    EXPECT_EQ(units[1].llPts, 90000 + FRAME);
    EXPECT_EQ(units[2].llPts, 90000 + FRAME + FRAME * 3 / 2);
    ExpectOrdered(units);
    ASSERT_EQ(run.rec.video.size(), 1u);
    EXPECT_EQ(run.rec.video[0].nWidth, 352);
    EXPECT_EQ(run.rec.video[0].nHeight, 288);
    EXPECT_FALSE(run.rec.video[0].bProgressive);
    EXPECT_EQ(run.es.stats.llDerivedTimes, 2);
}

// Bytes before the first sequence header and a picture past the size limit are left out and
// counted; the stream goes on at the next picture.
TEST(ElementaryStreams, JunkBeforeTheFirstSequenceAndAnOversizedPictureAreCounted) {
    Bytes es = {0x12, 0x34, 0x00, 0x00, 0x01,
                0x00, 0x00, 0x08, 0xFF};  // a picture before any sequence
    const Bytes seq = FieldSequence();
    es.insert(es.end(), seq.begin(), seq.end() - 4);  // without its end
    // A P frame far larger than a picture may be, then one more.
    const Bytes big = {0x00, 0x00, 0x01, 0x00, 0x00, 0xD0, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01};
    es.insert(es.end(), big.begin(), big.end());
    es.insert(es.end(), ES_MAX_PICTURE + 1000, 0x55);
    const size_t nAfter = es.size();
    const Bytes last = {0x00, 0x00, 0x01, 0x00, 0x01, 0x10, 0xFF, 0xF8, 0x00,
                        0x00, 0x01, 0x01, 0x77, 0x00, 0x00, 0x01, 0xB7};
    es.insert(es.end(), last.begin(), last.end());
    EsRun run;
    run.FeedInChunks(es, 60000);
    const std::vector<Unit> units = run.rec.Of(STREAM_VIDEO);
    ASSERT_EQ(units.size(), 4u);  // the field pair, two P frames, the last one
    EXPECT_EQ(run.es.stats.llVideoPicturesDropped, 1);
    EXPECT_EQ(run.es.stats.llVideoBytesSkipped,
              static_cast<int64_t>(9 + nAfter - (9 + seq.size() - 4)));
    EXPECT_TRUE(units.back().bytes == last);
    ExpectOrdered(units);
}

// Pictures as large as MP@HL's decoder buffer (1222656 bytes) pass whole, a large anchor
// waiting while a large B-picture is gathered behind it included, and the small ones between
// them, which the buffer moves to its front, keep their bytes.
TEST(ElementaryStreams, PicturesOfTheLargestDecoderBufferPassWhole) {
    constexpr size_t LARGEST = ES_LARGEST_DECODER_BUFFER;
    Bytes es = SEQUENCE_CIF;
    std::vector<size_t> starts;
    auto picture = [&](int nType, int nTr, size_t nSize) {
        starts.push_back(es.size());
        const Bytes header = PictureHeader(nType, nTr);
        es.insert(es.end(), header.begin(), header.end());
        es.insert(es.end(), {0x00, 0x00, 0x01, 0x01});  // a slice
        es.insert(es.end(), nSize - (es.size() - starts.back()), static_cast<uint8_t>(0x40 + nTr));
    };
    picture(1, 2, LARGEST - 12);  // I (the sequence header before it counts in the limit)
    picture(3, 0, 5000);          // B
    picture(3, 1, 5000);          // B
    picture(2, 5, LARGEST);       // P, waits for the next anchor
    picture(3, 3, LARGEST);       // B, gathered while the P waits
    picture(3, 4, 5000);          // B
    for (int k = 0; k < 40; ++k) {
        picture(k % 3 == 0 ? 2 : 3, 6 + k, 30000);
    }
    es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});
    EsRun run;
    run.FeedInChunks(es, 60000);
    const std::vector<Unit> units = run.rec.Of(STREAM_VIDEO);
    EXPECT_EQ(run.es.stats.llVideoPicturesDropped, 0);
    EXPECT_EQ(run.es.stats.llVideoBytesSkipped, 0);
    ASSERT_EQ(units.size(), starts.size());
    EXPECT_TRUE(Concat(units) == es);
    EXPECT_EQ(units[3].bytes.size(), LARGEST);
    EXPECT_EQ(units[4].bytes.size(), LARGEST);
    ExpectOrdered(units);
}

}  // namespace
