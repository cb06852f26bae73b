// The PES recovery's differential check: the generator driven by the input, the run through the
// extractors into the recovery, and the model's expectation.
//
// Input: byte 0 video blocks (mod 32), byte 1 audio blocks (mod 32), byte 2 flags (bit 0 large
// unbounded video packets, beyond the carry; bit 1 the blocks forgotten every few blocks, as a
// run does when a chunk's slot is read over; bits 2-3 how often a start code is made to
// straddle). The rest drives every choice; past its end a generator seeded from the input does.
#include "tests/fuzz/pes_recovery_fuzz.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_walk.h"
#include "engine/packet_extractor.h"
#include "engine/pes_recovery.h"
#include "tests/support/pes_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Generates a video and an audio stream of packets and junk from the input, lays their blocks in a
// mixed order, and runs them through the extractors into the PES recovery. The sink between the
// two records each piece before passing it on. The check then finds the pieces in the generated
// stream, derives from them which packets could arrive whole, and compares these with what the
// recovery gave out. All random choices come from one source in a fixed order, so an added or
// moved draw changes what a stored input means.
class Choices {
public:
    // Mixes the whole input into the generator's state, so that inputs which differ also go on
    // differently past their end.
    Choices(const uint8_t* p, size_t n) : m_p(p), m_n(n) {
        for (size_t i = 0; i < n; ++i) {
            m_u = (m_u ^ p[i]) * 0x100000001B3ull;
        }
    }
    // Gives 0 to 65535 from either source: the bytes 01 F4 are 500. A single byte left over is
    // passed by here but stays for a later Byte call.
    uint32_t Next() {
        if (m_k + 2 <= m_n) {
            const uint32_t u = static_cast<uint32_t>(m_p[m_k] << 8 | m_p[m_k + 1]);
            m_k += 2;
            return u;
        }
        m_u ^= m_u << 13;
        m_u ^= m_u >> 7;
        m_u ^= m_u << 17;
        return static_cast<uint32_t>(m_u >> 16) & 0xFFFF;
    }
    uint8_t Byte() { return m_k < m_n ? m_p[m_k++] : static_cast<uint8_t>(Next()); }
    // For n of 1 or less it gives 0 and uses up no input. As a draw has 16 bits, n should not
    // exceed 65536.
    int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    bool OneIn(int n) { return Below(n) == 0; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_k = 0;
    uint64_t m_u = 0xCBF29CE484222325ull;
};

// Bytes 2..251: no 00 and no 01.
void Filler(Bytes* p, int n, Choices* pC) {
    // One draw covers any length, so long payloads don't eat up the input. The draw is taken even
    // for n = 0.
    uint32_t u = pC->Next() * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        u = u * 1664525u + 1013904223u;
        // Without 00 and 01 the filler can't form a start code, either within itself or with the
        // bytes next to it, so just the planned codes exist.
        p->push_back(static_cast<uint8_t>(2 + (u >> 24) % 250));
    }
}

// One stretch of a stream, a packet or junk. Items follow each other without gaps, in stream
// order.
struct Item {
    int nAt;    // in the kind's stream
    int nSize;  // an unbounded packet's runs to the next item
    bool bPacket;
    bool bUnbounded;
};

// What the generator made for one kind, kept with its plan, so the check needn't parse the bytes
// to know where packets lie. The false codes are offsets in the stream.
struct KindStream {
    uint8_t byPrefix;
    Bytes bytes;
    std::vector<Item> items;
    std::vector<int> falseCodes;  // start codes of the kind inside bounded payloads
};

// A PES length field has 16 bits and also counts the header bytes behind it, so 30 bytes are left
// for those.
constexpr int MAX_PAYLOAD = 0xFFFF - 30;
// Longer than the video carry by three blocks, so such a packet doesn't fit in it whole.
constexpr int LARGE_UNBOUNDED = VIDEO_CARRY_SIZE + 3 * BLOCK_SIZE;

