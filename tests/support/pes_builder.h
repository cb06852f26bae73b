// PES packets as the tests hand them to the extractor, the writers and the summary: the MPEG-2
// header with its flags, timestamps and stuffing, the MPEG-1 one with stuffing, an STD buffer
// size and its timestamps, or none at all past the length field; the length true, shifted, or
// set outright.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/program_stream_parse.h"

namespace pes_builder {

constexpr int64_t NO_TS = -1;

enum PesForm {
    PES_MPEG2,
    PES_MPEG1,
    PES_BARE,  // the payload right after PES_packet_length
};

struct PesSpec {
    uint8_t byId = 0xE0;
    PesForm nForm = PES_MPEG2;
    uint8_t byFlags6 = 0x80;  // MPEG-2: the '10' marker bits, 0x04 data_alignment_indicator
    int64_t llPts = NO_TS;
    int64_t llDts = NO_TS;  // written only with a PTS
    int nStuffing = 0;      // 0xFF bytes: after the timestamps (MPEG-2), before them (MPEG-1)
    bool bStd = false;      // MPEG-1: an STD buffer size field
    bool bUnbounded = false;
    int nLength = -1;      // PES_packet_length to write, when not negative
    int nLengthDelta = 0;  // added to the true PES_packet_length

    PesSpec& Id(uint8_t by) { return byId = by, *this; }
    PesSpec& Mpeg1() { return nForm = PES_MPEG1, *this; }
    PesSpec& Bare() { return nForm = PES_BARE, *this; }
    PesSpec& Aligned() { return byFlags6 |= 0x04, *this; }
    PesSpec& Pts(int64_t ll) { return llPts = ll, *this; }
    PesSpec& Dts(int64_t ll) { return llDts = ll, *this; }
    PesSpec& Stuffing(int n) { return nStuffing = n, *this; }
    PesSpec& Std() { return bStd = true, *this; }
    PesSpec& Unbounded(bool b = true) { return bUnbounded = b, *this; }
    PesSpec& Length(int n) { return nLength = n, *this; }
    PesSpec& LengthDelta(int n) { return nLengthDelta = n, *this; }
};

inline PesSpec Spec() {
    return PesSpec{};
}

inline std::vector<uint8_t> BuildPes(const PesSpec& s, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> h = {0x00, 0x00, 0x01, s.byId, 0, 0};
    const bool bPts = s.llPts != NO_TS;
    const bool bDts = bPts && s.llDts != NO_TS;
    if (s.nForm == PES_MPEG1) {
        h.insert(h.end(), static_cast<size_t>(s.nStuffing), 0xFF);
        if (s.bStd) {
            h.insert(h.end(), {0x60, 0x2E});  // '01', STD_buffer_scale 1, size 46 KiB
        }
        if (!bPts) {
            h.push_back(0x0F);
        } else if (!bDts) {
            ps_parse::PutTs(&h, 2, s.llPts);
        } else {
            ps_parse::PutTs(&h, 3, s.llPts);
            ps_parse::PutTs(&h, 1, s.llDts);
        }
    } else if (s.nForm == PES_MPEG2) {
        h.push_back(s.byFlags6);
        h.push_back(!bPts ? 0x00 : bDts ? 0xC0 : 0x80);  // PTS_DTS_flags
        h.push_back(static_cast<uint8_t>((!bPts ? 0 : bDts ? 10 : 5) + s.nStuffing));
        if (bPts) {
            ps_parse::PutTs(&h, bDts ? 3 : 2, s.llPts);
        }
        if (bDts) {
            ps_parse::PutTs(&h, 1, s.llDts);
        }
        h.insert(h.end(), static_cast<size_t>(s.nStuffing), 0xFF);
    }
    h.insert(h.end(), payload.begin(), payload.end());
    const int nLength = s.bUnbounded     ? 0
                        : s.nLength >= 0 ? s.nLength
                                         : static_cast<int>(h.size()) - 6 + s.nLengthDelta;
    h[4] = static_cast<uint8_t>(nLength >> 8);
    h[5] = static_cast<uint8_t>(nLength);
    return h;
}

}  // namespace pes_builder
