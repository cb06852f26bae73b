// A strict reader of the program streams our writers make, for the tests and the fuzzer: every
// header's markers and lengths are checked, the clock is followed across the 2^33 wrap, padding
// packets hold nothing but 0xFF, and any byte that belongs to no header or packet is an error. And
// the timestamp field both of them write into the packets they feed the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ParsedPes {
    uint8_t byStreamId;
    size_t nOffset;  // of its start code
    int nLength;     // PES_packet_length
    uint8_t byFlags6;
    uint8_t byFlags7;
    bool bPts;
    bool bDts;
    int64_t llPts;
    int64_t llDts;
    size_t nPayloadOffset;
    size_t nPayloadSize;
    size_t nPack;  // the index of the pack that holds it
};

struct ParsedPack {
    size_t nOffset;
    int64_t llScr;  // 27 MHz, unwrapped
    int nMuxRate;
    int nPes;  // PES packets in the pack
};

struct ParsedProgramStream {
    std::string error;  // empty when well formed
    std::vector<ParsedPack> packs;
    std::vector<ParsedPes> pes;
    bool bSystemHeader = false;
    int nRateBound = 0;
    std::vector<uint8_t> systemStreamIds;
    std::vector<int> systemBounds;  // bytes
    int64_t llPaddingBytes = 0;     // in padding packets, their headers included
};

