// The multiplexer: decode-time order out of a look-ahead that audio stored seconds late still
// fits, the clean start, parameter changes in their place, a failed write, a full queue; and the
// chain into the program stream packer, read back strictly: the clock against the timestamps,
// the rate against the stream's real peak, the payload against the units. And real MPEG-2 video
// and MP2 audio made by ffmpeg through the chain, judged by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/multiplexer.h"
#include "engine/output_buffer.h"
#include "engine/program_stream_packer.h"
#include "engine/timestamps.h"
#include "tests/support/memory_io.h"
#include "tests/support/program_stream_parse.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t TICKS_PER_SECOND = CLOCK_90KHZ;
constexpr int64_t SCR_PER_TICK = CLOCK_27MHZ / CLOCK_90KHZ;
constexpr int64_t SCR_WRAP = TIMESTAMP_WRAP * SCR_PER_TICK;
constexpr int64_t FRAME = 3600;         // 25 frames/s
constexpr int64_t AUDIO_FRAME = 2160;   // 1152 samples at 48 kHz
constexpr int AUDIO_FRAME_BYTES = 576;  // 192 kbit/s

// A unit as a test holds it: its bytes owned, and when it is stored in the recording.
struct TestUnit {
    StreamKind nKind;
    int64_t llPts;
    int64_t llDts;
    Bytes data;
    char cType;
    int64_t llStored;  // the order units come in: their DTS, and audio's stored late
};

AccessUnit View(const TestUnit& u) {
    AccessUnit a{};
    a.nKind = u.nKind;
    a.byStreamId = u.nKind == STREAM_VIDEO ? 0xE0 : 0xC0;
    a.llPts = u.llPts;
    a.llDts = u.llDts;
    a.llDuration = u.nKind == STREAM_VIDEO ? FRAME : AUDIO_FRAME;
    a.pbyData = u.data.data();
    a.nSize = static_cast<int>(u.data.size());
    a.cPictureType = u.cType;
    a.bSequenceHeader = u.cType == 'I';
    a.bGopHeader = u.cType == 'I';
    return a;
}

Bytes Filled(size_t n, uint32_t uSeed) {
    Bytes b(n);
    for (auto& by : b) {
        uSeed = uSeed * 1664525u + 1013904223u;
        by = static_cast<uint8_t>(uSeed >> 24);
    }
    return b;
}

VideoParameters Video(int nVbvBytes) {
    VideoParameters v{};
    v.nWidth = 720;
    v.nHeight = 576;
    v.nFrameRateNum = 25;
    v.nFrameRateDen = 1;
    v.llBitRate = 8000000;
    v.nVbvBufferBytes = nVbvBytes;
    v.bMpeg2 = true;
    return v;
}

AudioParameters Audio() {
    return AudioParameters{1, 2, 48000, 2, 192000, 1152};
}

// One chain: multiplexer and packer into memory, fed in the units' stored order.
struct Chain : Buffered {
    ProgramStreamPacker packer{};
    std::unique_ptr<Multiplexer> mux = std::make_unique<Multiplexer>();
    Bytes memory = Bytes(MULTIPLEXER_MEMORY);

    Chain(const MuxOptions& options, bool bVideo, bool bAudio, int nVbvBytes) {
        ProgramStreamPackerInit(&packer, &out);
        EXPECT_TRUE(MultiplexerInit(mux.get(), ProgramStreamPackerWriter(&packer), memory.data(),
                                    MULTIPLEXER_MEMORY, &options));
        if (bVideo) {
            MultiplexerVideoParameters(mux.get(), 0xE0, Video(nVbvBytes));
        }
        if (bAudio) {
            MultiplexerAudioParameters(mux.get(), 0xC0, Audio());
        }
    }
    const Bytes& Run(std::vector<TestUnit> units) {
        std::stable_sort(units.begin(), units.end(), [](const TestUnit& a, const TestUnit& b) {
            return a.llStored < b.llStored;
        });
        for (const TestUnit& u : units) {
            MultiplexerUnit(mux.get(), View(u));
        }
        EXPECT_TRUE(MultiplexerFinish(mux.get()));
        EXPECT_TRUE(OutputBufferFlush(&out));
        return io.data;
    }
};

