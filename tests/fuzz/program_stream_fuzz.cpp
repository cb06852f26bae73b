// The program stream writer's fuzz check: the input decoder, the plain model of which packets
// and payload bytes come out, and the comparison with the strict reading of the output.
//
// Input: byte 0 picks the largest PES size; bytes 1-4 the first timestamp; then records of six
// bytes, each one delivered packet (missing bytes read as zero):
//   0  bit 0 video; bits 1-2 how it ended (3 reads as whole); bits 3-5 its header's shape;
//      bits 6-7 its length against its bytes (exact, junk after, declared longer, shorter)
//   1, 2  payload size;  3  where the head part ends;  4  the step of the clock;
//   5  extras: a sequence header, a false start code, a jump, the junk's length, the stream id
#include "tests/fuzz/program_stream_fuzz.h"

#include <vector>

#include "engine/output_buffer.h"
#include "engine/program_stream_writer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/program_stream_parse.h"

namespace {

using Bytes = std::vector<uint8_t>;
// PES timestamps are 33 bits wide; WRAP - 1 is the mask for the starting clock in Decode.
constexpr int64_t WRAP = int64_t{1} << 33;
// Eight entries, so the low three bits of input byte 0 can't index past the end. Convert takes the
// 0 entry as no limit of its own and checks against PS_PES_MAX_SIZE.
constexpr int MAX_PES_SIZES[8] = {0, 1024, 1500, 2048, 4096, 9000, 65000, PS_PES_MAX_SIZE};
// Bounds the work for one input: a record yields at most two deliveries, and its payload stays
// under 150000 bytes.
constexpr int MAX_RECORDS = 300;

// One call to the packet sink. The first nHead bytes go in as the head part and the rest as the
// second part, so nHead must lie in 0..bytes.size().
struct Delivery {
    bool bVideo;
    Bytes bytes;
    PacketEnd nEnd;
    int nHead;
};

// Reading past the end yields zeros instead of failing, so a cut-off last record still decodes the
// same way each time. Holds a bare pointer, so the input must outlive it.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    uint8_t Byte() { return m_k < m_n ? m_p[m_k++] : 0; }
    bool Done() const { return m_k >= m_n; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_k = 0;
};

// Bytes 2..251 only: no start code, no audio frame sync.
void Filler(Bytes* p, size_t n, uint32_t uSeed) {
    uint32_t u = uSeed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        u = u * 1664525u + 1013904223u;
        // The top byte of u modulo 250 gives 0..249, hence 2..251: a top byte of 253 becomes 5.
        // With no 0 or 1 produced, start codes appear only where Plant or the packet header puts
        // them.
        p->push_back(static_cast<uint8_t>(2 + (u >> 24) % 250));
    }
}

// Overwrites four bytes in place, so sizes and the declared length stay valid. The caller must
// make sure that nAt + 4 is within the vector.
void Plant(Bytes* p, size_t nAt, uint8_t byCode) {
    (*p)[nAt] = 0;
    (*p)[nAt + 1] = 0;
    (*p)[nAt + 2] = 1;
    (*p)[nAt + 3] = byCode;
}

