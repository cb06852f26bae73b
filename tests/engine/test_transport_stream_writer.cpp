// The transport stream writer fed access units by hand: real MPEG-2 video and MP2 audio split
// into units, judged by ffmpeg, ffprobe and mkvmerge against the sources, and every output read
// back strictly (packets, counters, tables, PCR against the timestamps); synthetic units for the
// stream types, a PMT change, the clock's jumps, the audio gathering and a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/output_buffer.h"
#include "engine/timestamps.h"
#include "engine/transport_stream_writer.h"
#include "tests/support/memory_io.h"
#include "tests/support/program_stream_parse.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t PCR_WRAP = TIMESTAMP_WRAP * 300;
constexpr int64_t FRAME_25 = CLOCK_90KHZ / 25;
constexpr int64_t MP2_FRAME_48K = 1152 * CLOCK_90KHZ / 48000;  // 2160 ticks
constexpr int64_t PRELOAD = CLOCK_27MHZ / 2;                   // arrival = DTS - 0.5 s

struct Unit {
    StreamKind nKind;
    Bytes data;
    int64_t llPts;
    int64_t llDts;
    int64_t llDuration;
    char cType;
    bool bSequence;
    bool bGop;
};

// ---- The sources, split into units as the elementary-stream layer would.

bool IsCode(const Bytes& b, size_t i) {
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// One unit per picture, the sequence and GOP headers before it included; times from the frame
// rate and picture order (temporal_reference within its GOP).
std::vector<Unit> SplitVideo(const Bytes& es, int64_t llStart) {
    std::vector<Unit> units;
    size_t nPending = SIZE_MAX;  // where a sequence or GOP header began since the last picture
    size_t nOpen = SIZE_MAX;
    int nGopFirst = 0;  // pictures before the current GOP
    int nPictures = 0;
    const auto close = [&](size_t nEnd) {
        if (nOpen != SIZE_MAX) {
            units.back().data.assign(es.begin() + static_cast<ptrdiff_t>(nOpen),
                                     es.begin() + static_cast<ptrdiff_t>(nEnd));
        }
    };
    for (size_t i = 0; i + 5 < es.size(); ++i) {
        if (!IsCode(es, i)) {
            continue;
        }
        const uint8_t byCode = es[i + 3];
        if ((byCode == 0xB3 || byCode == 0xB8) && nPending == SIZE_MAX) {
            nPending = i;
        }
        if (byCode == 0xB8) {
            nGopFirst = nPictures;
        }
        if (byCode != 0x00) {
            continue;
        }
        const size_t nStart = nPending != SIZE_MAX ? nPending : i;
        close(nStart);
        const int nTemporal = (es[i + 4] << 2) | (es[i + 5] >> 6);
        const int nType = (es[i + 5] >> 3) & 7;
        Unit u{STREAM_VIDEO, {}, 0, 0, FRAME_25, "?IPBD"[nType < 5 ? nType : 0], false, false};
        u.bSequence = es[nStart + 3] == 0xB3;
        u.bGop = u.bSequence || es[nStart + 3] == 0xB8;
        u.llDts = llStart + nPictures * FRAME_25;
        u.llPts = llStart + (nGopFirst + nTemporal + 1) * FRAME_25;
        units.push_back(u);
        nOpen = nStart;
        nPending = SIZE_MAX;
        ++nPictures;
    }
    close(es.size());  // the sequence end code stays with the last picture
    EXPECT_FALSE(units.empty());
    return units;
}

// MPEG-1 layer II frames at 48 kHz, their sizes from their headers.
std::vector<Unit> SplitAudio(const Bytes& es, int64_t llStart) {
    static const int anKbps[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                   128, 160, 192, 224, 256, 320, 384, 0};
    std::vector<Unit> units;
    size_t i = 0;
    while (i + 4 <= es.size()) {
        const bool bHeader = es[i] == 0xFF && (es[i + 1] & 0xFE) == 0xFC &&
                             ((es[i + 2] >> 2) & 3) == 1 && anKbps[es[i + 2] >> 4] != 0;
        EXPECT_TRUE(bHeader) << "no MPEG-1 layer II 48 kHz header at " << i;
        if (!bHeader) {
            break;
        }
        const size_t nSize = 144 * anKbps[es[i + 2] >> 4] * 1000 / 48000 + ((es[i + 2] >> 1) & 1);
        const int64_t llPts = llStart + static_cast<int64_t>(units.size()) * MP2_FRAME_48K;
        units.push_back(
            Unit{STREAM_AUDIO,
                 Bytes(es.begin() + static_cast<ptrdiff_t>(i),
                       es.begin() + static_cast<ptrdiff_t>(std::min(i + nSize, es.size()))),
                 llPts, llPts, MP2_FRAME_48K, 0, false, false});
        i += nSize;
    }
    return units;
}

Bytes Join(const std::vector<Unit>& units) {
    Bytes b;
    for (const Unit& u : units) {
        b.insert(b.end(), u.data.begin(), u.data.end());
    }
    return b;
}

// ---- Feeding the writer.

MuxStream VideoStream(bool bMpeg2) {
    MuxStream s{};
    s.bPresent = true;
    s.byStreamId = 0xE0;
    s.video.nWidth = 352;
    s.video.nHeight = 288;
    s.video.nFrameRateNum = 25;
    s.video.nFrameRateDen = 1;
    s.video.bMpeg2 = bMpeg2;
    return s;
}

MuxStream AudioStream(int nVersion) {
    MuxStream s{};
    s.bPresent = true;
    s.byStreamId = 0xC0;
    s.audio.nVersion = nVersion;
    s.audio.nLayer = 2;
    s.audio.nSampleRate = nVersion == 1 ? 48000 : 24000;
    s.audio.nChannels = 2;
    s.audio.nSamplesPerFrame = 1152;
    return s;
}

AccessUnit View(const Unit& u) {
    AccessUnit a{};
    a.nKind = u.nKind;
    a.byStreamId = u.nKind == STREAM_VIDEO ? 0xE0 : 0xC0;
    a.llPts = u.llPts;
    a.llDts = u.llDts;
    a.llDuration = u.llDuration;
    a.pbyData = u.data.data();
    a.nSize = static_cast<int>(u.data.size());
    a.cPictureType = u.cType;
    a.bSequenceHeader = u.bSequence;
    a.bGopHeader = u.bGop;
    return a;
}

// A writer over an in-memory file, called through its ContainerWriter as the multiplexer would.
class Writer : public Buffered {
public:
    explicit Writer(int nOutCapacity = OUTPUT_BUFFER_SIZE)
        : Buffered(nOutCapacity), m_memory(TRANSPORT_STREAM_WRITER_MEMORY) {
        EXPECT_TRUE(
            TransportStreamWriterInit(&w, &out, m_memory.data(), TRANSPORT_STREAM_WRITER_MEMORY));
        writer = TransportStreamWriterAsWriter(&w);
    }
    bool Begin(const MuxStream& video, const MuxStream& audio) {
        const MuxStream a[STREAM_KINDS] = {video, audio};
        return writer.pfnBegin(writer.pContext, a);
    }
    bool Unit(const ::Unit& u, int64_t llArrival, int64_t llRate) {
        return writer.pfnUnit(writer.pContext, View(u), MuxTiming{llArrival, llRate, llRate});
    }
    bool End() { return writer.pfnEnd(writer.pContext) && OutputBufferFlush(&out); }

    TransportStreamWriter w;
    ContainerWriter writer;

private:
    Bytes m_memory;
};

// Every unit in DTS order, each arriving 0.5 s before its DTS or once the one before has gone in
// at the rate: the schedule the multiplexer makes. The rate: the sources' mean with room over.
Bytes Mux(const std::vector<Unit>& video, const std::vector<Unit>& audio,
          TransportStreamStats* pStats = nullptr, int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    std::vector<const Unit*> all;
    for (const auto* pList : {&video, &audio}) {
        for (const Unit& u : *pList) {
            all.push_back(&u);
        }
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Unit* a, const Unit* b) { return a->llDts < b->llDts; });
    // The most bytes due within one second of DTS, with a quarter over.
    int64_t llPeak = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int64_t llWindow = 0;
        for (size_t j = i; j < all.size() && all[j]->llDts < all[i]->llDts + CLOCK_90KHZ; ++j) {
            llWindow += static_cast<int64_t>(all[j]->data.size());
        }
        llPeak = std::max(llPeak, llWindow);
    }
    const int64_t llRate = llPeak * 5 / 4;
    Writer writer(nOutCapacity);
    EXPECT_TRUE(writer.Begin(video.empty() ? MuxStream{} : VideoStream(true),
                             audio.empty() ? MuxStream{} : AudioStream(1)));
    int64_t llFree = INT64_MIN;
    for (const Unit* pUnit : all) {
        const int64_t llArrival = std::max(pUnit->llDts * 300 - PRELOAD, llFree);
        EXPECT_LE(llArrival, pUnit->llDts * 300) << "the test's schedule is too tight";
        EXPECT_TRUE(writer.Unit(*pUnit, llArrival, llRate));
        llFree = llArrival + static_cast<int64_t>(pUnit->data.size()) * CLOCK_27MHZ / llRate;
    }
    EXPECT_TRUE(writer.End());
    EXPECT_EQ(writer.w.stats.llLatePes, 0);
    EXPECT_EQ(writer.w.stats.llBytesWritten, static_cast<int64_t>(writer.io.data.size()));
    if (pStats != nullptr) {
        *pStats = writer.w.stats;
    }
    return writer.io.data;
}