// The units in the order they must come out: by DTS, video first on a tie.
std::vector<TestUnit> DecodeOrder(std::vector<TestUnit> units) {
    std::stable_sort(units.begin(), units.end(), [](const TestUnit& a, const TestUnit& b) {
        return a.llDts != b.llDts ? a.llDts < b.llDts : a.nKind < b.nKind;
    });
    return units;
}

// The least rate at which a unit's bytes can come in no earlier than llPreload (27 MHz) before
// its DTS and whole by it: the most bytes any run of units in decode order holds over the time
// from the first's earliest arrival to the last's DTS.
int64_t PeakRate(const std::vector<TestUnit>& ordered, int64_t llPreload) {
    double dPeak = 0;
    for (size_t j = 0; j < ordered.size(); ++j) {
        double dBytes = 0;
        for (size_t k = j; k < ordered.size(); ++k) {
            dBytes += static_cast<double>(ordered[k].data.size());
            const double dSpan =
                static_cast<double>((ordered[k].llDts - ordered[j].llDts) * SCR_PER_TICK +
                                    llPreload) /
                CLOCK_27MHZ;
            dPeak = std::max(dPeak, dBytes / dSpan);
        }
    }
    return static_cast<int64_t>(dPeak);
}

// a - b for 27 MHz values of which b may be held modulo the SCR's wrap.
int64_t ScrDelta(int64_t a, int64_t b) {
    int64_t d = ((a - b) % SCR_WRAP + SCR_WRAP) % SCR_WRAP;
    return d > SCR_WRAP / 2 ? d - SCR_WRAP : d;
}

struct StreamCase {
    const char* pszName;
    bool bVideo;
    bool bAudio;
    double dSeconds;
    double dAudioLate;   // seconds audio is stored behind its video
    double dGapAt;       // a gap in both streams' times from here (0: none)
    double dGapSeconds;  // of this length
    int64_t llStart;     // the first DTS
    int nBurstAt;        // video frame where big I-pictures begin (-1: none)
    int nBurstFrames;
};

// Video: 25 frames/s, I every 12 frames, DTS one frame before PTS; audio 192 kbit/s from the
// first picture's PTS on.
std::vector<TestUnit> MakeUnits(const StreamCase& c) {
    std::vector<TestUnit> units;
    const int64_t llGapAt = static_cast<int64_t>(c.dGapAt * TICKS_PER_SECOND);
    const int64_t llGap = static_cast<int64_t>(c.dGapSeconds * TICKS_PER_SECOND);
    auto shift = [&](int64_t llOffset) {
        return c.llStart + llOffset + (llGapAt > 0 && llOffset >= llGapAt ? llGap : 0);
    };
    const int nFrames = static_cast<int>(c.dSeconds * 25);
    for (int i = 0; c.bVideo && i < nFrames; ++i) {
        const bool bBurst = c.nBurstAt >= 0 && i >= c.nBurstAt && i < c.nBurstAt + c.nBurstFrames;
        const char cType = bBurst || i % 12 == 0 ? 'I' : 'P';
        const size_t nSize = bBurst ? 250000 : cType == 'I' ? 60000 : 12000 + (i * 7919) % 9000;
        const int64_t llDts = shift(i * FRAME);
        units.push_back(TestUnit{STREAM_VIDEO, llDts + FRAME, llDts,
                                 Filled(nSize, static_cast<uint32_t>(i)), cType, llDts});
    }
    const int nAudioFrames = static_cast<int>(c.dSeconds * TICKS_PER_SECOND / AUDIO_FRAME);
    const int64_t llLate = static_cast<int64_t>(c.dAudioLate * TICKS_PER_SECOND);
    for (int i = 0; c.bAudio && i < nAudioFrames; ++i) {
        const int64_t llPts = shift(FRAME + i * AUDIO_FRAME);
        units.push_back(TestUnit{STREAM_AUDIO, llPts, llPts,
                                 Filled(AUDIO_FRAME_BYTES, 0x80000000u + i), 0, llPts + llLate});
    }
    return units;
}

