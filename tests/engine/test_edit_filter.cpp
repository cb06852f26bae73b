// The edit filter over synthetic streams: GOPs of twelve pictures at 25 frames a second (open,
// closed with leading B-pictures, closed without), audio frames of 1152 samples at 48 kHz,
// through the filter into a sink that records what it is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/edit_filter.h"

namespace {

constexpr int64_t FRAME = 3600;        // 25 frames a second
constexpr int64_t AUDIO_FRAME = 2160;  // 1152 samples at 48 kHz
constexpr int64_t BASE = 900000;       // the first picture's PTS: 10 s
constexpr int GOP = 12;

enum GopKind {
    GOP_OPEN,            // leading B-pictures that refer to the GOP before, closed_gop 0
    GOP_CLOSED_LEADING,  // leading B-pictures predicted from the I-picture only, closed_gop 1
    GOP_PLAIN            // no leading B-pictures, closed_gop 1
};

struct Shape {
    GopKind nKind;
    int nGops;
    bool bSequenceEveryGop;
    int64_t llAudioStart;  // first audio frame's PTS, from BASE
    int64_t llAudioLag;    // audio is stored this much after the video that decodes with it
    int nWidth;
    int64_t llBase;
};

Shape DefaultShape(GopKind nKind) {
    return Shape{nKind, 8, true, -1000, 0, 720, BASE};
}

struct SourceUnit {
    AccessUnit unit;
    std::vector<uint8_t> bytes;
    int64_t llKey;  // the order the source holds them in
};

struct Source {
    std::vector<SourceUnit> units;  // in the order they are handed over
    std::vector<uint8_t> sequence;
    int nWidth = 0;
    int64_t llVideoEnd = 0;         // the end of the last picture shown
    std::vector<int64_t> audioPts;  // every audio frame's PTS, by index
};

void PutIndex(std::vector<uint8_t>* pBytes, int32_t nIndex) {
    for (int k = 3; k >= 0; --k) {
        pBytes->push_back(static_cast<uint8_t>(static_cast<uint32_t>(nIndex) >> (8 * k)));
    }
}

int32_t GetIndex(const uint8_t* pby) {
    return static_cast<int32_t>((uint32_t{pby[0]} << 24) | (uint32_t{pby[1]} << 16) |
                                (uint32_t{pby[2]} << 8) | pby[3]);
}

// The picture's display index (its PTS is BASE + index * FRAME), from the bytes after its
// picture header.
int PictureIndex(const std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k + 9 < bytes.size(); ++k) {
        if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1 && bytes[k + 3] == 0) {
            return GetIndex(&bytes[k + 6]);
        }
    }
    return -1000;
}

// The flags byte of the GOP header in a picture's bytes, or -1.
int GopFlags(const std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k + 7 < bytes.size(); ++k) {
        if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1 && bytes[k + 3] == 0xB8) {
            return bytes[k + 7];
        }
    }
    return -1;
}