// ---- Reading the output back strictly.

struct ReadPes {
    int nPid;
    int64_t llTime;  // 27 MHz, unwrapped: its first packet's arrival by the PCRs
    int64_t llPts;   // 33-bit fields as written
    int64_t llDts;   // the PTS where no DTS was written
    bool bRandomAccess;
    bool bUnbounded;
    Bytes payload;
};

struct ReadStream {
    uint8_t byType;
    int nPid;
};

struct ReadTs {
    std::string error;  // the first fault found; empty when none
    int nPcrPid = -1;
    std::vector<ReadStream> streams;  // from the last PMT
    std::vector<int> pmtVersions;     // each PMT version as it first appears
    std::vector<ReadPes> pes;
    std::map<int, Bytes> es;        // every PID's PES payloads joined
    int64_t llMostTableGap = 0;     // 27 MHz between two PATs
    int64_t llMostPcrGap = 0;       // between two PCRs
    std::vector<int64_t> pcrs;      // unwrapped
    std::vector<size_t> pcrPacket;  // the packet each is in
    int nPcrOnly = 0;
};

// A PAT or PMT section at pby (after the pointer field): its body, CRC checked.
bool ReadSection(const uint8_t* pby, int nRoom, int nTableId, int* pnBody, std::string* pError) {
    const int nLength = ((pby[1] & 0x0F) << 8) | pby[2];
    if (pby[0] != nTableId || (pby[1] & 0xC0) != 0x80 || 3 + nLength > nRoom) {
        *pError = "a table's header is wrong";
        return false;
    }
    if (TsCrc32(pby, 3 + nLength) != 0) {  // the CRC over a whole section leaves nothing
        *pError = "a table's CRC is wrong";
        return false;
    }
    *pnBody = 3 + nLength - 4;
    return true;
}