Bytes Concat(const std::vector<TestUnit>& units, StreamKind nKind) {
    Bytes all;
    for (const TestUnit& u : units) {
        if (u.nKind == nKind) {
            all.insert(all.end(), u.data.begin(), u.data.end());
        }
    }
    return all;
}

constexpr int64_t WRAP_START = TIMESTAMP_WRAP - 2 * TICKS_PER_SECOND;

const StreamCase STREAM_CASES[] = {
    {"VideoOnly", true, false, 10, 0, 0, 0, 90000, -1, 0},
    {"AudioOnly", false, true, 10, 0, 0, 0, 90000, -1, 0},
    {"AudioStoredLate", true, true, 10, 2.5, 0, 0, 90000, -1, 0},
    {"GapOfThreeSeconds", true, true, 10, 0.5, 4, 3, 90000, -1, 0},
    {"PastTheWrap", true, true, 6, 1, 0, 0, WRAP_START, -1, 0},
    {"BurstOfBigPictures", true, true, 8, 1, 0, 0, 90000, 50, 6},
    {"StartAtZero", true, true, 4, 0, 0, 0, 0, 0, 4},
};

class MultiplexerStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MultiplexerStreams, PacksInDecodeOrderOnTheirClock) {
    const StreamCase& c = GetParam();
    const std::vector<TestUnit> units = MakeUnits(c);
    Chain chain(MuxOptions{}, c.bVideo, c.bAudio, 1835008);
    const Bytes& out = chain.Run(units);
    const ParsedProgramStream ps = ParseProgramStream(out.data(), out.size());
    ASSERT_EQ(ps.error, "");

    // Every unit, in decode order, begins a PES packet with its timestamps.
    const std::vector<TestUnit> ordered = DecodeOrder(units);
    std::vector<const ParsedPes*> starts;
    for (const ParsedPes& pes : ps.pes) {
        if (pes.bPts) {
            starts.push_back(&pes);
        }
    }
    ASSERT_EQ(starts.size(), ordered.size());
    // Times are kept, or on a line that begins near 0, all moved on alike so that the clock
    // begins at 0 and not from across its wrap.
    const int64_t llShift = chain.mux->stats.llTimeShift;
    const int64_t llFirstDts = ordered.front().llDts;
    EXPECT_EQ(llShift, std::max<int64_t>(0, MUX_PRELOAD / SCR_PER_TICK - llFirstDts));
    EXPECT_GE(ps.packs.front().llScr, 0);
    EXPECT_LE(ps.packs.front().llScr, TimestampField(llFirstDts + llShift) * SCR_PER_TICK);
    int64_t allDts[2] = {0, 0};  // the DTS of each kind's unit under way
    size_t nNext = 0;
    for (const ParsedPes& pes : ps.pes) {
        const int nKind = ps_parse::IsVideoId(pes.byStreamId) ? STREAM_VIDEO : STREAM_AUDIO;
        if (pes.bPts) {
            const TestUnit& u = ordered[nNext++];
            ASSERT_EQ(nKind, u.nKind) << "unit " << nNext - 1;
            EXPECT_EQ(pes.llPts, TimestampField(u.llPts + llShift));
            EXPECT_EQ(pes.bDts, u.llDts != u.llPts);
            if (pes.bDts) {
                EXPECT_EQ(pes.llDts, TimestampField(u.llDts + llShift));
            }
            allDts[nKind] = u.llDts + llShift;
        }
        // Its pack arrives by its unit's DTS and no more than 0.7 s before.
        const int64_t llEarly = ScrDelta(allDts[nKind] * SCR_PER_TICK, ps.packs[pes.nPack].llScr);
        EXPECT_GE(llEarly, 0) << "PES at " << pes.nOffset;
        EXPECT_LE(llEarly, CLOCK_27MHZ * 7 / 10) << "PES at " << pes.nOffset;
    }