Source MakeSource(const Shape& shape) {
    Source src;
    src.nWidth = shape.nWidth;
    src.sequence = {0x00,
                    0x00,
                    0x01,
                    0xB3,
                    static_cast<uint8_t>(shape.nWidth >> 4),
                    static_cast<uint8_t>((shape.nWidth & 15) << 4 | 2),
                    0x40,
                    0x13,
                    0xFF,
                    0xFF,
                    0xE0,
                    0x18};
    // Display offsets from the GOP's I-picture, in decode order, after the I-picture and its
    // leading B-pictures: ten pictures when the next GOP's leading B-pictures follow, twelve
    // otherwise.
    const std::vector<int> ten = {3, 1, 2, 6, 4, 5, 9, 7, 8};
    std::vector<int> twelve = ten;
    twelve.push_back(11);
    twelve.push_back(10);
    int nDecode = 0;
    for (int g = 0; g < shape.nGops; ++g) {
        const bool bLeading = g > 0 && shape.nKind != GOP_PLAIN;
        const bool bNextLeading = g + 1 < shape.nGops && shape.nKind != GOP_PLAIN;
        std::vector<int> order = {0};
        if (bLeading) {
            order.push_back(-2);
            order.push_back(-1);
        }
        const std::vector<int>& rest = bNextLeading ? ten : twelve;
        order.insert(order.end(), rest.begin(), rest.end());
        for (size_t k = 0; k < order.size(); ++k) {
            const int nOffset = order[k];
            const int nIndex = g * GOP + nOffset;
            SourceUnit su;
            AccessUnit& u = su.unit;
            std::memset(&u, 0, sizeof(u));
            u.nKind = STREAM_VIDEO;
            u.byStreamId = 0xE0;
            u.llPts = shape.llBase + nIndex * FRAME;
            u.llDts = shape.llBase + (nDecode - 1) * FRAME;
            u.llDuration = FRAME;
            const bool bAnchor =
                nOffset == 0 || nOffset == 3 || nOffset == 6 || nOffset == 9 || nOffset == 11;
            u.cPictureType = nOffset == 0 ? 'I' : (bAnchor ? 'P' : 'B');
            u.nTemporalReference = nOffset + (bLeading ? 2 : 0);
            if (nOffset == 0) {
                u.bSequenceHeader = g == 0 || shape.bSequenceEveryGop;
                u.bGopHeader = true;
                if (u.bSequenceHeader) {
                    su.bytes = src.sequence;
                }
                const bool bClosed = g == 0 || shape.nKind != GOP_OPEN;
                const uint8_t gop[] = {0x00,
                                       0x00,
                                       0x01,
                                       0xB8,
                                       0x00,
                                       0x08,
                                       static_cast<uint8_t>(g),
                                       bClosed ? uint8_t{0x40} : uint8_t{0}};
                su.bytes.insert(su.bytes.end(), gop, gop + sizeof(gop));
            }
            const uint8_t picture[] = {0x00,
                                       0x00,
                                       0x01,
                                       0x00,
                                       static_cast<uint8_t>(u.nTemporalReference >> 2),
                                       static_cast<uint8_t>(u.cPictureType)};
            su.bytes.insert(su.bytes.end(), picture, picture + sizeof(picture));
            PutIndex(&su.bytes, nIndex);
            su.bytes.resize(su.bytes.size() + (nOffset == 0 ? 2000 : 300), 0x55);
            su.llKey = u.llDts;
            src.units.push_back(su);
            ++nDecode;
            src.llVideoEnd = std::max(src.llVideoEnd, u.llPts + FRAME);
        }
    }
    // Audio from llAudioStart to two frames past the video's end.
    for (int j = 0;; ++j) {
        const int64_t llPts = shape.llBase + shape.llAudioStart + j * AUDIO_FRAME;
        if (llPts > src.llVideoEnd + 2 * AUDIO_FRAME) {
            break;
        }
        SourceUnit su;
        AccessUnit& u = su.unit;
        std::memset(&u, 0, sizeof(u));
        u.nKind = STREAM_AUDIO;
        u.byStreamId = 0xC0;
        u.llPts = llPts;
        u.llDts = llPts;
        u.llDuration = AUDIO_FRAME;
        su.bytes = {0xFF, 0xFD};
        PutIndex(&su.bytes, j);
        su.bytes.resize(576, 0x33);
        su.llKey = llPts + shape.llAudioLag;
        src.units.push_back(su);
        src.audioPts.push_back(llPts);
    }
    std::stable_sort(src.units.begin(), src.units.end(),
                     [](const SourceUnit& a, const SourceUnit& b) { return a.llKey < b.llKey; });
    for (SourceUnit& su : src.units) {
        su.unit.pbyData = su.bytes.data();
        su.unit.nSize = static_cast<int>(su.bytes.size());
    }
    return src;
}

// What the filter handed on, one event a call.
struct Event {
    char cWhat;  // 'V' picture, 'A' audio frame, 'v' / 'a' parameters, '|' border
    AccessUnit unit;
    std::vector<uint8_t> bytes;
    int nIndex;  // the picture's display index or the audio frame's number
    int64_t llPartStart;
    int nWidth;
};

struct Recorder {
    std::vector<Event> events;
    EditFilter* pFilter = nullptr;
    int nSplitAfterPictures = -1;  // asks for a split once so many pictures came out
    int nPictures = 0;
};

void RecordVideoParameters(void* pContext, uint8_t, const VideoParameters& video) {
    Event e{};
    e.cWhat = 'v';
    e.nWidth = video.nWidth;
    e.bytes.assign(video.pbySequence, video.pbySequence + video.nSequence);
    static_cast<Recorder*>(pContext)->events.push_back(e);
}

void RecordAudioParameters(void* pContext, uint8_t, const AudioParameters&) {
    Event e{};
    e.cWhat = 'a';
    static_cast<Recorder*>(pContext)->events.push_back(e);
}