// A payload of filler with codes put in: in a bounded one false start codes of the kind (their
// seventh byte 00 makes a header the parser refuses), in video also elementary-stream codes,
// which an unbounded payload holds alone. Returns the false codes' offsets.
std::vector<int> MakePayload(Bytes* p, int nSize, uint8_t byPrefix, bool bBounded, Choices* pC) {
    // The buffer may already hold bytes. Codes are written relative to this base and returned
    // relative to the payload.
    const size_t nBase = p->size();
    Filler(p, nSize, pC);
    std::vector<int> codes;
    const int nCodes = nSize < 8 ? 0 : pC->Below(4);
    int nFrom = 0;
    for (int i = 0; i < nCodes && nFrom + 7 <= nSize; ++i) {
        // Leaves room for seven bytes, since a false code also sets its seventh: with 10 bytes k
        // is 0 to 3. The next code starts at k + 7 or later, so codes don't overlap.
        const int k = nFrom + pC->Below(std::min(nSize - 7 - nFrom + 1, 4000));
        uint8_t* pby = p->data() + nBase + k;
        pby[0] = 0x00;
        pby[1] = 0x00;
        pby[2] = 0x01;
        const bool bFalse = bBounded && (byPrefix == AUDIO_ID_PREFIX || pC->OneIn(2));
        if (bFalse) {
            pby[3] = static_cast<uint8_t>(byPrefix == AUDIO_ID_PREFIX ? 0xC0 + pC->Below(32)
                                                                      : 0xE0 + pC->Below(16));
            // If another code follows at once, this makes 00 00 00 01, which still holds a single
            // start code.
            pby[6] = 0x00;
            codes.push_back(k);
        } else if (byPrefix == VIDEO_ID_PREFIX) {
            // None of these has the top three bits of a video id, so they don't count as start
            // codes of the kind.
            static const uint8_t ES_CODES[] = {0x00, 0xB3, 0xB5, 0xB8, 0x01, 0x2F, 0xAF, 0xB2};
            pby[3] = ES_CODES[pC->Below(8)];
        } else {
            pby[2] = 0x07;  // audio without false codes: no code at all
        }
        nFrom = k + 7;
    }
    return codes;
}

pes_builder::PesSpec MakeSpec(uint8_t byId, bool bUnbounded, Choices* pC) {
    pes_builder::PesSpec spec = pes_builder::Spec().Id(byId);
    const int nTs = pC->Below(3);
    if (nTs >= 1) {
        // Two 16-bit draws, one shifted by 17, reach up to bit 32, the top of a 33-bit time stamp.
        spec.Pts(static_cast<int64_t>(pC->Next()) << 17 | pC->Next());
    }
    if (nTs == 2) {
        spec.Dts(static_cast<int64_t>(pC->Next()) << 17 | pC->Next());
    }
    // An MPEG-1 header is made for bounded packets alone. For an unbounded one the test stops
    // before the draw.
    if (!bUnbounded && pC->OneIn(3)) {
        spec.Mpeg1().Stuffing(pC->Below(3));
        if (pC->OneIn(2)) {
            spec.Std();
        }
    } else {
        spec.Stuffing(pC->Below(4));
    }
    return spec.Unbounded(bUnbounded);
}

void Append(KindStream* pK, const Bytes& bytes, bool bPacket, bool bUnbounded,
            const std::vector<int>& codes, int nPayloadAt) {
    // Taken before the bytes go in, as it is the item's start. A false code at 50 of a payload
    // behind a 14-byte header at 8000 is noted as 8064.
    const int nAt = static_cast<int>(pK->bytes.size());
    pK->items.push_back(Item{nAt, static_cast<int>(bytes.size()), bPacket, bUnbounded});
    for (int k : codes) {
        pK->falseCodes.push_back(nAt + nPayloadAt + k);
    }
    pK->bytes.insert(pK->bytes.end(), bytes.begin(), bytes.end());
}