    // The rate: enough for the stream, not far above its real peak.
    int nMaxRate = 0;
    for (const ParsedPack& pack : ps.packs) {
        nMaxRate = std::max(nMaxRate, pack.nMuxRate);
    }
    const int64_t llRate = int64_t{nMaxRate} * 50;
    EXPECT_GE(llRate, PeakRate(ordered, CLOCK_27MHZ * 7 / 10));
    EXPECT_LE(llRate, PeakRate(ordered, MUX_PRELOAD) * 3 / 2);
    EXPECT_LE(llRate, int64_t{ps.nRateBound} * 50);

    EXPECT_EQ(ParsedPayload(ps, out.data(), true), Concat(ordered, STREAM_VIDEO));
    EXPECT_EQ(ParsedPayload(ps, out.data(), false), Concat(ordered, STREAM_AUDIO));
    EXPECT_EQ(chain.mux->stats.llLate, 0);
    EXPECT_EQ(chain.mux->stats.llOutOfOrder, 0);
    EXPECT_EQ(chain.packer.stats.llLateUnits, 0);
    EXPECT_EQ(chain.packer.stats.llRateHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiplexerStreams, ::testing::ValuesIn(STREAM_CASES),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.pszName);
                         });

// The logged tests' times are put this far on from 0 and logged from it: far enough that the
// multiplexer keeps them as they are.
constexpr int64_t LOG_BASE = TICKS_PER_SECOND;

// A writer that logs what it is handed, one line a call, and may fail at a given call.
struct LogWriter {
    std::vector<std::string> log;
    int nFailAt = -1;  // 0-based pfnUnit call that returns false
    int nUnits = 0;

    ContainerWriter Writer() { return ContainerWriter{&Begin, &Parameters, &Unit, &End, this}; }
    static bool Begin(void* pContext, const MuxStream aStreams[STREAM_KINDS]) {
        std::string line = "begin";
        if (aStreams[STREAM_VIDEO].bPresent) {
            line += " video " + std::to_string(aStreams[STREAM_VIDEO].video.nWidth);
        }
        if (aStreams[STREAM_AUDIO].bPresent) {
            line += " audio " + std::to_string(aStreams[STREAM_AUDIO].audio.nSampleRate);
        }
        static_cast<LogWriter*>(pContext)->log.push_back(line);
        return true;
    }
    static bool Parameters(void* pContext, StreamKind nKind, const MuxStream& s) {
        static_cast<LogWriter*>(pContext)->log.push_back(
            nKind == STREAM_VIDEO ? "video " + std::to_string(s.video.nWidth)
                                  : "audio " + std::to_string(s.audio.nSampleRate));
        return true;
    }
    static bool Unit(void* pContext, const AccessUnit& u, const MuxTiming&) {
        LogWriter* p = static_cast<LogWriter*>(pContext);
        p->log.push_back(std::string(u.nKind == STREAM_VIDEO ? "V " : "A ") +
                         std::to_string(u.llDts - LOG_BASE));
        return p->nUnits++ != p->nFailAt;
    }
    static bool End(void* pContext) {
        static_cast<LogWriter*>(pContext)->log.push_back("end");
        return true;
    }
};

struct LoggedMux {
    LogWriter writer;
    std::unique_ptr<Multiplexer> mux = std::make_unique<Multiplexer>();
    Bytes memory = Bytes(MULTIPLEXER_MEMORY);
    explicit LoggedMux(MuxOptions options = {}, int nFailAt = -1) {
        writer.nFailAt = nFailAt;
        EXPECT_TRUE(MultiplexerInit(mux.get(), writer.Writer(), memory.data(), MULTIPLEXER_MEMORY,
                                    &options));
    }
    void Unit(StreamKind nKind, int64_t llDts, int nSize = 100, int64_t llPts = -1) {
        TestUnit u{nKind,
                   LOG_BASE + (llPts >= 0 ? llPts : llDts),
                   LOG_BASE + llDts,
                   Bytes(nSize, 0x55),
                   'P',
                   0};
        MultiplexerUnit(mux.get(), View(u));
    }
};