void RecordUnit(void* pContext, const AccessUnit& unit) {
    Recorder* pRec = static_cast<Recorder*>(pContext);
    Event e{};
    e.cWhat = unit.nKind == STREAM_VIDEO ? 'V' : 'A';
    e.unit = unit;
    e.bytes.assign(unit.pbyData, unit.pbyData + unit.nSize);
    e.unit.pbyData = nullptr;
    e.nIndex = unit.nKind == STREAM_VIDEO ? PictureIndex(e.bytes) : GetIndex(&e.bytes[2]);
    pRec->events.push_back(e);
    if (unit.nKind == STREAM_VIDEO && ++pRec->nPictures == pRec->nSplitAfterPictures) {
        EditFilterSplitAtNextGop(pRec->pFilter);
    }
}

void RecordBorder(void* pContext, int64_t llPartStart) {
    Event e{};
    e.cWhat = '|';
    e.llPartStart = llPartStart;
    static_cast<Recorder*>(pContext)->events.push_back(e);
}

void Feed(EditFilter* pFilter, const Source& src) {
    const AccessUnitSink sink = EditFilterSink(pFilter);
    bool bVideo = false;
    bool bAudio = false;
    for (const SourceUnit& su : src.units) {
        if (su.unit.nKind == STREAM_VIDEO && !bVideo) {
            VideoParameters video{};
            video.nWidth = src.nWidth;
            video.nHeight = 576;
            video.pbySequence = src.sequence.data();
            video.nSequence = static_cast<int>(src.sequence.size());
            sink.pfnVideoParameters(sink.pContext, 0xE0, video);
            bVideo = true;
        }
        if (su.unit.nKind == STREAM_AUDIO && !bAudio) {
            AudioParameters audio{1, 2, 48000, 2, 192000, 1152};
            sink.pfnAudioParameters(sink.pContext, 0xC0, audio);
            bAudio = true;
        }
        sink.pfnUnit(sink.pContext, su.unit);
    }
}

struct Harness {
    std::vector<uint8_t> memory = std::vector<uint8_t>(EDIT_FILTER_MEMORY);
    EditFilter filter;
    Recorder rec;

    bool Init(const std::vector<EditRangeTicks>& keep) {
        rec.pFilter = &filter;
        const AccessUnitSink out{&RecordVideoParameters, &RecordAudioParameters, &RecordUnit, &rec};
        if (!EditFilterInit(&filter, out, keep.empty() ? nullptr : keep.data(),
                            static_cast<int>(keep.size()), memory.data(), EDIT_FILTER_MEMORY)) {
            return false;
        }
        EditFilterSetBorderHook(&filter, &RecordBorder, &rec);
        return true;
    }
    std::vector<EditKeptRun> Runs() const {
        std::vector<EditKeptRun> runs(EDIT_MAX_RUNS);
        runs.resize(static_cast<size_t>(EditFilterKeptRanges(&filter, runs.data(), EDIT_MAX_RUNS)));
        return runs;
    }
};

// Display index intervals [a, b).
using Spans = std::vector<std::pair<int, int>>;

std::string SpansText(const Spans& spans) {
    std::string s;
    for (const auto& span : spans) {
        s += "[" + std::to_string(span.first) + "," + std::to_string(span.second) + ")";
    }
    return s;
}

// The pictures handed on, by display index, as intervals.
Spans KeptPictures(const std::vector<Event>& events) {
    std::vector<int> indices;
    for (const Event& e : events) {
        if (e.cWhat == 'V') {
            indices.push_back(e.nIndex);
        }
    }
    std::sort(indices.begin(), indices.end());
    Spans spans;
    for (int n : indices) {
        if (!spans.empty() && spans.back().second == n) {
            ++spans.back().second;
        } else {
            spans.push_back({n, n + 1});
        }
    }
    return spans;
}