ReadTs ReadTransportStream(const Bytes& ts) {
    ReadTs r;
    if (ts.empty() || ts.size() % TS_PACKET_SIZE != 0) {
        r.error = "not whole packets: " + std::to_string(ts.size()) + " bytes";
        return r;
    }
    const size_t nPackets = ts.size() / TS_PACKET_SIZE;
    // First pass: counters, PCRs.
    std::map<int, int> lastCounter;
    std::vector<int> pcrPids;
    for (size_t n = 0; n < nPackets && r.error.empty(); ++n) {
        const uint8_t* pby = ts.data() + n * TS_PACKET_SIZE;
        const int nPid = ((pby[1] & 0x1F) << 8) | pby[2];
        const int nControl = (pby[3] >> 4) & 3;
        const int nCounter = pby[3] & 0x0F;
        if (pby[0] != 0x47 || (pby[1] & 0x80) != 0 || (pby[3] & 0xC0) != 0 || nControl == 0) {
            r.error = "bad packet header at packet " + std::to_string(n);
            break;
        }
        const bool bPayload = (nControl & 1) != 0;
        if (lastCounter.count(nPid) != 0) {
            const int nWant = bPayload ? (lastCounter[nPid] + 1) & 0x0F : lastCounter[nPid];
            if (nCounter != nWant) {
                r.error = "continuity counter of PID " + std::to_string(nPid) + " at packet " +
                          std::to_string(n);
            }
        }
        lastCounter[nPid] = nCounter;
        if ((nControl & 2) == 0) {
            continue;
        }
        const int nField = pby[4] + 1;
        if (nField > 184 || (nControl == 2 && nField != 184) || (nControl == 3 && nField == 184)) {
            r.error = "adaptation field length wrong at packet " + std::to_string(n);
            break;
        }
        int nUsed = 1;
        if (nField >= 2) {
            nUsed = 2;
            if ((pby[5] & 0x10) != 0) {
                pcrPids.push_back(nPid);
                const int64_t llBase = (int64_t{pby[6]} << 25) | (int64_t{pby[7]} << 17) |
                                       (int64_t{pby[8]} << 9) | (int64_t{pby[9]} << 1) |
                                       (pby[10] >> 7);
                int64_t llPcr = llBase * 300 + (((pby[10] & 1) << 8) | pby[11]);
                if (!r.pcrs.empty()) {
                    while (llPcr < r.pcrs.back() - PCR_WRAP / 2) {
                        llPcr += PCR_WRAP;
                    }
                    if (llPcr < r.pcrs.back()) {
                        r.error = "the PCR goes back at packet " + std::to_string(n);
                    }
                    r.llMostPcrGap = std::max(r.llMostPcrGap, llPcr - r.pcrs.back());
                }
                r.pcrs.push_back(llPcr);
                r.pcrPacket.push_back(n);
                r.nPcrOnly += nControl == 2 ? 1 : 0;
                nUsed += 6;
            }
        }
        for (int i = nUsed; i < nField; ++i) {
            if (pby[4 + i] != 0xFF) {
                r.error = "stuffing other than 0xFF at packet " + std::to_string(n);
            }
        }
    }
    if (!r.error.empty()) {
        return r;
    }
    if (r.pcrs.empty()) {
        r.error = "no PCR";
        return r;
    }
    // A packet's time, as a decoder has it: between two PCRs by its place, after the last one
    // at the last rate (before the first, at the first rate).
    const auto timeOf = [&r](size_t n) -> int64_t {
        size_t k =
            std::upper_bound(r.pcrPacket.begin(), r.pcrPacket.end(), n) - r.pcrPacket.begin();
        if (r.pcrs.size() == 1) {
            return r.pcrs[0];
        }
        const size_t a = k == 0 ? 0 : k == r.pcrs.size() ? k - 2 : k - 1;
        const double dPerPacket = static_cast<double>(r.pcrs[a + 1] - r.pcrs[a]) /
                                  static_cast<double>(r.pcrPacket[a + 1] - r.pcrPacket[a]);
        return r.pcrs[a] + static_cast<int64_t>(dPerPacket * (static_cast<double>(n) -
                                                              static_cast<double>(r.pcrPacket[a])));
    };
    // Second pass: tables and PES packets.
    int nPmtPid = -1;
    int64_t llLastPat = INT64_MIN;
    std::map<int, size_t> open;  // PID -> index in r.pes of the PES being read
    const auto finish = [&r](size_t i) {
        const ReadPes& p = r.pes[i];
        const uint8_t* pby = p.payload.data();
        const int nLength = (pby[4] << 8) | pby[5];
        if (nLength != 0 && static_cast<size_t>(nLength) + 6 != p.payload.size()) {
            r.error = "a PES packet's length says " + std::to_string(nLength) + " for " +
                      std::to_string(p.payload.size() - 6);
        }
    };
    for (size_t n = 0; n < nPackets && r.error.empty(); ++n) {
        const uint8_t* pby = ts.data() + n * TS_PACKET_SIZE;
        const int nPid = ((pby[1] & 0x1F) << 8) | pby[2];
        const bool bStart = (pby[1] & 0x40) != 0;
        const int nControl = (pby[3] >> 4) & 3;
        if ((nControl & 1) == 0) {
            continue;
        }
        const int nField = (nControl & 2) != 0 ? pby[4] + 1 : 0;
        const bool bAccess = nField >= 2 && (pby[5] & 0x40) != 0;
        const uint8_t* pbyPayload = pby + 4 + nField;
        const int nPayload = 184 - nField;
        int nBody = 0;
        if (nPid == 0 || nPid == nPmtPid) {
            if (!bStart || pbyPayload[0] != 0) {
                r.error = "a table not at the start of its packet";
                break;
            }
            const uint8_t* pbySection = pbyPayload + 1;
            if (!ReadSection(pbySection, nPayload - 1, nPid == 0 ? 0 : 2, &nBody, &r.error)) {
                break;
            }
            if (nPid == 0) {
                const int64_t llNow = timeOf(n);
                if (llLastPat != INT64_MIN) {
                    r.llMostTableGap = std::max(r.llMostTableGap, llNow - llLastPat);
                }
                llLastPat = llNow;
                if (nBody != 12 || ((pbySection[8] << 8) | pbySection[9]) != TS_PROGRAM_NUMBER) {
                    r.error = "the PAT does not hold the one program";
                }
                nPmtPid = ((pbySection[10] & 0x1F) << 8) | pbySection[11];
                continue;
            }
            const int nVersion = (pbySection[5] >> 1) & 0x1F;
            if (r.pmtVersions.empty() || r.pmtVersions.back() != nVersion) {
                r.pmtVersions.push_back(nVersion);
            }
            r.nPcrPid = ((pbySection[8] & 0x1F) << 8) | pbySection[9];
            r.streams.clear();
            for (int i = 12 + (((pbySection[10] & 0x0F) << 8) | pbySection[11]); i + 5 <= nBody;
                 i += 5 + (((pbySection[i + 3] & 0x0F) << 8) | pbySection[i + 4])) {
                r.streams.push_back(ReadStream{
                    pbySection[i], ((pbySection[i + 1] & 0x1F) << 8) | pbySection[i + 2]});
            }
            continue;
        }
        if (nPmtPid < 0 || r.nPcrPid < 0) {
            r.error = "a stream's packet before the PAT and PMT";
            break;
        }
        if (bStart) {
            if (open.count(nPid) != 0) {
                finish(open[nPid]);
            }
            open[nPid] = r.pes.size();
            r.pes.push_back(ReadPes{nPid, timeOf(n), 0, 0, bAccess, false, {}});
        } else if (bAccess) {
            r.error = "random access off a PES start";
        }
        if (open.count(nPid) == 0) {
            r.error = "a stream's payload before its first PES start";
            break;
        }
        Bytes& payload = r.pes[open[nPid]].payload;
        payload.insert(payload.end(), pbyPayload, pbyPayload + nPayload);
    }
    for (const auto& [nPid, i] : open) {
        finish(i);
    }
    if (std::count(pcrPids.begin(), pcrPids.end(), r.nPcrPid) !=
        static_cast<ptrdiff_t>(pcrPids.size())) {
        r.error = "a PCR off the PCR PID";
    }
    // The PES headers.
    for (ReadPes& p : r.pes) {
        const uint8_t* pby = p.payload.data();
        if (!r.error.empty()) {
            break;
        }
        if (p.payload.size() < 14 || pby[0] != 0 || pby[1] != 0 || pby[2] != 1 ||
            (pby[6] & 0xC0) != 0x80 || (pby[6] & 0x04) == 0 || (pby[7] & 0x3F) != 0) {
            r.error = "a PES header is not ours: no data_alignment_indicator or other flags";
            break;
        }
        const int nFlags = pby[7] >> 6;
        if (nFlags < 2 || pby[8] != (nFlags == 3 ? 10 : 5)) {
            r.error = "a PES packet without its PTS";
            break;
        }
        p.bUnbounded = ((pby[4] << 8) | pby[5]) == 0;
        if (!ps_parse::ReadTs(pby + 9, nFlags == 3 ? 3 : 2, &p.llPts) ||
            (nFlags == 3 && !ps_parse::ReadTs(pby + 14, 1, &p.llDts))) {
            r.error = "a timestamp's prefix or marker bits are wrong";
            break;
        }
        if (nFlags != 3) {
            p.llDts = p.llPts;
        }
        if (nFlags == 3 && p.llDts == p.llPts) {
            r.error = "a DTS equal to the PTS was written";
        }
        Bytes& es = r.es[p.nPid];
        es.insert(es.end(), p.payload.begin() + 9 + pby[8], p.payload.end());
    }
    return r;
}