using Log = std::vector<std::string>;

TEST(Multiplexer, CleanStartLeavesOutAudioBeforeTheFirstPicture) {
    for (bool bKeepAll : {false, true}) {
        LoggedMux m(MuxOptions{bKeepAll});
        MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
        MultiplexerAudioParameters(m.mux.get(), 0xC0, Audio());
        // Audio stored ahead of the video; the first picture is shown at 10000.
        m.Unit(STREAM_AUDIO, 5000);
        m.Unit(STREAM_AUDIO, 8000);
        m.Unit(STREAM_AUDIO, 11000);
        m.Unit(STREAM_VIDEO, 6400, 100, 10000);
        m.Unit(STREAM_VIDEO, 10000);
        EXPECT_TRUE(MultiplexerFinish(m.mux.get()));
        const Log kept = {"begin video 720 audio 48000", "V 6400", "V 10000", "A 11000", "end"};
        const Log all = {"begin video 720 audio 48000",
                         "A 5000",
                         "V 6400",
                         "A 8000",
                         "V 10000",
                         "A 11000",
                         "end"};
        EXPECT_EQ(m.writer.log, bKeepAll ? all : kept);
        EXPECT_EQ(m.mux->stats.llAudioBeforeStart, bKeepAll ? 0 : 2);
    }
}

TEST(Multiplexer, AudioStoredLateStillGoesOutInDecodeOrder) {
    LoggedMux m;
    MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
    MultiplexerAudioParameters(m.mux.get(), 0xC0, Audio());
    // Video up to 2.8 s before the audio of its time; the look-ahead waits for it.
    for (int i = 0; i < 72; ++i) {
        m.Unit(STREAM_VIDEO, i * FRAME);
    }
    m.Unit(STREAM_AUDIO, FRAME / 2);
    m.Unit(STREAM_AUDIO, FRAME * 3 / 2);
    EXPECT_TRUE(MultiplexerFinish(m.mux.get()));
    ASSERT_GE(m.writer.log.size(), 5u);
    EXPECT_EQ(Log(m.writer.log.begin(), m.writer.log.begin() + 5),
              Log({"begin video 720 audio 48000", "V 0", "A 1800", "V 3600", "A 5400"}));
    EXPECT_EQ(m.mux->stats.llOutOfOrder, 0);
    EXPECT_EQ(m.mux->stats.llEarlyOut, 0);
}

TEST(Multiplexer, ParameterChangeComesBeforeItsUnit) {
    LoggedMux m;
    MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
    m.Unit(STREAM_VIDEO, 0);
    m.Unit(STREAM_VIDEO, FRAME);
    VideoParameters smaller = Video(0);
    smaller.nWidth = 352;
    MultiplexerVideoParameters(m.mux.get(), 0xE0, smaller);
    m.Unit(STREAM_VIDEO, 2 * FRAME);
    EXPECT_TRUE(MultiplexerFinish(m.mux.get()));
    EXPECT_EQ(m.writer.log,
              Log({"begin video 720", "V 0", "V 3600", "video 352", "V 7200", "end"}));
}

TEST(Multiplexer, StreamThatBeginsAfterTheLookAheadIsAnnounced) {
    LoggedMux m;
    MultiplexerAudioParameters(m.mux.get(), 0xC0, Audio());
    for (int i = 0; i < 200; ++i) {
        m.Unit(STREAM_AUDIO, i * AUDIO_FRAME);
    }
    MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
    m.Unit(STREAM_VIDEO, 200 * AUDIO_FRAME);
    EXPECT_TRUE(MultiplexerFinish(m.mux.get()));
    EXPECT_EQ(m.writer.log.front(), "begin audio 48000");
    EXPECT_EQ(std::count(m.writer.log.begin(), m.writer.log.end(), "video 720"), 1);
    EXPECT_EQ(m.mux->stats.allUnitsOut[STREAM_AUDIO], 200);  // no picture to start from yet
    EXPECT_EQ(m.mux->stats.allUnitsOut[STREAM_VIDEO], 1);
}