// What every output must hold, whatever was cut: each run opens with a border, then the
// parameters, then a clean I-picture (sequence header, closed_gop); video decode times and
// audio times rise; each run's pictures are shown from where the previous run's end; each run
// keeps the audio frames wholly inside the time its pictures are shown (the last run, when it
// reached the input's end, keeps the audio after it).
void CheckOutput(const Harness& h, const std::vector<const Source*>& sources) {
    const std::vector<Event>& events = h.rec.events;
    const std::vector<EditKeptRun> runs = h.Runs();
    int nBorders = 0;
    int64_t llLastDts = INT64_MIN;
    int64_t llAudioEnd = INT64_MIN;
    int64_t llRunOutEnd = INT64_MIN;  // the previous run's pictures end, in the output
    int64_t llRunMinPts = INT64_MAX;
    int64_t llRunMaxEnd = INT64_MIN;
    bool bFirstPicture = false;
    std::vector<std::vector<int>> audioByRun(runs.size());
    auto closeRun = [&]() {
        if (nBorders > 0 && llRunMinPts != INT64_MAX) {
            if (llRunOutEnd != INT64_MIN) {
                EXPECT_EQ(llRunMinPts, llRunOutEnd) << "run " << nBorders - 1 << ": a gap or jump";
            }
            llRunOutEnd = llRunMaxEnd;
        }
        llRunMinPts = INT64_MAX;
        llRunMaxEnd = INT64_MIN;
    };
    for (size_t k = 0; k < events.size(); ++k) {
        const Event& e = events[k];
        if (e.cWhat == '|') {
            closeRun();
            ++nBorders;
            // The parameters come again: the video's at once, the audio's at once when known,
            // before the next frame at the latest.
            ASSERT_LT(k + 1, events.size());
            EXPECT_EQ(events[k + 1].cWhat, 'v') << "border " << nBorders;
            for (size_t j = k + 1; j < events.size() && events[j].cWhat != 'a'; ++j) {
                EXPECT_NE(events[j].cWhat, 'A')
                    << "border " << nBorders << ": audio before its parameters";
            }
            bFirstPicture = true;
            if (static_cast<size_t>(nBorders) <= runs.size()) {
                EXPECT_EQ(e.llPartStart, runs[nBorders - 1].llOutputStart);
            }
        } else if (e.cWhat == 'V') {
            ASSERT_GT(nBorders, 0) << "a picture before the first border";
            if (bFirstPicture) {
                EXPECT_EQ(e.unit.cPictureType, 'I') << "run " << nBorders;
                EXPECT_TRUE(e.unit.bSequenceHeader);
                ASSERT_GE(e.bytes.size(), 4u);
                EXPECT_EQ(e.bytes[3], 0xB3)
                    << "run " << nBorders << " opens without a sequence header";
                EXPECT_NE(GopFlags(e.bytes) & 0x40, 0)
                    << "run " << nBorders << ": closed_gop not set";
                EXPECT_EQ(GopFlags(e.bytes) & 0x20, 0) << "broken_link is left as it came";
                bFirstPicture = false;
            }
            EXPECT_GT(e.unit.llDts, llLastDts) << "picture " << e.nIndex;
            EXPECT_GE(e.unit.llPts, e.unit.llDts);
            llLastDts = e.unit.llDts;
            llRunMinPts = std::min(llRunMinPts, e.unit.llPts);
            llRunMaxEnd = std::max(llRunMaxEnd, e.unit.llPts + e.unit.llDuration);
        } else if (e.cWhat == 'A') {
            EXPECT_GE(e.unit.llPts, llAudioEnd) << "audio frame " << e.nIndex << " overlaps";
            llAudioEnd = e.unit.llPts + e.unit.llDuration;
            // The run it belongs to: the last one whose shift takes it back to its source time
            // and which starts before it.
            size_t nRun = runs.size();
            for (size_t r = 0; r < runs.size(); ++r) {
                const Source& src = *sources[static_cast<size_t>(runs[r].nInput)];
                const size_t j = static_cast<size_t>(e.nIndex);
                const int64_t llSource = e.unit.llPts + runs[r].llShift;
                if (j < src.audioPts.size() && src.audioPts[j] == llSource &&
                    llSource >= runs[r].llSourceStart) {
                    nRun = r;
                }
            }
            ASSERT_LT(nRun, runs.size()) << "audio frame " << e.nIndex << " of no run";
            audioByRun[nRun].push_back(e.nIndex);
        }
    }
    closeRun();
    EXPECT_EQ(static_cast<size_t>(nBorders), runs.size());
    // Each run's audio: the frames wholly inside its pictures' time, every one of them.
    for (size_t r = 0; r < runs.size(); ++r) {
        const EditKeptRun& run = runs[r];
        const Source& src = *sources[static_cast<size_t>(run.nInput)];
        const bool bLastOfInput = r + 1 == runs.size() || runs[r + 1].nInput != run.nInput;
        const bool bTrailing =
            bLastOfInput && r + 1 == runs.size() && run.llSourceEnd == src.llVideoEnd;
        EXPECT_EQ(bTrailing, run.bTrailing) << "run " << r;
        std::vector<int> expected;
        for (size_t j = 0; j < src.audioPts.size(); ++j) {
            const int64_t a = src.audioPts[j];
            if (a >= run.llSourceStart && (bTrailing || a + AUDIO_FRAME <= run.llSourceEnd)) {
                expected.push_back(static_cast<int>(j));
            }
        }
        EXPECT_EQ(audioByRun[r], expected) << "run " << r;
        if (!expected.empty()) {
            const int64_t llFirst = src.audioPts[static_cast<size_t>(expected.front())];
            EXPECT_LT(llFirst - run.llSourceStart, AUDIO_FRAME) << "run " << r;
            if (!bTrailing) {
                const int64_t llLastEnd =
                    src.audioPts[static_cast<size_t>(expected.back())] + AUDIO_FRAME;
                EXPECT_LT(run.llSourceEnd - llLastEnd, AUDIO_FRAME) << "run " << r;
            }
        }
    }
}