// Depends on nothing but the input bytes, so a failing input can be replayed. The order of the
// reads is the input format: changing it gives saved inputs another meaning.
std::vector<Delivery> Decode(const uint8_t* pData, size_t nSize, int* pnMaxPes) {
    Reader in(pData, nSize);
    *pnMaxPes = MAX_PES_SIZES[in.Byte() & 7];
    int64_t llTs = 0;
    for (int i = 0; i < 4; ++i) {
        llTs = llTs << 8 | in.Byte();
    }
    // Four bytes give 32 bits; the shift spreads them over the 33-bit range. FF FF FF FF starts
    // the clock 2 below WRAP, so the first non-zero step crosses it.
    llTs = (llTs << 1) & (WRAP - 1);
    std::vector<Delivery> out;
    for (int nRecord = 0; nRecord < MAX_RECORDS && !in.Done(); ++nRecord) {
        const uint8_t c = in.Byte();
        const bool bVideo = (c & 1) != 0;
        const int nEndBits = c >> 1 & 3;
        const PacketEnd nEnd = nEndBits == 3 ? PACKET_WHOLE : static_cast<PacketEnd>(nEndBits);
        const int nShape = c >> 3 & 7;
        const int nRelation = c >> 6;
        // Read in a statement of its own because the operands of | have no fixed evaluation order;
        // two reads in one expression could swap the bytes.
        int nPayload = in.Byte() << 8;
        nPayload |= in.Byte();
        // Shape 7 reaches 149997 bytes, past what a 16-bit length can declare; the other shapes
        // stay below 6000.
        nPayload = nShape == 7 ? nPayload * 3 % 150000 : nPayload % 6000;
        const uint8_t bySplit = in.Byte();
        const uint8_t byStep = in.Byte();
        const uint8_t byExtra = in.Byte();
        // The step is at most 255 * 300 = 76500 ticks. An extras byte of 0xFF adds a jump of half
        // the timestamp range.
        llTs += byStep * 300 + (byExtra == 0xFF ? int64_t{1} << 32 : 0);
        Bytes payload;
        Filler(&payload, static_cast<size_t>(nPayload), static_cast<uint32_t>(nRecord));
        if (bVideo && (byExtra & 1) && nPayload >= 12) {
            // Bit 1 of the extras puts the sequence header at the very start of the payload.
            // Otherwise the offset is at most nPayload - 12, so the code and eight more bytes fit:
            // with 100 bytes and extras 33, 132 % 89 = 43.
            Plant(&payload, (byExtra & 2) ? 0 : byExtra * 4 % (nPayload - 11), 0xB3);
        }
        int nFalse = -1;  // a false audio start code in the payload
        if (!bVideo && (byExtra & 2) && nPayload >= 4) {
            // At most nPayload - 4, so the four planted bytes just fit. Bit 1 of the extras has
            // this meaning for audio alone; for video it places the sequence header.
            nFalse = byExtra * 13 % (nPayload - 3);
            Plant(&payload, static_cast<size_t>(nFalse), 0xC0);
        }
        const uint8_t byId = static_cast<uint8_t>((bVideo ? 0xE0 : 0xC0) | (byExtra >> 6));
        // The last two bytes hold the length, filled in below once the packet's size is known.
        Bytes b = {0x00, 0x00, 0x01, byId, 0, 0};
        switch (nShape) {
            case 0:
            case 5:  // 5: unbounded
                b.insert(b.end(), {0x80, 0x80, 5});
                ps_parse::PutTs(&b, 2, llTs);
                break;
            case 1:
            case 7:
                // Flags 0xC0 announce both timestamps, and 10 is their size, five bytes each. The
                // PTS is written first and runs 3600 ticks ahead of the DTS.
                b.insert(b.end(), {0x84, 0xC0, 10});
                ps_parse::PutTs(&b, 3, llTs + 3600);
                ps_parse::PutTs(&b, 1, llTs);
                break;
            case 2:
                b.insert(b.end(), {0x80, 0x00, 0});
                break;
            case 3:
                // The MPEG-1 form: no flag bytes, just stuffing and then the timestamp.
                b.push_back(0xFF);
                ps_parse::PutTs(&b, 2, llTs);
                break;
            case 4:
                b.insert(b.end(), {0x40, 0x20});  // STD_buffer
                ps_parse::PutTs(&b, 3, llTs + 3600);
                ps_parse::PutTs(&b, 1, llTs);
                break;
            default:  // 6: the input's own bytes as the header
                for (int i = 0; i < 14; ++i) {
                    // These reads come on top of the record's six bytes, so a record of this shape
                    // uses up 20.
                    b.push_back(in.Byte());
                }
                break;
        }
        const size_t nHeader = b.size();
        b.insert(b.end(), payload.begin(), payload.end());
        // The length field counts what follows it, hence the 6. It is taken before any junk is
        // appended, which leaves the junk outside the declared packet.
        int nLength = static_cast<int>(b.size()) - 6;
        const int nJunk = byExtra >> 2 & 0x0F;
        if (nRelation == 2) {
            nLength += nJunk + 1;
        } else if (nRelation == 3) {
            // Takes off 1 to 8 bytes. A nine-byte packet with no payload has length 3, and taking
            // off 4 gives -1, which the next check turns into 0.
            nLength -= nJunk % 8 + 1;
        }
        if (nShape == 5 || nLength < 0 || nLength > 0xFFFF) {
            nLength = 0;
        }
        // Shape 6 keeps the zero length, so the model reads such a video packet as unbounded, if
        // its header passes, and refuses such an audio packet.
        if (nShape != 6) {
            b[4] = static_cast<uint8_t>(nLength >> 8);
            b[5] = static_cast<uint8_t>(nLength);
        }
        if (nRelation == 1) {
            Filler(&b, static_cast<size_t>(nJunk * 7), static_cast<uint32_t>(nRecord + 99));
        }
        // The extractor ends a packet at every start code of its kind, false ones too.
        const size_t nCut = nFalse >= 0 ? nHeader + static_cast<size_t>(nFalse) : b.size();
        Bytes first(b.begin(), b.begin() + static_cast<ptrdiff_t>(nCut));
        // Scales the split byte to the packet: 0 leaves the head empty, 255 puts everything in it,
        // and 128 of 1000 bytes gives 501. The split can therefore fall inside the header.
        const int nHead = static_cast<int>(first.size() * bySplit / 255);
        if (nCut < b.size()) {
            // The piece before the false start code counts as whole, since another start code
            // ended it; how the record ended belongs to the second piece. That piece begins with
            // the planted 00 00 01 C0 and looks like a packet itself.
            out.push_back(Delivery{bVideo, std::move(first), PACKET_WHOLE, nHead});
            out.push_back(Delivery{bVideo, Bytes(b.begin() + static_cast<ptrdiff_t>(nCut), b.end()),
                                   nEnd, 0});
        } else {
            out.push_back(Delivery{bVideo, std::move(first), nEnd, nHead});
        }
    }
    return out;
}