namespace ps_parse {

inline bool IsVideoId(uint8_t by) {
    return by >= 0xE0 && by <= 0xEF;
}
inline bool IsAudioId(uint8_t by) {
    return by >= 0xC0 && by <= 0xDF;
}

// The value modulo the wrap that lies nearest to llNear.
inline int64_t Unwrap(int64_t llValue, int64_t llNear, int64_t llWrap) {
    int64_t llDelta = ((llValue - llNear) % llWrap + llWrap) % llWrap;
    if (llDelta > llWrap / 2) {
        llDelta -= llWrap;
    }
    return llNear + llDelta;
}

// The SCR of an MPEG-2 pack header from its 6 bytes after the start code (markers not checked),
// in 27 MHz units; its extension into *pnExtension, which is below 300 in a well-formed one.
inline int64_t ReadMpeg2Scr(const uint8_t* p, int* pnExtension) {
    const int64_t llBase = (int64_t{p[0] >> 3 & 7} << 30) | (int64_t{p[0] & 3} << 28) |
                           (int64_t{p[1]} << 20) | (int64_t{p[2] >> 3} << 15) |
                           (int64_t{p[2] & 3} << 13) | (int64_t{p[3]} << 5) | int64_t{p[4] >> 3};
    *pnExtension = (p[4] & 3) << 7 | p[5] >> 1;
    return llBase * 300 + *pnExtension;
}

// A 5-byte timestamp field with the given 4-bit prefix and its three markers.
inline bool ReadTs(const uint8_t* p, int nPrefix, int64_t* pll) {
    if ((p[0] >> 4) != nPrefix || (p[0] & p[2] & p[4] & 1) == 0) {
        return false;
    }
    *pll = (int64_t{p[0] >> 1 & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | int64_t{p[4] >> 1};
    return true;
}

// The same field for the clock value llTs taken modulo 2^33, appended to *p: how the tests make
// the headers they feed the writer.
inline void PutTs(std::vector<uint8_t>* p, int nPrefix, int64_t llTs) {
    const uint64_t u = static_cast<uint64_t>(llTs) & ((uint64_t{1} << 33) - 1);
    p->push_back(static_cast<uint8_t>(nPrefix << 4 | (u >> 29 & 0x0E) | 1));
    p->push_back(static_cast<uint8_t>(u >> 22));
    p->push_back(static_cast<uint8_t>((u >> 14 & 0xFE) | 1));
    p->push_back(static_cast<uint8_t>(u >> 7));
    p->push_back(static_cast<uint8_t>((u << 1 & 0xFE) | 1));
}

}  // namespace ps_parse

inline ParsedProgramStream ParseProgramStream(const uint8_t* p, size_t n) {
    using namespace ps_parse;
    ParsedProgramStream ps;
    constexpr int64_t WRAP27 = (int64_t{1} << 33) * 300;
    constexpr int64_t MAX_STEP27 = 27000000 * 7 / 10;
    size_t k = 0;
    int64_t llLastScr = 0;
    auto fail = [&](const std::string& what) {
        ps.error = what + " at offset " + std::to_string(k);
        return ps;
    };
    if (n < 4 || p[n - 4] != 0 || p[n - 3] != 0 || p[n - 2] != 1 || p[n - 1] != 0xB9) {
        return fail("no end code at the end");
    }
    while (k < n - 4) {
        if (n - k < 6 || p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1) {
            return fail("no start code");
        }
        const uint8_t byCode = p[k + 3];
        if (byCode == 0xBA) {
            const uint8_t* h = p + k;
            if (n - k < 14 || (h[4] & 0xC4) != 0x44 || (h[6] & 0x04) == 0 || (h[8] & 0x04) == 0 ||
                (h[9] & 0x01) == 0 || (h[12] & 0x03) != 0x03) {
                return fail("pack header markers");
            }
            int nExt = 0;
            int64_t llScr = ReadMpeg2Scr(h + 4, &nExt);
            if (nExt >= 300) {
                return fail("SCR extension above 299");
            }
            const int nMux = h[10] << 14 | h[11] << 6 | h[12] >> 2;
            const size_t nStuff = h[13] & 7;
            if (nMux == 0 || n - k < 14 + nStuff) {
                return fail("pack header");
            }
            if (!ps.packs.empty()) {
                const int64_t llDelta = Unwrap(llScr, llLastScr, WRAP27) - llLastScr;
                if (llDelta <= 0) {
                    return fail("SCR does not advance");
                }
                if (llDelta > MAX_STEP27) {
                    return fail("SCR step over 0.7 s");
                }
                llScr = llLastScr + llDelta;
            }
            llLastScr = llScr;
            ps.packs.push_back(ParsedPack{k, llScr, nMux, 0});
            k += 14 + nStuff;
            continue;
        }
        if (ps.packs.empty()) {
            return fail("no pack header first");
        }
        const size_t nLength = size_t{p[k + 4]} << 8 | p[k + 5];
        if (n - 4 - k < 6 + nLength) {
            return fail("runs past the end code");
        }
        if (byCode == 0xBB) {
            const uint8_t* h = p + k;
            if (ps.bSystemHeader || ps.packs.size() != 1 || ps.packs.back().nPes != 0) {
                return fail("system header not in the first pack");
            }
            if (nLength < 6 || (nLength - 6) % 3 != 0 || (h[6] & 0x80) == 0 || (h[8] & 0x01) == 0 ||
                (h[10] & 0x20) == 0 || (h[11] & 0x7F) != 0x7F) {
                return fail("system header markers");
            }
            ps.bSystemHeader = true;
            ps.nRateBound = (h[6] & 0x7F) << 15 | h[7] << 7 | h[8] >> 1;
            for (size_t e = 12; e < 6 + nLength; e += 3) {
                const uint8_t byId = h[e];
                const bool bScale = (h[e + 1] & 0x20) != 0;
                if ((h[e + 1] & 0xC0) != 0xC0 || byId < 0xB8 || (IsAudioId(byId) && bScale) ||
                    (IsVideoId(byId) && !bScale)) {
                    return fail("system header entry");
                }
                ps.systemStreamIds.push_back(byId);
                ps.systemBounds.push_back(((h[e + 1] & 0x1F) << 8 | h[e + 2]) *
                                          (bScale ? 1024 : 128));
            }
            k += 6 + nLength;
            continue;
        }
        if (byCode == 0xBE) {
            for (size_t i = k + 6; i < k + 6 + nLength; ++i) {
                if (p[i] != 0xFF) {
                    return fail("padding packet byte other than 0xFF");
                }
            }
            ps.llPaddingBytes += static_cast<int64_t>(6 + nLength);
            k += 6 + nLength;
            continue;
        }
        if (!IsVideoId(byCode) && !IsAudioId(byCode)) {
            return fail("unexpected start code");
        }
        const uint8_t* h = p + k;
        if (nLength < 3 || (h[6] & 0xC0) != 0x80 || (h[7] >> 6) == 1 ||
            3 + size_t{h[8]} > nLength) {
            return fail("PES header");
        }
        ParsedPes pes{};
        pes.byStreamId = byCode;
        pes.nOffset = k;
        pes.nLength = static_cast<int>(nLength);
        pes.byFlags6 = h[6];
        pes.byFlags7 = h[7];
        const int nPtsDts = h[7] >> 6;
        if (nPtsDts >= 2) {
            if (h[8] < (nPtsDts == 3 ? 10 : 5) ||
                !ReadTs(h + 9, nPtsDts == 3 ? 3 : 2, &pes.llPts)) {
                return fail("PTS field");
            }
            pes.bPts = true;
        }
        if (nPtsDts == 3) {
            if (!ReadTs(h + 14, 1, &pes.llDts)) {
                return fail("DTS field");
            }
            pes.bDts = true;
        }
        pes.nPayloadOffset = k + 9 + h[8];
        pes.nPayloadSize = 6 + nLength - 9 - h[8];
        pes.nPack = ps.packs.size() - 1;
        ps.pes.push_back(pes);
        ps.packs.back().nPes += 1;
        k += 6 + nLength;
    }
    if (!ps.bSystemHeader) {
        return fail("no system header");
    }
    for (const ParsedPack& pack : ps.packs) {
        if (pack.nMuxRate > ps.nRateBound) {
            k = pack.nOffset;
            return fail("program_mux_rate above rate_bound");
        }
    }
    return ps;
}

// The payload bytes of one kind's packets, in order.
inline std::vector<uint8_t> ParsedPayload(const ParsedProgramStream& ps, const uint8_t* p,
                                          bool bVideo) {
    std::vector<uint8_t> out;
    for (const ParsedPes& pes : ps.pes) {
        if (ps_parse::IsVideoId(pes.byStreamId) == bVideo) {
            out.insert(out.end(), p + pes.nPayloadOffset,
                       p + pes.nPayloadOffset + pes.nPayloadSize);
        }
    }
    return out;
}