constexpr int64_t F(int n) {
    return n * FRAME;
}

struct KeepCase {
    const char* pszName;
    GopKind nKind;
    std::vector<EditRangeTicks> keep;
    Spans expected;  // pictures kept, by display index
    int nRuns;
    int nLeadingCut;  // leading B-pictures left out at run starts
};

// The open stream: GOP 0 shows pictures [0, 10); GOP g > 0 has its I-picture at 12g, its
// leading B-pictures at 12g - 2 and 12g - 1, and shows up to 12g + 10 (the last one to 96).
// The plain stream: GOP g shows [12g, 12g + 12).
const std::vector<KeepCase>& KeepCases() {
    static const std::vector<KeepCase> cases = {
        {"everything", GOP_OPEN, {{0, EDIT_OPEN_END}}, {{0, 96}}, 1, 0},
        {"no ranges: everything", GOP_OPEN, {}, {{0, 96}}, 1, 0},
        {"start mid-GOP, open end", GOP_OPEN, {{F(30), EDIT_OPEN_END}}, {{24, 96}}, 1, 2},
        {"start among the next GOP's leading B", GOP_OPEN, {{F(35), F(40)}}, {{24, 46}}, 1, 2},
        {"end mid-GOP", GOP_OPEN, {{0, F(40)}}, {{0, 46}}, 1, 0},
        {"end among the next GOP's leading B", GOP_OPEN, {{0, F(47)}}, {{0, 58}}, 1, 0},
        {"inside one GOP", GOP_OPEN, {{F(26), F(30)}}, {{24, 34}}, 1, 2},
        {"two ranges", GOP_OPEN, {{F(5), F(20)}, {F(50), F(70)}}, {{0, 22}, {48, 70}}, 2, 2},
        {"two ranges given backwards",
         GOP_OPEN,
         {{F(50), F(70)}, {F(5), F(20)}},
         {{0, 22}, {48, 70}},
         2,
         2},
        {"second start in a GOP kept already: one run",
         GOP_OPEN,
         {{0, F(20)}, {F(21), F(30)}},
         {{0, 34}},
         1,
         0},
        {"range past the end", GOP_OPEN, {{F(200), EDIT_OPEN_END}}, {}, 0, 0},
        {"start in the last GOP", GOP_OPEN, {{F(90), F(92)}}, {{84, 96}}, 1, 2},
        {"closed GOP keeps its leading B",
         GOP_CLOSED_LEADING,
         {{F(30), EDIT_OPEN_END}},
         {{22, 96}},
         1,
         0},
        {"plain GOPs, mid-GOP both ends", GOP_PLAIN, {{F(30), F(40)}}, {{24, 48}}, 1, 0},
        {"plain GOPs, two ranges",
         GOP_PLAIN,
         {{F(3), F(13)}, {F(60), F(61)}},
         {{0, 24}, {60, 72}},
         2,
         0},
    };
    return cases;
}