// The PES packets of a PID, each arriving at or before its DTS and not more than 1 s before it,
// its times unwrapped against the first PCR.
void ExpectOnTime(const ReadTs& r, int nPid) {
    for (const ReadPes& p : r.pes) {
        if (p.nPid != nPid) {
            continue;
        }
        int64_t llDts = p.llDts * 300;
        while (llDts < p.llTime - PCR_WRAP / 2) {
            llDts += PCR_WRAP;
        }
        EXPECT_LE(p.llTime, llDts) << "a PES of PID " << nPid << " arrives after its DTS";
        EXPECT_GE(p.llTime, llDts - CLOCK_27MHZ) << "a PES of PID " << nPid << " far too early";
    }
}

// Where each PES of a PID begins in time, its PTS and its size.
std::vector<const ReadPes*> PesOf(const ReadTs& r, int nPid) {
    std::vector<const ReadPes*> out;
    for (const ReadPes& p : r.pes) {
        if (p.nPid == nPid) {
            out.push_back(&p);
        }
    }
    return out;
}

// ---- The sources: made once for all tests.

class Sources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new TempDir("yvl-ts");
        const auto make = [](const std::vector<std::string>& args) {
            std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
            all.insert(all.end(), args.begin(), args.end());
            const ProgramResult result = RunProgram(all);
            EXPECT_EQ(result.nExit, 0) << result.strErr;
            return ReadFileBytes(all.back());
        };
        s_small =
            new Bytes(make({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "3", "-c:v",
                            "mpeg2video", "-bf", "0", "-f", "mpeg2video", *s_pDir / "small.m2v"}));
        // I- and P-pictures over 64 KiB, and B-pictures: DTS apart from PTS.
        s_large = new Bytes(make({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "1",
                                  "-c:v", "mpeg2video", "-q:v", "1", "-qmin", "1", "-bf", "2", "-g",
                                  "12", "-f", "mpeg2video", *s_pDir / "large.m2v"}));
        s_tone =
            new Bytes(make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                            "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", *s_pDir / "tone.mp2"}));
    }
    static void TearDownTestSuite() {
        delete s_small;
        delete s_large;
        delete s_tone;
        delete s_pDir;
    }

    static TempDir* s_pDir;
    static Bytes* s_small;
    static Bytes* s_large;
    static Bytes* s_tone;
};