// Fills at least nBlocks blocks. The last item may run over the target, and the padding then
// completes its block, so the stream can come out longer than asked. For zero blocks it stays
// empty.
void Generate(KindStream* pK, int nBlocks, bool bLarge, int nStraddleOneIn, Choices* pC) {
    const bool bVideo = pK->byPrefix == VIDEO_ID_PREFIX;
    const int nTarget = nBlocks * BLOCK_SIZE;
    while (static_cast<int>(pK->bytes.size()) < nTarget) {
        const int nAt = static_cast<int>(pK->bytes.size());
        // An unbounded packet lasts until the next start code, so junk behind it would belong to
        // it and the plan would be wrong.
        const bool bAfterUnbounded = !pK->items.empty() && pK->items.back().bUnbounded;
        const int nPick = pC->Below(16);
        // The distance to offset 8189, 8190 or 8191 of the current block: from 8000 it is 189 to
        // 191.
        if (nPick == 0 && !bAfterUnbounded) {
            // Its length may put the next start code across a block border.
            const int nStraddle = (nAt / BLOCK_SIZE + 1) * BLOCK_SIZE - 3 + pC->Below(3) - nAt;
            // Nine bytes is the length of the refused header below, which has to fit in. From 8185
            // just 4 to 6 are left, so the junk gets a random length.
            const bool bStraddle = pC->OneIn(nStraddleOneIn) && nStraddle >= 9;
            Bytes junk;
            if (pC->OneIn(2)) {
                Filler(&junk, bStraddle ? nStraddle : 1 + pC->Below(100), pC);
            } else {
                // A header the parser refuses: PTS_DTS_flags 01.
                junk = {0x00,
                        0x00,
                        0x01,
                        static_cast<uint8_t>(bVideo ? 0xE0 + pC->Below(16) : 0xC0 + pC->Below(32)),
                        0x00,
                        0x40,
                        0x80,
                        0x40,
                        0x00};
                Filler(&junk, bStraddle ? nStraddle - 9 : pC->Below(60), pC);
            }
            Append(pK, junk, false, false, {}, 0);
            continue;
        }
        const uint8_t byId =
            static_cast<uint8_t>(bVideo ? 0xE0 + pC->Below(16) : 0xC0 + pC->Below(32));
        // Picks 1 and 2 make an unbounded video packet, and so does 0 right after another one,
        // where junk is ruled out.
        const bool bUnbounded = bVideo && nPick <= 2;
        int nPayload = pC->OneIn(8) ? pC->Below(MAX_PAYLOAD) : pC->Below(3000);
        if (bUnbounded && bLarge && pC->OneIn(4)) {
            nPayload = LARGE_UNBOUNDED + pC->Below(4 * BLOCK_SIZE);
        }
        const pes_builder::PesSpec spec = MakeSpec(byId, bUnbounded, pC);
        // Time stamps and stuffing change the header's size, so it is measured on a packet without
        // payload.
        const int nHeader = static_cast<int>(pes_builder::BuildPes(spec, {}).size());
        if (pC->OneIn(nStraddleOneIn)) {
            // The next start code at 8189, 8190 or 8191 of a block: it straddles two.
            const int nBlock = nAt / BLOCK_SIZE + 1 + pC->Below(bUnbounded ? 8 : 4);
            const int nNext = nBlock * BLOCK_SIZE - 3 + pC->Below(3);
            // With a packet at 100, a 14-byte header and the next code wanted at 8189, the payload
            // is 8075 bytes. A negative or too large result keeps the random length.
            const int nWant = nNext - nAt - nHeader;
            if (nWant >= 0 && nWant <= MAX_PAYLOAD) {
                nPayload = nWant;
            }
        }
        Bytes payload;
        const std::vector<int> codes =
            MakePayload(&payload, nPayload, pK->byPrefix, !bUnbounded, pC);
        Append(pK, pes_builder::BuildPes(spec, payload), true, bUnbounded, codes, nHeader);
    }
    // The last block is filled: the unbounded packet runs on, or junk follows.
    const int nPad = (BLOCK_SIZE - static_cast<int>(pK->bytes.size()) % BLOCK_SIZE) % BLOCK_SIZE;
    if (nPad > 0) {
        Bytes pad;
        Filler(&pad, nPad, pC);
        if (!pK->items.empty() && pK->items.back().bUnbounded) {
            // Filler without a start code doesn't end the packet, so the plan has to lengthen it
            // too.
            pK->items.back().nSize += nPad;
            pK->bytes.insert(pK->bytes.end(), pad.begin(), pad.end());
        } else {
            Append(pK, pad, false, false, {}, 0);
        }
    }
}