// The model: which packets a writer that keeps everything writes, from the rules of the PES
// header alone.
struct Unit {
    bool bVideo;
    Bytes payload;
    // llPts has a meaning only when this is set.
    bool bPts;
    int64_t llPts;
};

struct ModelHeader {
    size_t nTotal;  // 0: unbounded
    // Offset of the payload from the first start code byte. It can exceed the bytes at hand, so
    // callers must compare before slicing.
    size_t nHeader;
    bool bPts;
    int64_t llPts;
};

// Collects 3 + 8 + 7 + 8 + 7 = 33 bits from five bytes and refuses them unless the marker bits in
// bytes 0, 2 and 4 are set. 21 00 01 1C 21 gives 28 * 128 + 16 = 3600. The caller must have five
// bytes to read.
bool Ts(const uint8_t* p, int64_t* pll) {
    if ((p[0] & p[2] & p[4] & 1) == 0) {
        return false;
    }
    *pll = (int64_t{p[0] >> 1 & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | int64_t{p[4] >> 1};
    return true;
}

// On false, *pH may be partly filled and must not be used.
bool ParseModelHeader(const Bytes& b, bool bVideo, ModelHeader* pH) {
    const size_t n = b.size();
    if (n < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[3] & 0xE0) != (bVideo ? 0xE0 : 0xC0) ||
        (bVideo && b[3] > 0xEF)) {
        return false;
    }
    const size_t nLength = size_t{b[4]} << 8 | b[5];
    pH->nTotal = nLength == 0 ? 0 : 6 + nLength;
    // A zero length means unbounded, which is accepted for video alone.
    if (nLength == 0 && !bVideo) {
        return false;
    }
    pH->bPts = false;
    int64_t llDts;
    if ((b[6] & 0xC0) == 0x80) {
        const int f = b[7];
        const int nTs = f >> 6;
        if (nTs == 1) {
            return false;
        }
        const size_t nTsBytes = nTs == 3 ? 10 : nTs == 2 ? 5 : 0;
        // Adds up the optional fields the flags announce, so that a header length too small for
        // them is refused: flags 0xC0 need 10, and a length of 9 fails. A larger length is fine;
        // the surplus is skipped as stuffing through nHeader. The second check below keeps the
        // timestamp reads inside the buffer.
        const size_t nOptional = nTsBytes + (f & 0x20 ? 6 : 0) + (f & 0x10 ? 3 : 0) +
                                 (f & 0x08 ? 1 : 0) + (f & 0x04 ? 1 : 0) + (f & 0x02 ? 2 : 0) +
                                 (f & 0x01 ? 1 : 0);
        if (nOptional > b[8] || 9 + nTsBytes > n) {
            return false;
        }
        if (nTs >= 2 && !(pH->bPts = Ts(&b[9], &pH->llPts))) {
            return false;
        }
        if (nTs == 3 && !Ts(&b[14], &llDts)) {
            return false;
        }
        pH->nHeader = 9 + size_t{b[8]};
    } else {
        if (nLength == 0) {
            return false;
        }
        size_t k = 6;
        // At most 16 stuffing bytes. With 2 buffer bytes and 10 timestamp bytes the longest header
        // ends at 6 + 16 + 2 + 10 = 34, the limit tested below.
        while (k < 22 && k < n && b[k] == 0xFF) {
            ++k;
        }
        if (k < n && (b[k] & 0xC0) == 0x40) {
            k += 2;
        }
        if (k >= n || k >= 34) {
            return false;
        }
        if ((b[k] & 0xF0) == 0x20) {
            if (k + 5 > n || k + 5 > 34 || !(pH->bPts = Ts(&b[k], &pH->llPts))) {
                return false;
            }
            k += 5;
        } else if ((b[k] & 0xF0) == 0x30) {
            if (k + 10 > n || k + 10 > 34 || !(pH->bPts = Ts(&b[k], &pH->llPts)) ||
                !Ts(&b[k + 5], &llDts)) {
                return false;
            }
            k += 10;
        } else if (b[k] == 0x0F) {
            k += 1;
        } else {
            return false;
        }
        pH->nHeader = k;
    }
    // A header may fill the packet exactly, which leaves an empty payload, but may not run past
    // its declared end.
    return pH->nTotal == 0 || pH->nHeader <= pH->nTotal;
}

// Replays the deliveries with one small state per kind: need is the full size of a packet waiting
// for more bytes, 0 when none waits, and hold is what it has so far.
std::vector<Unit> Model(const std::vector<Delivery>& deliveries) {
    std::vector<Unit> units;
    Bytes hold[2];
    size_t need[2] = {0, 0};
    // Parses the header again to find the payload, ignoring the result, so it must be given bytes
    // ParseModelHeader has already accepted.
    auto unit = [&](bool bVideo, const Bytes& b, size_t nEnd) {
        ModelHeader h;
        ParseModelHeader(b, bVideo, &h);
        units.push_back(Unit{bVideo,
                             Bytes(b.begin() + static_cast<ptrdiff_t>(h.nHeader),
                                   b.begin() + static_cast<ptrdiff_t>(nEnd)),
                             h.bPts, h.llPts});
    };
    for (const Delivery& d : deliveries) {
        const int k = d.bVideo ? 0 : 1;
        const Bytes& b = d.bytes;
        if (need[k] > 0) {
            // While a packet waits, the next delivery of its kind is its continuation, even if it
            // starts like a packet. With 600 of 1006 bytes held and 500 arriving, 406 complete it
            // and the other 94 are dropped.
            const size_t nTake = std::min(need[k] - hold[k].size(), b.size());
            hold[k].insert(hold[k].end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(nTake));
            if (hold[k].size() == need[k]) {
                unit(d.bVideo, hold[k], need[k]);
                need[k] = 0;
            } else if (d.nEnd != PACKET_WHOLE) {
                // A cut or final piece that doesn't complete the packet ends the wait, and the
                // held bytes yield no unit.
                need[k] = 0;
            }
            continue;
        }
        ModelHeader h;
        if (!ParseModelHeader(b, d.bVideo, &h) || (h.nTotal == 0 && b.size() < h.nHeader)) {
            continue;
        }
        if (h.nTotal == 0) {
            // An unbounded packet ends where the next one starts, so the last one, whose end
            // nothing confirms, is not expected in the output.
            if (d.nEnd != PACKET_LAST) {
                unit(d.bVideo, b, b.size());
            }
        } else if (h.nTotal <= b.size()) {
            unit(d.bVideo, b, h.nTotal);
        } else if (!d.bVideo && d.nEnd == PACKET_WHOLE) {
            // Only audio waits for more, which is how a packet split by a false start code is put
            // together again. A video packet shorter than its declared length is dropped.
            hold[k] = b;
            need[k] = h.nTotal;
        }
    }
    return units;
}

// ps is read together with bytes when payloads are extracted, so the two must stay from the same
// run.
struct Output {
    Bytes bytes;
    ParsedProgramStream ps;
    ProgramStreamStats stats;
};

std::string Convert(const std::vector<Delivery>& deliveries, const ProgramStreamOptions& options,
                    Output* pOut) {
    // Static, so the large buffers are allocated once and shared by later runs. Two conversions
    // must therefore not run at the same time.
    static Bytes s_memory(PROGRAM_STREAM_WRITER_MEMORY);
    static Bytes s_buffer(OUTPUT_BUFFER_SIZE);
    MemoryIo io;
    OutputBuffer out;
    OutputBufferInit(&out, MemoryIo::FD, s_buffer.data(), OUTPUT_BUFFER_SIZE, &io);
    ProgramStreamWriter writer;
    ProgramStreamWriterInit(&writer, &out, &options, s_memory.data(), PROGRAM_STREAM_WRITER_MEMORY);
    const PacketSink sink = ProgramStreamWriterSink(&writer);
    for (const Delivery& d : deliveries) {
        const int n = static_cast<int>(d.bytes.size());
        PacketSinkPut(&sink, d.bVideo ? VIDEO_ID_PREFIX : AUDIO_ID_PREFIX, d.bytes.data(), d.nHead,
                      d.bytes.data() + d.nHead, n - d.nHead, d.nEnd);
    }
    // The writer finishes first, so that anything it still puts into the buffer is flushed to io
    // before io.data is moved out.
    ProgramStreamWriterFinish(&writer);
    OutputBufferFlush(&out);
    pOut->bytes = std::move(io.data);
    pOut->stats = writer.stats;
    pOut->ps = ParseProgramStream(pOut->bytes.data(), pOut->bytes.size());
    const std::string mode = options.bKeepAll ? "keeping all: " : "clean start: ";
    if (!pOut->ps.error.empty()) {
        return mode + "the output does not parse: " + pOut->ps.error + "\n";
    }
    const ProgramStreamStats& s = writer.stats;
    // Each byte handed in must be counted once, as kept or under one reason for dropping it. This
    // holds in both modes.
    if (s.llBytesIn != s.llBytesKept + s.junk.llBytes + s.invalid.llBytes + s.beforeStart.llBytes +
                           s.incomplete.llBytes) {
        return mode + "the counters do not add up to the bytes in\n";
    }
    const int nMax =
        options.nMaxPesSize > 0 ? std::max(options.nMaxPesSize, PS_PES_MIN_SIZE) : PS_PES_MAX_SIZE;
    for (const ParsedPes& pes : pOut->ps.pes) {
        // nLength leaves out the six bytes before the payload of the length field, while the limit
        // covers the whole packet.
        if (6 + pes.nLength > nMax) {
            return mode + "a PES packet over the largest size\n";
        }
    }
    for (const ParsedPack& pack : pOut->ps.packs) {
        if (pack.nPes > 1) {
            return mode + "a pack with more than one PES packet\n";
        }
    }
    return "";
}

bool IsSuffix(const Bytes& whole, const Bytes& part) {
    // The size test comes first, as the iterator subtraction would otherwise leave the vector. An
    // empty part counts as a suffix.
    return part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(), whole.end() - static_cast<ptrdiff_t>(part.size()));
}

}  // namespace