TEST(Multiplexer, FailedWriteStopsEveryCall) {
    LoggedMux m(MuxOptions{}, 2);
    MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
    for (int i = 0; i < 100; ++i) {
        m.Unit(STREAM_VIDEO, i * FRAME);
    }
    EXPECT_FALSE(MultiplexerFinish(m.mux.get()));
    EXPECT_TRUE(m.mux->stats.bFailed);
    EXPECT_EQ(m.writer.log, Log({"begin video 720", "V 0", "V 3600", "V 7200"}));
}

TEST(Multiplexer, FullQueueHandsOnTheEarliestEarly) {
    LoggedMux m;
    MultiplexerVideoParameters(m.mux.get(), 0xE0, Video(0));
    // 1.5 MiB pictures: four fill the queue long before 3 s of them.
    for (int i = 0; i < 10; ++i) {
        m.Unit(STREAM_VIDEO, i * FRAME, 3 << 19);
    }
    EXPECT_GT(m.mux->stats.llEarlyOut, 0);
    EXPECT_TRUE(MultiplexerFinish(m.mux.get()));
    ASSERT_EQ(m.writer.log.size(), 12u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(m.writer.log[1 + i], "V " + std::to_string(i * FRAME));
    }
    EXPECT_EQ(m.mux->stats.allBytesOut[STREAM_VIDEO], 10 * (3 << 19));
}

// A writer that leaves every unit's bytes where the queue holds them, as the program stream's
// in-place writes do, until the keeper releases them: each release checks that the bytes are
// still what was handed on.
struct KeptWriter {
    struct Held {
        const uint8_t* pby;
        Bytes copy;
        int64_t llMark;
    };
    std::vector<Held> held;
    int64_t llUnits = 0;
    int nReleases = 0;
    int nChanged = 0;
    std::vector<int64_t> dts;