TempDir* Sources::s_pDir = nullptr;
Bytes* Sources::s_small = nullptr;
Bytes* Sources::s_large = nullptr;
Bytes* Sources::s_tone = nullptr;

enum class Video { NONE, SMALL, LARGE };

struct RealCase {
    const char* pszName;
    Video video;
    bool bAudio;
    int64_t llStart;  // the first DTS on the line
};

// What ffmpeg, ffprobe and mkvmerge make of the output, against the sources; and the strict
// read.
TEST_F(Sources, RealStreamsComeOutAsTheyWentIn) {
    const RealCase aCases[] = {
        {"audio and video", Video::SMALL, true, CLOCK_90KHZ},
        {"video only", Video::SMALL, false, CLOCK_90KHZ},
        {"audio only", Video::NONE, true, CLOCK_90KHZ},
        {"pictures over 64 KiB, B-pictures", Video::LARGE, true, CLOCK_90KHZ},
        // All times above 2^33 on the line; the fields wrap one second in.
        {"above 2^33, wrapping", Video::SMALL, true, 3 * TIMESTAMP_WRAP - CLOCK_90KHZ},
    };
    for (const RealCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const Bytes* pVideo = c.video == Video::SMALL   ? s_small
                              : c.video == Video::LARGE ? s_large
                                                        : nullptr;
        const std::vector<Unit> video =
            pVideo != nullptr ? SplitVideo(*pVideo, c.llStart) : std::vector<Unit>{};
        // Audio starts with the first picture's PTS.
        const int64_t llAudioStart = video.empty() ? c.llStart : video[0].llPts;
        const std::vector<Unit> audio =
            c.bAudio ? SplitAudio(*s_tone, llAudioStart) : std::vector<Unit>{};
        if (pVideo != nullptr) {
            ASSERT_EQ(Join(video), *pVideo);
        }
        if (c.bAudio) {
            ASSERT_EQ(Join(audio), *s_tone);
        }
        TransportStreamStats stats{};
        const Bytes ts = Mux(video, audio, &stats);

        const ReadTs r = ReadTransportStream(ts);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.nPcrPid, video.empty() ? TS_AUDIO_PID : TS_VIDEO_PID);
        EXPECT_LE(r.llMostTableGap, CLOCK_27MHZ / 10);
        EXPECT_LE(r.llMostPcrGap, CLOCK_27MHZ / 10);
        EXPECT_EQ(r.nPcrOnly, stats.llPcrOnlyPackets);
        ExpectOnTime(r, TS_VIDEO_PID);
        ExpectOnTime(r, TS_AUDIO_PID);
        std::vector<ReadStream> wantStreams;
        if (!video.empty()) {
            wantStreams.push_back({TS_TYPE_MPEG2_VIDEO, TS_VIDEO_PID});
            EXPECT_EQ(r.es.at(TS_VIDEO_PID), *pVideo);
            // One PES per picture, its times those of the unit; random access where a sequence
            // header and an I-picture begin it.
            const std::vector<const ReadPes*> pes = PesOf(r, TS_VIDEO_PID);
            ASSERT_EQ(pes.size(), video.size());
            for (size_t i = 0; i < video.size(); ++i) {
                EXPECT_EQ(pes[i]->llPts, TimestampField(video[i].llPts));
                EXPECT_EQ(pes[i]->llDts, TimestampField(video[i].llDts));
                EXPECT_EQ(pes[i]->bRandomAccess, video[i].cType == 'I' && video[i].bSequence);
                EXPECT_EQ(pes[i]->bUnbounded, video[i].data.size() > 0xFFFF - 13);
            }
        }
        if (c.bAudio) {
            wantStreams.push_back({TS_TYPE_MPEG1_AUDIO, TS_AUDIO_PID});
            EXPECT_EQ(r.es.at(TS_AUDIO_PID), *s_tone);
        }
        ASSERT_EQ(r.streams.size(), wantStreams.size());
        for (size_t i = 0; i < wantStreams.size(); ++i) {
            EXPECT_EQ(r.streams[i].byType, wantStreams[i].byType);
            EXPECT_EQ(r.streams[i].nPid, wantStreams[i].nPid);
        }
        if (c.video == Video::LARGE) {
            EXPECT_GT(stats.llUnboundedPes, 0) << "the source has no picture over 64 KiB";
        }

        // The programs' view.
        const std::string path = *s_pDir / "out.ts";
        ASSERT_TRUE(WriteFileBytes(path, ts));
        const ProgramResult decode =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.nExit, 0);
        EXPECT_EQ(decode.strErr, "");
        RunOptions json;
        json.strStdinFile = *s_pDir / "out.json";
        const auto query = [&](const std::vector<std::string>& args, const std::string& filter) {
            const ProgramResult result = RunProgram(args);
            EXPECT_TRUE(WriteFileText(json.strStdinFile, result.strOut));
            return RunProgram({"jq", "-r", filter}, json).strOut;
        };
        const std::string wantProbe = std::string(video.empty() ? "" : "video mpeg2video\n") +
                                      (c.bAudio ? "audio mp2\n" : "");
        EXPECT_EQ(query({"ffprobe", "-v", "error", "-of", "json", "-show_streams", path},
                        ".streams[] | .codec_type + \" \" + .codec_name"),
                  wantProbe);
        const auto copyOut = [&](const char* pszMap, const char* pszFormat) {
            const std::string out = *s_pDir / "copy";
            const ProgramResult copy =
                RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", pszMap,
                            "-c", "copy", "-f", pszFormat, out});
            EXPECT_EQ(copy.strErr, "");
            return ReadFileBytes(out);
        };
        if (!video.empty()) {
            EXPECT_TRUE(copyOut("0:v", "mpeg2video") == *pVideo) << "ffmpeg's video differs";
        }
        if (c.bAudio) {
            EXPECT_TRUE(copyOut("0:a", "mp2") == *s_tone) << "ffmpeg's audio differs";
        }
        EXPECT_EQ(query({"mkvmerge", "-J", path},
                        "(.container.recognized|tostring), (.tracks[] | .type + \" \" + .codec)"),
                  std::string("true\n") + (video.empty() ? "" : "video MPEG-1/2\n") +
                      (c.bAudio ? "audio MP2\n" : ""));
    }
}