// The run that keeps everything is checked against the model, then the clean start run against
// that first run. The model has no notion of a clean start.
std::string CheckProgramStreamWriter(const uint8_t* pData, size_t nSize) {
    int nMaxPes = 0;
    const std::vector<Delivery> deliveries = Decode(pData, nSize, &nMaxPes);
    Output all;
    std::string diff = Convert(deliveries, ProgramStreamOptions{true, nMaxPes}, &all);
    if (!diff.empty()) {
        return diff;
    }
    const std::vector<Unit> units = Model(deliveries);
    // Each kind is compared as one joined stream, so neither the interleaving of audio and video
    // nor the places where the writer splits packets matter here.
    for (const bool bVideo : {true, false}) {
        const char* pszKind = bVideo ? "video" : "audio";
        Bytes expected;
        std::vector<std::pair<size_t, int64_t>> expectedTs;  // payload offset, PTS
        for (const Unit& u : units) {
            if (u.bVideo == bVideo) {
                if (u.bPts) {
                    // Recorded before the payload is appended, so the offset is that of the unit's
                    // first byte. A unit split over several PES packets matches if only the first
                    // carries the PTS.
                    expectedTs.emplace_back(expected.size(), u.llPts);
                }
                expected.insert(expected.end(), u.payload.begin(), u.payload.end());
            }
        }
        const Bytes got = ParsedPayload(all.ps, all.bytes.data(), bVideo);
        if (got != expected) {
            return std::string("keeping all: the ") + pszKind +
                   " payload differs: " + std::to_string(got.size()) + " bytes written, " +
                   std::to_string(expected.size()) + " expected\n";
        }
        std::vector<std::pair<size_t, int64_t>> gotTs;
        size_t nAt = 0;
        for (const ParsedPes& pes : all.ps.pes) {
            if (ps_parse::IsVideoId(pes.byStreamId) == bVideo) {
                if (pes.bPts) {
                    gotTs.emplace_back(nAt, pes.llPts);
                }
                nAt += pes.nPayloadSize;
            }
        }
        if (gotTs != expectedTs) {
            return std::string("keeping all: the ") + pszKind + " timestamps differ\n";
        }
    }
    // With the clean start, each kind's payload is the tail of what keeping all writes (the
    // last packets are the same), and the video begins with a sequence header.
    Output clean;
    diff = Convert(deliveries, ProgramStreamOptions{false, nMaxPes}, &clean);
    if (!diff.empty()) {
        return diff;
    }
    for (const bool bVideo : {true, false}) {
        const Bytes part = ParsedPayload(clean.ps, clean.bytes.data(), bVideo);
        if (!IsSuffix(ParsedPayload(all.ps, all.bytes.data(), bVideo), part)) {
            return std::string("clean start: the ") + (bVideo ? "video" : "audio") +
                   " payload is not the tail of the whole\n";
        }
        // No video at all is accepted, as a stream without a sequence header may leave none.
        if (bVideo && !part.empty() &&
            (part.size() < 4 || part[0] != 0 || part[1] != 0 || part[2] != 1 || part[3] != 0xB3)) {
            return "clean start: the video does not begin with a sequence header\n";
        }
    }
    return "";
}