// Offsets of the kind's start codes in the stream, where a block holds all four bytes or not.
void StartCodes(const KindStream& k, std::vector<int>* pAll, std::vector<int>* pInBlock) {
    const Bytes& b = k.bytes;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        // The mask keeps the three bits that tell the kinds apart.
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0xE0) == k.byPrefix) {
            pAll->push_back(static_cast<int>(i));
            // A code at 8188 still counts as inside the block. The extractors look at one block at
            // a time, so these are the places where they can begin a packet.
            if (static_cast<int>(i % BLOCK_SIZE) <= BLOCK_SIZE - 4) {
                pInBlock->push_back(static_cast<int>(i));
            }
        }
    }
}

// One call from an extractor, with head and tail joined. nEnd tells whether the next piece follows
// on directly.
struct Piece {
    int nKind;
    Bytes bytes;
    PacketEnd nEnd;
};

struct OutPacket {
    PesHeader header;
    Bytes payload;
};

// The context both callbacks share: the recovery, what went into it and what came out.
struct Harness {
    PesRecovery rec;
    std::vector<Piece> pieces;
    std::vector<OutPacket> out[STREAM_KINDS];
};

// Records a copy first, then hands the recovery the original two parts, so that it still meets a
// packet split between carry and block.
void TeePacket(void* pContext, uint8_t byIdPrefix, const uint8_t* pHead, int nHead,
               const uint8_t* pTail, int nTail, PacketEnd nEnd) {
    Harness* pH = static_cast<Harness*>(pContext);
    Piece piece{byIdPrefix == VIDEO_ID_PREFIX ? STREAM_VIDEO : STREAM_AUDIO,
                Bytes(pHead, pHead + nHead), nEnd};
    piece.bytes.insert(piece.bytes.end(), pTail, pTail + nTail);
    pH->pieces.push_back(std::move(piece));
    PesRecoveryPacket(&pH->rec, byIdPrefix, pHead, nHead, pTail, nTail, nEnd);
}

// Header and payload are copied, as they are compared after the run.
void TakeOut(void* pContext, const PesPacketView& v) {
    Harness* pH = static_cast<Harness*>(pContext);
    pH->out[v.nKind].push_back(
        OutPacket{*v.pHeader, Bytes(v.pbyPayload, v.pbyPayload + v.nPayload)});
}

std::string Describe(const char* pszKind, const std::string& s) {
    return std::string(pszKind) + ": " + s + "\n";
}

// Where the kind's pieces lie in its stream, merged where they follow on: the bytes the
// extractor handed over.
std::string Locate(const KindStream& k, const std::vector<const Piece*>& pieces,
                   const std::vector<int>& inBlock, std::vector<std::pair<int, int>>* pRuns) {
    int nEnd = 0;
    bool bFollows = false;
    for (const Piece* p : pieces) {
        int nStart = nEnd;
        // At the start and after a cut, bytes have been left out, so the next piece has to begin
        // at the next code that lies whole in a block.
        if (!bFollows) {
            const auto it = std::lower_bound(inBlock.begin(), inBlock.end(), nEnd);
            if (it == inBlock.end()) {
                return "a packet after the kind's last start code";
            }
            nStart = *it;
        }
        const int n = static_cast<int>(p->bytes.size());
        if (nStart + n > static_cast<int>(k.bytes.size()) ||
            std::memcmp(k.bytes.data() + nStart, p->bytes.data(), p->bytes.size()) != 0) {
            return "a packet not found at " + std::to_string(nStart);
        }
        // Pieces at 100 to 3000 and 3000 to 9000, the second cut, with the next at 12000, give the
        // runs 100 to 9000 and one from 12000.
        if (bFollows && !pRuns->empty()) {
            pRuns->back().second = nStart + n;
        } else {
            pRuns->push_back({nStart, nStart + n});
        }
        nEnd = nStart + n;
        bFollows = p->nEnd == PACKET_WHOLE;
    }
    return "";
}