// ---- Synthetic units.

// Bytes without 00 00 01 after the start code that opens them.
Bytes Filler(size_t n, uint8_t bySeed, uint8_t byCode) {
    Bytes b = FillerBytes(std::max<size_t>(n, 8), bySeed);
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = byCode;
    return b;
}

Unit Picture(int n, size_t nSize, int64_t llDts, char cType = 'P') {
    const bool bSequence = cType == 'I';
    return Unit{STREAM_VIDEO, Filler(nSize, static_cast<uint8_t>(n), bSequence ? 0xB3 : 0x00),
                llDts,        llDts,
                FRAME_25,     cType,
                bSequence,    bSequence};
}

Unit Frame(int n, size_t nSize, int64_t llPts, int64_t llDuration = MP2_FRAME_48K) {
    Bytes b = Filler(nSize, static_cast<uint8_t>(100 + n), 0);
    b[0] = 0xFF;  // a sync word, not a start code
    b[1] = 0xFD;
    return Unit{STREAM_AUDIO, b, llPts, llPts, llDuration, 0, false, false};
}

struct TypeCase {
    bool bVideo;
    bool bMpeg2Video;
    bool bAudio;
    int nAudioVersion;
    uint8_t byVideoType;
    uint8_t byAudioType;
    int nPcrPid;
};

TEST(TransportStreamWriter, TheProgramMapNamesEachStreamsType) {
    const TypeCase aCases[] = {
        {.bVideo = true,
         .bMpeg2Video = true,
         .bAudio = true,
         .nAudioVersion = 1,
         .byVideoType = 0x02,
         .byAudioType = 0x03,
         .nPcrPid = TS_VIDEO_PID},
        {.bVideo = true,
         .bMpeg2Video = false,
         .bAudio = true,
         .nAudioVersion = 2,
         .byVideoType = 0x01,
         .byAudioType = 0x04,
         .nPcrPid = TS_VIDEO_PID},
        {.bVideo = true,
         .bMpeg2Video = false,
         .bAudio = false,
         .nAudioVersion = 0,
         .byVideoType = 0x01,
         .byAudioType = 0,
         .nPcrPid = TS_VIDEO_PID},
        {.bVideo = false,
         .bMpeg2Video = false,
         .bAudio = true,
         .nAudioVersion = 25,
         .byVideoType = 0,
         .byAudioType = 0x04,
         .nPcrPid = TS_AUDIO_PID},
    };
    for (const TypeCase& c : aCases) {
        SCOPED_TRACE(std::to_string(&c - aCases));
        Writer writer;
        ASSERT_TRUE(writer.Begin(c.bVideo ? VideoStream(c.bMpeg2Video) : MuxStream{},
                                 c.bAudio ? AudioStream(c.nAudioVersion) : MuxStream{}));
        for (int i = 0; i < 10; ++i) {
            const int64_t llDts = CLOCK_90KHZ + i * FRAME_25;
            if (c.bVideo) {
                ASSERT_TRUE(writer.Unit(Picture(i, 3000, llDts, i == 0 ? 'I' : 'P'),
                                        llDts * 300 - PRELOAD, 1000000));
            }
            if (c.bAudio) {
                ASSERT_TRUE(
                    writer.Unit(Frame(i, 300, llDts, FRAME_25), llDts * 300 - PRELOAD, 1000000));
            }
        }
        ASSERT_TRUE(writer.End());
        const ReadTs r = ReadTransportStream(writer.io.data);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.nPcrPid, c.nPcrPid);
        std::vector<std::pair<int, int>> want, got;
        if (c.bVideo) {
            want.push_back({c.byVideoType, TS_VIDEO_PID});
        }
        if (c.bAudio) {
            want.push_back({c.byAudioType, TS_AUDIO_PID});
        }
        for (const ReadStream& stream : r.streams) {
            got.push_back({stream.byType, stream.nPid});
        }
        EXPECT_EQ(got, want);
    }
}