TEST(EditFilter, KeepRangesSnapToGopsAndFollowOn) {
    // Audio stored in step with the video, 1.5 s late, and 0.4 s ahead of it; its frames
    // starting with the first picture, before it, and so that one ends 500 ticks after the
    // first of two runs ends (to be left out) or just where it ends (to be kept).
    for (const int64_t llLag : {int64_t{0}, int64_t{135000}, int64_t{-36000}}) {
        for (const int64_t llAudioStart :
             {int64_t{0}, int64_t{-1000}, int64_t{-220}, int64_t{-720}}) {
            for (const KeepCase& c : KeepCases()) {
                SCOPED_TRACE(std::string(c.pszName) + ", audio lag " + std::to_string(llLag) +
                             ", audio from " + std::to_string(llAudioStart));
                Shape shape = DefaultShape(c.nKind);
                shape.llAudioLag = llLag;
                shape.llAudioStart = llAudioStart;
                const Source src = MakeSource(shape);
                Harness h;
                ASSERT_TRUE(h.Init(c.keep));
                Feed(&h.filter, src);
                EditFilterFinish(&h.filter);
                EXPECT_EQ(SpansText(KeptPictures(h.rec.events)), SpansText(c.expected));
                const std::vector<EditKeptRun> runs = h.Runs();
                ASSERT_EQ(static_cast<int>(runs.size()), c.nRuns);
                for (size_t r = 0; r < runs.size() && r < c.expected.size(); ++r) {
                    EXPECT_EQ(runs[r].llStart, F(c.expected[r].first));
                    EXPECT_EQ(runs[r].llEnd, F(c.expected[r].second));
                    EXPECT_EQ(runs[r].llDuration, F(c.expected[r].second - c.expected[r].first));
                }
                if (!runs.empty()) {
                    EXPECT_EQ(runs[0].llShift, 0) << "the first run keeps its times";
                }
                EXPECT_EQ(h.filter.stats.llLeadingCut, c.nLeadingCut);
                EXPECT_EQ(h.filter.stats.llAudioForced, 0);
                EXPECT_EQ(h.filter.stats.llAudioOutOfOrder, 0);
                EXPECT_EQ(h.filter.stats.llVideoIn, h.filter.stats.llVideoOut +
                                                        h.filter.stats.llVideoCut +
                                                        h.filter.stats.llLeadingCut);
                EXPECT_EQ(h.filter.stats.llAudioIn,
                          h.filter.stats.llAudioOut + h.filter.stats.llAudioCut);
                CheckOutput(h, {&src});
            }
        }
    }
}

// Whatever is kept whole goes out as it came: bytes, times and flags.
TEST(EditFilter, EverythingKeptPassesUnchanged) {
    const Source src = MakeSource(DefaultShape(GOP_OPEN));
    Harness h;
    ASSERT_TRUE(h.Init({}));
    Feed(&h.filter, src);
    EditFilterFinish(&h.filter);
    std::vector<const SourceUnit*> expected;
    for (const SourceUnit& su : src.units) {
        // The multiplexer's clean start leaves out audio before the first picture; so do we.
        if (su.unit.nKind == STREAM_VIDEO || su.unit.llPts >= BASE) {
            expected.push_back(&su);
        }
    }
    std::vector<const Event*> units;
    for (const Event& e : h.rec.events) {
        if (e.cWhat == 'V' || e.cWhat == 'A') {
            units.push_back(&e);
        }
    }
    ASSERT_EQ(units.size(), expected.size());
    for (size_t k = 0; k < units.size(); ++k) {
        EXPECT_EQ(units[k]->bytes, expected[k]->bytes) << k;
        EXPECT_EQ(units[k]->unit.llPts, expected[k]->unit.llPts) << k;
        EXPECT_EQ(units[k]->unit.llDts, expected[k]->unit.llDts) << k;
    }
}