    ContainerWriter Writer() { return ContainerWriter{&Begin, nullptr, &Unit, &End, this}; }
    MuxByteKeeper Keeper() { return MuxByteKeeper{&Mark, &Release, this}; }
    static bool Begin(void*, const MuxStream*) { return true; }
    static bool Unit(void* pContext, const AccessUnit& u, const MuxTiming&) {
        auto* p = static_cast<KeptWriter*>(pContext);
        p->llUnits += 1;
        p->held.push_back(Held{u.pbyData, Bytes(u.pbyData, u.pbyData + u.nSize), p->llUnits});
        p->dts.push_back(u.llDts);
        return true;
    }
    static bool End(void*) { return true; }
    static int64_t Mark(void* pContext) { return static_cast<KeptWriter*>(pContext)->llUnits; }
    static void Release(void* pContext, int64_t llMark) {
        auto* p = static_cast<KeptWriter*>(pContext);
        p->nReleases += 1;
        p->CheckUpTo(llMark);
    }
    void CheckUpTo(int64_t llMark) {
        size_t n = 0;
        while (n < held.size() && held[n].llMark <= llMark) {
            nChanged += Bytes(held[n].pby, held[n].pby + held[n].copy.size()) != held[n].copy;
            ++n;
        }
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

TEST(Multiplexer, KeptBytesStayUntilReleased) {
    struct Case {
        const char* pszName;
        int nUnits;
        int nSize;
        int64_t llStep;  // DTS ticks between units
    };
    // The queue's bytes wrap many times; its entries fill before its look-ahead is spanned.
    const Case CASES[] = {
        {"bytes wrap", 600, 100000, FRAME},
        {"entries fill", 3 * MUX_QUEUE_ENTRIES, 64, 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.pszName);
        KeptWriter writer;
        auto mux = std::make_unique<Multiplexer>();
        Bytes memory(MULTIPLEXER_MEMORY);
        ASSERT_TRUE(MultiplexerInit(mux.get(), writer.Writer(), memory.data(), MULTIPLEXER_MEMORY,
                                    nullptr));
        MultiplexerKeepBytes(mux.get(), writer.Keeper());
        MultiplexerVideoParameters(mux.get(), 0xE0, Video(0));
        std::vector<Bytes> sent;
        for (int i = 0; i < c.nUnits; ++i) {
            TestUnit u{STREAM_VIDEO,
                       LOG_BASE + i * c.llStep,
                       LOG_BASE + i * c.llStep,
                       Filled(static_cast<size_t>(c.nSize + i % 7), static_cast<uint32_t>(i)),
                       i == 0 ? 'I' : 'P',
                       0};
            sent.push_back(u.data);
            MultiplexerUnit(mux.get(), View(u));
        }
        ASSERT_TRUE(MultiplexerFinish(mux.get()));
        writer.CheckUpTo(writer.llUnits);
        EXPECT_GT(writer.nReleases, 0);
        EXPECT_EQ(writer.nChanged, 0);
        ASSERT_EQ(writer.llUnits, c.nUnits);
        EXPECT_TRUE(std::is_sorted(writer.dts.begin(), writer.dts.end()));
    }
}

// --- Real streams made by ffmpeg ----------------------------------------------------------

// The access units of an MPEG-2 video elementary stream: each picture with the sequence and GOP
// headers before it; the times from 25 frames/s, closed GOPs, one frame of reordering.
std::vector<TestUnit> SplitVideo(const Bytes& es, int64_t llStart, VideoParameters* pVideo) {
    std::vector<size_t> starts;  // where each unit begins
    bool bPicture = false;
    size_t nUnitStart = 0;
    for (size_t k = 0; k + 3 < es.size(); ++k) {
        if (es[k] != 0 || es[k + 1] != 0 || es[k + 2] != 1) {
            continue;
        }
        const uint8_t byCode = es[k + 3];
        if (byCode == 0xB3 || byCode == 0xB8 || byCode == 0x00) {
            if (bPicture) {
                starts.push_back(nUnitStart);
                nUnitStart = k;
                bPicture = false;
            }
            bPicture = bPicture || byCode == 0x00;
        }
    }
    starts.push_back(nUnitStart);
    std::vector<TestUnit> units;
    int64_t llGopFirst = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t nEnd = i + 1 < starts.size() ? starts[i + 1] : es.size();
        Bytes data(es.begin() + static_cast<long>(starts[i]), es.begin() + static_cast<long>(nEnd));
        size_t nPic = 0;
        while (!(data[nPic] == 0 && data[nPic + 1] == 0 && data[nPic + 2] == 1 &&
                 data[nPic + 3] == 0)) {
            if (data[nPic] == 0 && data[nPic + 1] == 0 && data[nPic + 2] == 1 &&
                data[nPic + 3] == 0xB8) {
                llGopFirst = static_cast<int64_t>(i);
            }
            ++nPic;
        }
        const int nTref = data[nPic + 4] << 2 | data[nPic + 5] >> 6;
        const int nType = data[nPic + 5] >> 3 & 7;
        const int64_t llDts = llStart + static_cast<int64_t>(i) * FRAME;
        const int64_t llPts = llStart + (llGopFirst + nTref + 1) * FRAME;
        units.push_back(TestUnit{STREAM_VIDEO, llPts, llDts, data, "?IPB"[nType & 3], llDts});
    }
    // sequence_header(): after the code 12 bits width, 12 height, 4 aspect, 4 rate, 18 bit rate,
    // a marker, 10 bits vbv_buffer_size in 16 Kibit units.
    *pVideo = Video(((es[10] & 0x1F) << 5 | es[11] >> 3) * 2048);
    pVideo->nWidth = es[4] << 4 | es[5] >> 4;
    pVideo->nHeight = (es[5] & 0x0F) << 8 | es[6];
    return units;
}

// MPEG-1 layer II frames, by the size their headers give.
std::vector<TestUnit> SplitAudio(const Bytes& es, int64_t llStart, double dLateSeconds) {
    static const int aKbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                  128, 160, 192, 224, 256, 320, 384, 0};
    static const int aRate[4] = {44100, 48000, 32000, 0};
    std::vector<TestUnit> units;
    size_t k = 0;
    for (int i = 0; k + 4 <= es.size(); ++i) {
        EXPECT_TRUE(es[k] == 0xFF && (es[k + 1] & 0xFE) == 0xFC) << "no layer II frame at " << k;
        const int nRate = aRate[es[k + 2] >> 2 & 3];
        const size_t nSize = 144 * 1000 * aKbps[es[k + 2] >> 4] / nRate + (es[k + 2] >> 1 & 1);
        if (nRate == 0 || nSize < 4 || k + nSize > es.size()) {
            break;
        }
        const int64_t llPts = llStart + int64_t{i} * 1152 * CLOCK_90KHZ / nRate;
        units.push_back(TestUnit{
            STREAM_AUDIO, llPts, llPts,
            Bytes(es.begin() + static_cast<long>(k), es.begin() + static_cast<long>(k + nSize)), 0,
            llPts + static_cast<int64_t>(dLateSeconds * CLOCK_90KHZ)});
        k += nSize;
    }
    return units;
}