// A stream type that changes on the way gets a new PMT version before the unit after it.
TEST(TransportStreamWriter, AChangedStreamTypeGetsANewTableVersion) {
    Writer writer;
    ASSERT_TRUE(writer.Begin(VideoStream(true), AudioStream(1)));
    const int64_t llDts = CLOCK_90KHZ;
    ASSERT_TRUE(writer.Unit(Frame(0, 400, llDts), llDts * 300 - PRELOAD, 1000000));
    const MuxStream audio = AudioStream(2);
    ASSERT_TRUE(writer.writer.pfnParameters(writer.writer.pContext, STREAM_AUDIO, audio));
    // A picture-size change alone leaves the table as it was.
    MuxStream video = VideoStream(true);
    video.video.nWidth = 720;
    ASSERT_TRUE(writer.writer.pfnParameters(writer.writer.pContext, STREAM_VIDEO, video));
    ASSERT_TRUE(writer.Unit(Frame(1, 400, llDts + 2160), llDts * 300 - PRELOAD + 1000, 1000000));
    ASSERT_TRUE(writer.End());
    const ReadTs r = ReadTransportStream(writer.io.data);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pmtVersions, (std::vector<int>{0, 1}));
    ASSERT_EQ(r.streams.size(), 2u);
    EXPECT_EQ(r.streams[1].byType, TS_TYPE_MPEG2_AUDIO);
    // The new table comes before the second frame's PES, which does not join the first.
    EXPECT_EQ(PesOf(r, TS_AUDIO_PID).size(), 2u);
    EXPECT_EQ(writer.w.stats.llTableVersions, 1);
}

// The clock: an arrival behind it does not take it back; a jump of seconds is bridged by PCRs
// and tables at their intervals, the unit after it arriving at its time exactly; a unit that
// takes seconds at a low rate has tables and PCRs inside it.
TEST(TransportStreamWriter, TheClockNeverGoesBackAndKeepsItsIntervals) {
    Writer writer;
    ASSERT_TRUE(writer.Begin(VideoStream(true), AudioStream(1)));
    const int64_t llStart = 10 * CLOCK_90KHZ;
    const int64_t llRate = 50000;  // bytes per second: 200 KB take 4 s
    struct Step {
        Unit unit;
        int64_t llArrival;
    };
    const std::vector<Step> steps = {
        {Picture(0, 200000, llStart, 'I'), (llStart - 5 * CLOCK_90KHZ) * 300},
        // Far behind the clock, which is still in the picture before.
        {Frame(0, 576, llStart), (llStart - 5 * CLOCK_90KHZ) * 300},
        {Picture(1, 2000, llStart + FRAME_25), (llStart - 4 * CLOCK_90KHZ) * 300},
        // Three seconds of nothing, then a picture and audio again.
        {Picture(2, 2000, llStart + 8 * CLOCK_90KHZ), (llStart + 7 * CLOCK_90KHZ) * 300},
        {Frame(1, 576, llStart + 8 * CLOCK_90KHZ), (llStart + 7 * CLOCK_90KHZ) * 300 + 1},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(writer.Unit(step.unit, step.llArrival, llRate));
    }
    ASSERT_TRUE(writer.End());
    const ReadTs r = ReadTransportStream(writer.io.data);
    ASSERT_EQ(r.error, "");  // the PCR never goes back
    EXPECT_LE(r.llMostTableGap, CLOCK_27MHZ / 10);
    EXPECT_LE(r.llMostPcrGap, CLOCK_27MHZ / 10);
    const std::vector<const ReadPes*> video = PesOf(r, TS_VIDEO_PID);
    ASSERT_EQ(video.size(), 3u);
    // The first picture after the PAT and PMT that open the stream, at the transport rate; its
    // packet carries the first PCR.
    EXPECT_EQ(video[0]->llTime, steps[0].llArrival + 2 * TS_PACKET_SIZE * CLOCK_27MHZ /
                                                         TsTransportRate(llRate, true));
    EXPECT_GT(video[1]->llTime, steps[0].llArrival + 3 * CLOCK_27MHZ) << "the clock went back";
    // The jump forward: the picture arrives by its time, no more than the PCR and tables that
    // may fall due before it earlier.
    EXPECT_LE(video[2]->llTime, steps[3].llArrival) << "the jump forward";
    EXPECT_GE(video[2]->llTime, steps[3].llArrival - 3 * TS_PACKET_SIZE * CLOCK_27MHZ /
                                                         TsTransportRate(llRate, true));
    EXPECT_GT(writer.w.stats.llGapPackets, 30);
    EXPECT_GE(writer.w.stats.llMostBehind, 3 * CLOCK_27MHZ);
    // The audio frame that arrived "behind" goes after the picture, never in the past.
    const std::vector<const ReadPes*> audio = PesOf(r, TS_AUDIO_PID);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_GT(audio[0]->llTime, video[0]->llTime);
    EXPECT_EQ(r.es.at(TS_VIDEO_PID), Join({steps[0].unit, steps[2].unit, steps[3].unit}));
}

struct GatherCase {
    const char* pszName;
    std::vector<Unit> frames;
    std::vector<int> pesFrames;  // frames in each audio PES, in order
};