// A run's first I-picture: the last sequence header put before it when it had none, closed_gop
// set in its GOP header and nothing else changed; the run's later GOP headers are as they came.
TEST(EditFilter, RunStartGetsSequenceHeaderAndClosedGop) {
    Shape shape = DefaultShape(GOP_OPEN);
    shape.bSequenceEveryGop = false;
    const Source src = MakeSource(shape);
    Harness h;
    ASSERT_TRUE(h.Init({{F(30), F(50)}}));
    Feed(&h.filter, src);
    EditFilterFinish(&h.filter);
    const SourceUnit* pSourceI = nullptr;
    const SourceUnit* pSourceNext = nullptr;
    for (const SourceUnit& su : src.units) {
        if (su.unit.llPts == BASE + F(24) && su.unit.nKind == STREAM_VIDEO) {
            pSourceI = &su;
        }
        if (su.unit.llPts == BASE + F(36) && su.unit.nKind == STREAM_VIDEO) {
            pSourceNext = &su;
        }
    }
    ASSERT_NE(pSourceI, nullptr);
    ASSERT_NE(pSourceNext, nullptr);
    std::vector<uint8_t> expected = src.sequence;
    expected.insert(expected.end(), pSourceI->bytes.begin(), pSourceI->bytes.end());
    expected[src.sequence.size() + 7] |= 0x40;
    const Event* pFirst = nullptr;
    const Event* pNext = nullptr;
    for (const Event& e : h.rec.events) {
        if (e.cWhat == 'V' && pFirst == nullptr) {
            pFirst = &e;
        }
        if (e.cWhat == 'V' && e.nIndex == 36) {
            pNext = &e;
        }
    }
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pNext, nullptr);
    EXPECT_EQ(pFirst->nIndex, 24);
    EXPECT_EQ(pFirst->bytes, expected);
    EXPECT_EQ(pNext->bytes, pSourceNext->bytes) << "a later GOP of the run is handed on as it came";
    EXPECT_EQ(GopFlags(pNext->bytes) & 0x40, 0);
    EXPECT_EQ(h.filter.stats.llSequencesAdded, 1);
    EXPECT_EQ(h.filter.stats.llGopsClosed, 1);
    // The I-picture decodes where its left-out B-pictures did, one frame before it shows.
    EXPECT_EQ(pFirst->unit.llPts - pFirst->unit.llDts, FRAME);
}

// A split asked for by the caller (a part grown too large) ends the part at the next GOP:
// the new part starts clean, its times follow on, and the border hook says where.
TEST(EditFilter, SplitAtNextGop) {
    struct SplitCase {
        const char* pszName;
        GopKind nKind;
        int nLeadingCut;
    };
    for (const SplitCase& c :
         {SplitCase{"open GOPs", GOP_OPEN, 2}, SplitCase{"closed GOPs", GOP_CLOSED_LEADING, 0},
          SplitCase{"plain GOPs", GOP_PLAIN, 0}}) {
        SCOPED_TRACE(c.pszName);
        const Source src = MakeSource(DefaultShape(c.nKind));
        Harness h;
        ASSERT_TRUE(h.Init({}));
        h.rec.nSplitAfterPictures = 30;  // in GOP 2: the split comes at GOP 3 (I-picture 36)
        Feed(&h.filter, src);
        EditFilterFinish(&h.filter);
        const std::vector<EditKeptRun> runs = h.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_FALSE(runs[0].bSplit);
        EXPECT_TRUE(runs[1].bSplit);
        const int nSecondStart = c.nKind == GOP_CLOSED_LEADING ? 34 : 36;
        EXPECT_EQ(runs[1].llStart, F(nSecondStart));
        EXPECT_EQ(runs[0].llEnd, F(c.nKind == GOP_PLAIN ? 36 : 34));
        EXPECT_EQ(h.filter.stats.llSplits, 1);
        EXPECT_EQ(h.filter.stats.llLeadingCut, c.nLeadingCut);
        const Spans expected = c.nLeadingCut > 0 ? Spans{{0, 34}, {36, 96}} : Spans{{0, 96}};
        EXPECT_EQ(SpansText(KeptPictures(h.rec.events)), SpansText(expected));
        CheckOutput(h, {&src});
    }
}

// Two inputs joined: the second one's ranges on its own line, its run following on from the
// first's end, its parameters handed at the border.
TEST(EditFilter, ContinueJoinsInputs) {
    const Source first = MakeSource(DefaultShape(GOP_OPEN));
    Shape second = DefaultShape(GOP_PLAIN);
    second.llBase = 5000000;
    second.nWidth = 352;
    second.llAudioLag = 90000;
    const Source next = MakeSource(second);
    Harness h;
    ASSERT_TRUE(h.Init({{0, F(40)}}));
    Feed(&h.filter, first);
    ASSERT_TRUE(EditFilterContinue(&h.filter, nullptr, 0));
    Feed(&h.filter, next);
    ASSERT_TRUE(
        EditFilterContinue(&h.filter, std::vector<EditRangeTicks>{{F(20), F(30)}}.data(), 1));
    Feed(&h.filter, next);
    EditFilterFinish(&h.filter);
    const std::vector<EditKeptRun> runs = h.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].nInput, 0);
    EXPECT_EQ(runs[1].nInput, 1);
    EXPECT_EQ(runs[2].nInput, 2);
    EXPECT_EQ(runs[1].llStart, 0);
    EXPECT_EQ(runs[1].llEnd, F(96));
    EXPECT_EQ(runs[2].llStart, F(12));
    EXPECT_EQ(runs[2].llEnd, F(36));
    EXPECT_EQ(runs[1].llOutputStart, BASE + F(46));
    EXPECT_EQ(runs[2].llOutputStart, BASE + F(46 + 96));
    EXPECT_FALSE(runs[1].bTrailing) << "another input follows: its audio ends with its video";
    // The new input's parameters come at its border.
    int nBorder = 0;
    for (size_t k = 0; k < h.rec.events.size(); ++k) {
        if (h.rec.events[k].cWhat == '|' && ++nBorder == 2) {
            ASSERT_LT(k + 1, h.rec.events.size());
            EXPECT_EQ(h.rec.events[k + 1].nWidth, 352);
        }
    }
    CheckOutput(h, {&first, &next, &next});
}