TEST(MultiplexerFfmpeg, RealStreamsDecodeCleanAndCopyOutByteForByte) {
    if (!HaveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const TempDir dir("yvl-mux");
    const std::string m2v = dir / "source.m2v";
    const std::string mp2 = dir / "source.mp2";
    const std::vector<std::string> common = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                             "error",  "-y",       "-f",           "lavfi"};
    std::vector<std::string> video = common;
    video.insert(video.end(), {"-i", "testsrc2=size=720x576:rate=25:duration=6", "-c:v",
                               "mpeg2video", "-b:v", "6M", "-g", "12", "-bf", "2", "-flags",
                               "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video", m2v});
    std::vector<std::string> audio = common;
    audio.insert(audio.end(), {"-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:a",
                               "mp2", "-b:a", "192k", "-f", "mp2", mp2});
    ASSERT_EQ(RunProgram(video).nExit, 0);
    ASSERT_EQ(RunProgram(audio).nExit, 0);
    const Bytes sourceVideo = ReadFileBytes(m2v);
    const Bytes sourceAudio = ReadFileBytes(mp2);

    const int64_t llStart = CLOCK_90KHZ;
    VideoParameters params{};
    std::vector<TestUnit> units = SplitVideo(sourceVideo, llStart, &params);
    const std::vector<TestUnit> audioUnits = SplitAudio(sourceAudio, llStart + FRAME, 2.0);
    units.insert(units.end(), audioUnits.begin(), audioUnits.end());
    ASSERT_GE(units.size(), 150u + 250u);

    Chain chain(MuxOptions{}, false, true, 0);
    MultiplexerVideoParameters(chain.mux.get(), 0xE0, params);
    const std::string mpg = dir / "out.mpg";
    ASSERT_TRUE(WriteFileBytes(mpg, chain.Run(units)));
    EXPECT_EQ(chain.mux->stats.llLate, 0);
    EXPECT_EQ(ParseProgramStream(chain.io.data.data(), chain.io.data.size()).error, "");

    const ProgramResult decode =
        RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", mpg, "-f", "null", "-"});
    EXPECT_EQ(decode.nExit, 0);
    EXPECT_EQ(decode.strErr, "");
    const std::string copiedVideo = dir / "copied.m2v";
    const std::string copiedAudio = dir / "copied.mp2";
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mpg, "-map", "0:v", "-c",
                          "copy", "-f", "mpeg2video", copiedVideo})
                  .nExit,
              0);
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mpg, "-map", "0:a", "-c",
                          "copy", "-f", "mp2", copiedAudio})
                  .nExit,
              0);
    EXPECT_TRUE(ReadFileBytes(copiedVideo) == sourceVideo);
    EXPECT_TRUE(ReadFileBytes(copiedAudio) == sourceAudio);
}

}  // namespace