// Adds to both totals rather than setting them, so the caller sums the kinds. It returns at the
// first difference, with *pllOut then incomplete.
std::string CheckKind(const KindStream& k, const Harness& h, int nKind, int64_t* pllIn,
                      int64_t* pllOut) {
    const char* pszKind = nKind == STREAM_VIDEO ? "video" : "audio";
    std::vector<int> all;
    std::vector<int> inBlock;
    StartCodes(k, &all, &inBlock);
    // The generator's own check: every start code of the kind is an item's or a false one.
    std::vector<int> planned = k.falseCodes;
    // Junk of mere filler begins with no code and is skipped; junk with a refused header does have
    // one and is counted.
    for (const Item& item : k.items) {
        if (k.bytes.size() > static_cast<size_t>(item.nAt + 3) && k.bytes[item.nAt] == 0 &&
            k.bytes[item.nAt + 1] == 0 && k.bytes[item.nAt + 2] == 1) {
            planned.push_back(item.nAt);
        }
    }
    // Items and false codes were listed apart, while the scan found them in ascending order.
    std::sort(planned.begin(), planned.end());
    if (planned != all) {
        return Describe(pszKind, "the generator made a start code it did not plan");
    }
    std::vector<const Piece*> pieces;
    for (const Piece& p : h.pieces) {
        if (p.nKind == nKind) {
            pieces.push_back(&p);
            *pllIn += static_cast<int64_t>(p.bytes.size());
        }
    }
    std::vector<std::pair<int, int>> runs;
    const std::string located = Locate(k, pieces, inBlock, &runs);
    if (!located.empty()) {
        return Describe(pszKind, located);
    }
    std::vector<const Item*> expected;
    for (const Item& item : k.items) {
        for (const auto& run : runs) {
            // A packet is expected if it lies whole in one run. With a run from 100 to 9000, one
            // at 8500 of 1000 bytes ends at 9500 and must not come out.
            if (item.bPacket && item.nAt >= run.first && item.nAt + item.nSize <= run.second) {
                expected.push_back(&item);
            }
        }
    }
    const std::vector<OutPacket>& out = h.out[nKind];
    if (out.size() != expected.size()) {
        return Describe(pszKind, std::to_string(out.size()) + " packets out, the model expects " +
                                     std::to_string(expected.size()));
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const Item& item = *expected[i];
        const uint8_t* pby = k.bytes.data() + item.nAt;
        PesHeader hd;
        // Uses the engine's own parser on the planned bytes, so what is tested here is the
        // recovery's handling, not the parsing.
        PesHeaderParse(pby, std::min(item.nSize, PES_HEADER_READ_SIZE), &hd);
        const OutPacket& o = out[i];
        const int nPayload = item.nSize - hd.nHeaderSize;
        if (o.header.byStreamId != hd.byStreamId || o.header.nHeaderSize != hd.nHeaderSize ||
            o.header.bPts != hd.bPts || o.header.llPts != hd.llPts || o.header.bDts != hd.bDts ||
            o.header.llDts != hd.llDts || o.payload.size() != static_cast<size_t>(nPayload) ||
            (nPayload > 0 &&
             std::memcmp(o.payload.data(), pby + hd.nHeaderSize, o.payload.size()) != 0)) {
            return Describe(pszKind, "packet " + std::to_string(i) + " (at " +
                                         std::to_string(item.nAt) + ", " +
                                         std::to_string(item.nSize) + " bytes) differs");
        }
        *pllOut += item.nSize;
    }
    return "";
}

}  // namespace