// Audio frames go together into PES packets of up to 0.1 s and 2944 bytes; a gap in their times
// starts a new one, and a frame larger than the room goes alone. The PTS is the first frame's.
TEST(TransportStreamWriter, AudioFramesGoTogetherUpToTheLimits) {
    const int64_t t = CLOCK_90KHZ;
    const GatherCase aCases[] = {
        {"0.1 s of 24 ms frames: four",
         {Frame(0, 576, t), Frame(1, 576, t + 2160), Frame(2, 576, t + 4320),
          Frame(3, 576, t + 6480), Frame(4, 576, t + 8640), Frame(5, 576, t + 10800)},
         {4, 2}},
        {"2944 bytes: two of 1400",
         {Frame(0, 1400, t, 1000), Frame(1, 1400, t + 1000, 1000), Frame(2, 1400, t + 2000, 1000)},
         {2, 1}},
        {"a gap in time",
         {Frame(0, 576, t), Frame(1, 576, t + 2160), Frame(2, 576, t + 9000)},
         {2, 1}},
        {"a frame over the room",
         {Frame(0, 500, t, 100), Frame(1, 4000, t + 100, 100), Frame(2, 500, t + 200, 100)},
         {1, 1, 1}},
    };
    for (const GatherCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Writer writer;
        ASSERT_TRUE(writer.Begin(MuxStream{}, AudioStream(1)));
        for (const Unit& frame : c.frames) {
            ASSERT_TRUE(writer.Unit(frame, frame.llDts * 300 - PRELOAD, 1000000));
        }
        ASSERT_TRUE(writer.End());
        const ReadTs r = ReadTransportStream(writer.io.data);
        ASSERT_EQ(r.error, "");
        const std::vector<const ReadPes*> pes = PesOf(r, TS_AUDIO_PID);
        ASSERT_EQ(pes.size(), c.pesFrames.size());
        size_t nFrame = 0;
        for (size_t i = 0; i < pes.size(); ++i) {
            EXPECT_EQ(pes[i]->llPts, c.frames[nFrame].llPts);
            EXPECT_TRUE(pes[i]->bRandomAccess) << "audio without video: each PES a start";
            nFrame += static_cast<size_t>(c.pesFrames[i]);
        }
        EXPECT_EQ(r.es.at(TS_AUDIO_PID), Join(c.frames));
    }
}

// The packets are filled in the output buffer where it has room for them, else written from the
// writer's own: the same stream either way, with slots changing under either.
TEST(TransportStreamWriter, EveryOutputBufferSizeGivesTheSameStream) {
    std::vector<Unit> video;
    std::vector<Unit> audio;
    const int64_t llStart = CLOCK_90KHZ;
    for (int i = 0; i < 50; ++i) {
        video.push_back(Picture(i, 1000 + 37 * i, llStart + i * FRAME_25, i % 12 == 0 ? 'I' : 'P'));
    }
    for (int i = 0; i < 55; ++i) {
        audio.push_back(Frame(i, 576, llStart + i * MP2_FRAME_48K));
    }
    const Bytes expected = Mux(video, audio);
    ASSERT_GT(expected.size(), 100u * TS_PACKET_SIZE);
    for (const int nCapacity : {100, TS_PACKET_SIZE, 4096}) {
        SCOPED_TRACE(nCapacity);
        EXPECT_TRUE(Mux(video, audio, nullptr, nCapacity) == expected);
    }
}

// A failed write stops the writer: the call that meets it and every later one return false.
TEST(TransportStreamWriter, AFailedWriteIsReported) {
    Writer writer(4096);  // small, so that writes reach the file soon
    writer.io.nFailWriteCall = 1;
    ASSERT_TRUE(writer.Begin(VideoStream(true), MuxStream{}));
    bool bFailed = false;
    for (int i = 0; i < 20 && !bFailed; ++i) {
        const int64_t llDts = CLOCK_90KHZ + i * FRAME_25;
        bFailed = !writer.Unit(Picture(i, 3000, llDts, i == 0 ? 'I' : 'P'), llDts * 300 - PRELOAD,
                               1000000);
    }
    EXPECT_TRUE(bFailed);
    EXPECT_FALSE(writer.Unit(Picture(99, 3000, 10 * CLOCK_90KHZ), 0, 1000000));
    EXPECT_FALSE(writer.End());
}

// A recording with no whole unit: no stream is no failure; the output is PAT and PMT alone, a
// program without streams or PCR.
TEST(TransportStreamWriter, NoStreamIsTheTablesAlone) {
    Writer writer;
    ASSERT_TRUE(writer.Begin(MuxStream{}, MuxStream{}));
    ASSERT_TRUE(writer.End());
    const Bytes& ts = writer.io.data;
    ASSERT_EQ(ts.size(), 2u * TS_PACKET_SIZE);
    EXPECT_EQ(((ts[1] & 0x1F) << 8) | ts[2], TS_PAT_PID);
    const uint8_t* pmt = ts.data() + TS_PACKET_SIZE;
    EXPECT_EQ(((pmt[1] & 0x1F) << 8) | pmt[2], TS_PMT_PID);
    const uint8_t* section = pmt + 5;
    EXPECT_EQ(TsCrc32(section, 3 + (((section[1] & 0x0F) << 8) | section[2])), 0u);
    EXPECT_EQ(((section[8] & 0x1F) << 8) | section[9], TS_NO_PCR_PID);
    EXPECT_EQ(((section[1] & 0x0F) << 8) | section[2], 13) << "no stream in the PMT";
}

TEST(TransportStreamWriter, InitWantsItsMemory) {
    TransportStreamWriter w;
    OutputBuffer out;
    Bytes memory(TRANSPORT_STREAM_WRITER_MEMORY);
    EXPECT_FALSE(
        TransportStreamWriterInit(&w, &out, memory.data(), TRANSPORT_STREAM_WRITER_MEMORY - 1));
    EXPECT_TRUE(TransportStreamWriterInit(&w, &out, memory.data(), TRANSPORT_STREAM_WRITER_MEMORY));
}

}  // namespace