// Audio ahead of the video by more than the queue holds: decided early, still in order.
TEST(EditFilter, AudioFarAheadIsDecidedEarly) {
    Shape shape = DefaultShape(GOP_OPEN);
    shape.nGops = 200;  // 96 s
    shape.llAudioLag = -60 * CLOCK_90KHZ;
    Source src = MakeSource(shape);
    // The first picture is stored first, then the audio runs ahead.
    auto first = std::find_if(src.units.begin(), src.units.end(),
                              [](const SourceUnit& su) { return su.unit.nKind == STREAM_VIDEO; });
    std::rotate(src.units.begin(), first, first + 1);
    Harness h;
    ASSERT_TRUE(h.Init({{0, F(600)}, {F(1200), F(1800)}}));
    Feed(&h.filter, src);
    EditFilterFinish(&h.filter);
    EXPECT_GT(h.filter.stats.llAudioForced, 0);
    int64_t llAudioEnd = INT64_MIN;
    for (const Event& e : h.rec.events) {
        if (e.cWhat == 'A') {
            EXPECT_GE(e.unit.llPts, llAudioEnd);
            llAudioEnd = e.unit.llPts + e.unit.llDuration;
        }
    }
    EXPECT_EQ(h.Runs().size(), 2u);
}

// Without video the audio is cut on its own, frame by frame, and still follows on.
TEST(EditFilter, AudioOnlyInput) {
    Shape shape = DefaultShape(GOP_OPEN);
    Source src = MakeSource(shape);
    src.units.erase(
        std::remove_if(src.units.begin(), src.units.end(),
                       [](const SourceUnit& su) { return su.unit.nKind == STREAM_VIDEO; }),
        src.units.end());
    Harness h;
    ASSERT_TRUE(
        h.Init({{AUDIO_FRAME * 10, AUDIO_FRAME * 20}, {AUDIO_FRAME * 40, AUDIO_FRAME * 45}}));
    Feed(&h.filter, src);
    EditFilterFinish(&h.filter);
    std::vector<int> indices;
    std::vector<int64_t> pts;
    for (const Event& e : h.rec.events) {
        if (e.cWhat == 'A') {
            indices.push_back(e.nIndex);
            pts.push_back(e.unit.llPts);
        }
    }
    std::vector<int> expected;
    for (int j = 10; j < 20; ++j) {
        expected.push_back(j);
    }
    for (int j = 40; j < 45; ++j) {
        expected.push_back(j);
    }
    EXPECT_EQ(indices, expected);
    for (size_t k = 1; k < pts.size(); ++k) {
        EXPECT_EQ(pts[k] - pts[k - 1], AUDIO_FRAME) << k;
    }
    EXPECT_EQ(h.Runs().size(), 2u);
}

TEST(EditFilter, InitRefusesShortMemoryAndTooManyRanges) {
    std::vector<uint8_t> memory(EDIT_FILTER_MEMORY);
    EditFilter filter;
    const AccessUnitSink out{&RecordVideoParameters, &RecordAudioParameters, &RecordUnit, nullptr};
    EXPECT_FALSE(EditFilterInit(&filter, out, nullptr, 0, memory.data(), EDIT_FILTER_MEMORY - 1));
    std::vector<EditRangeTicks> many(EDIT_MAX_RANGES + 1, EditRangeTicks{0, 1});
    EXPECT_FALSE(EditFilterInit(&filter, out, many.data(), static_cast<int>(many.size()),
                                memory.data(), EDIT_FILTER_MEMORY));
    EXPECT_TRUE(EditFilterInit(&filter, out, many.data(), EDIT_MAX_RANGES, memory.data(),
                               EDIT_FILTER_MEMORY));
}

}  // namespace