std::string CheckPesRecovery(const uint8_t* pData, size_t nSize) {
    Choices c(pData, nSize);
    // These three bytes are drawn before anything else, which fixes their place in the input.
    const int nVideoBlocks = c.Byte() % 32;
    const int nAudioBlocks = c.Byte() % 32;
    const uint8_t byFlags = c.Byte();
    const bool bLarge = (byFlags & 1) != 0;
    const bool bForget = (byFlags & 2) != 0;
    // The two bits give a chance of one in 2, 4, 8 or 16.
    const int nStraddleOneIn = 2 << (byFlags >> 2 & 3);
    KindStream kinds[STREAM_KINDS] = {{VIDEO_ID_PREFIX, {}, {}, {}}, {AUDIO_ID_PREFIX, {}, {}, {}}};
    Generate(&kinds[STREAM_VIDEO], nVideoBlocks, bLarge, nStraddleOneIn, &c);
    Generate(&kinds[STREAM_AUDIO], nAudioBlocks, false, nStraddleOneIn, &c);

    // The blocks in one area, as a chunk holds them, the kinds in a random order.
    const size_t anBlocks[2] = {kinds[0].bytes.size() / BLOCK_SIZE,
                                kinds[1].bytes.size() / BLOCK_SIZE};
    std::vector<uint8_t> area((anBlocks[0] + anBlocks[1]) * BLOCK_SIZE);
    std::vector<int> order;
    size_t anNext[2] = {0, 0};
    for (size_t b = 0; b < anBlocks[0] + anBlocks[1]; ++b) {
        // Once one kind has run out the other fills the rest, without using up input; until then a
        // draw decides. Each kind's own blocks keep their order.
        int nKind = anNext[0] == anBlocks[0] ? 1 : anNext[1] == anBlocks[1] ? 0 : c.Below(2);
        std::memcpy(area.data() + b * BLOCK_SIZE,
                    kinds[nKind].bytes.data() + anNext[nKind] * BLOCK_SIZE, BLOCK_SIZE);
        anNext[nKind] += 1;
        order.push_back(nKind);
    }

    // Kept from one input to the next to save allocating them each time, so they start with old
    // contents and the init calls must reset what depends on them.
    static std::vector<uint8_t> s_videoCarry(VIDEO_CARRY_SIZE);
    static std::vector<uint8_t> s_audioCarry(AUDIO_CARRY_SIZE);
    static std::vector<uint8_t> s_memory(PES_RECOVERY_MEMORY);
    Harness h;
    if (!PesRecoveryInit(&h.rec, PesPacketSink{&TakeOut, &h}, s_memory.data(),
                         static_cast<int>(s_memory.size()))) {
        return "the recovery refused its memory\n";
    }
    PacketExtractor ex[STREAM_KINDS];
    PacketExtractorInit(&ex[STREAM_VIDEO], VIDEO_ID_PREFIX, s_videoCarry.data(), VIDEO_CARRY_SIZE);
    PacketExtractorInit(&ex[STREAM_AUDIO], AUDIO_ID_PREFIX, s_audioCarry.data(), AUDIO_CARRY_SIZE);
    const PacketSink tee{&TeePacket, &h};
    for (size_t b = 0; b < order.size(); ++b) {
        PacketExtractorFeed(&ex[order[b]], area.data() + b * BLOCK_SIZE, &tee);
        // After blocks 4, 9, 14 and so on, both extractors forget, including the one that wasn't
        // just fed and may hold an open packet.
        if (bForget && b % 5 == 4) {
            PacketExtractorForgetBlocks(&ex[STREAM_VIDEO]);
            PacketExtractorForgetBlocks(&ex[STREAM_AUDIO]);
        }
    }
    // The extractors finish first, since their last packets still go through the tee into the
    // recovery, which can be closed after that.
    PacketExtractorFinish(&ex[STREAM_VIDEO], &tee, true);
    PacketExtractorFinish(&ex[STREAM_AUDIO], &tee, true);
    PesRecoveryFinish(&h.rec);

    std::string diff;
    int64_t llIn = 0;
    int64_t llOut = 0;
    for (int nKind = 0; nKind < STREAM_KINDS; ++nKind) {
        diff += CheckKind(kinds[nKind], h, nKind, &llIn, &llOut);
    }
    const PesRecoveryStats& s = h.rec.stats;
    // The recovery's count has to match both the recorded pieces and the extractors' own counters.
    if (s.llBytesIn != llIn ||
        s.llBytesIn != ex[0].stats.llBytesWritten + ex[1].stats.llBytesWritten) {
        diff += "bytes in: " + std::to_string(s.llBytesIn) + ", handed over " +
                std::to_string(llIn) + "\n";
    }
    // Compared just when all packets matched, because otherwise CheckKind stopped early and llOut
    // is too small.
    if (diff.empty() && s.llBytesOut != llOut) {
        diff += "bytes out: " + std::to_string(s.llBytesOut) + ", the model " +
                std::to_string(llOut) + "\n";
    }
    // Holds without the model: each byte taken in is handed on or counted in one of the three
    // kinds of loss.
    if (s.llBytesIn != s.llBytesOut + s.invalid.llBytes + s.junk.llBytes + s.incomplete.llBytes) {
        diff += "the byte counts do not balance\n";
    }
    return diff;
}
