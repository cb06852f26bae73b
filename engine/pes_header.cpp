// The PES header parser: the fixed part, then the MPEG-2 or the MPEG-1 form's fields, then the
// timestamps once the header's size is known to fit the packet.
#include "engine/pes_header.h"

namespace {

constexpr int TIMESTAMP_SIZE = 5;
constexpr uint8_t MPEG2_FORM_MASK = 0xC0;  // '10' in MPEG-2; MPEG-1 never begins so
constexpr uint8_t MPEG2_FORM = 0x80;
constexpr uint8_t MPEG1_STUFFING_BYTE = 0xFF;
constexpr uint8_t MPEG1_NO_TIMESTAMPS = 0x0F;  // '0000 1111'
constexpr int PTS_ALONE_PREFIX = 0x2;          // '0010'
constexpr int PTS_BEFORE_DTS_PREFIX = 0x3;     // '0011'
constexpr int DTS_PREFIX = 0x1;                // '0001'

// Where the timestamps lie, found before they are read.
struct TimestampPlace {
    int nAt;     // offset of the PTS; the DTS follows it
    int nCount;  // 0, 1 (PTS) or 2 (PTS and DTS)
};

// A PTS or DTS: the 4-bit prefix, [32..30], marker, [29..15], marker, [14..0], marker. False
// when a marker bit is clear; a prefix other than nPrefix sets *pbMismatch.
bool ReadTimestamp(const uint8_t* pby, int nPrefix, int64_t* pllTs, bool* pbMismatch) {
    if ((pby[0] & pby[2] & pby[4] & 1) == 0) {
        return false;
    }
    if ((pby[0] >> 4) != nPrefix) {
        *pbMismatch = true;
    }
    *pllTs = (int64_t{pby[0] >> 1 & 0x07} << 30) | (int64_t{pby[1]} << 22) |
             (int64_t{pby[2] >> 1} << 15) | (int64_t{pby[3]} << 7) | int64_t{pby[4] >> 1};
    return true;
}

// MPEG-2, from byte 6: '10', PES_scrambling_control 2, PES_priority, data_alignment_indicator,
// copyright, original_or_copy; PTS_DTS_flags 2, ESCR_flag, ES_rate_flag, DSM_trick_mode_flag,
// additional_copy_info_flag, PES_CRC_flag, PES_extension_flag; PES_header_data_length; then the
// fields in the flags' order, the timestamps first, and stuffing to the data length's end.
PesHeaderStatus ReadMpeg2Fields(const uint8_t* pby, int n, PesHeader* pH, TimestampPlace* pTs) {
    if (n < PES_MPEG2_FIXED_SIZE) {
        return PES_HEADER_TRUNCATED;
    }
    pH->bMpeg2 = true;
    pH->byFlags = pby[6] & 0x3F;
    const int nFlags = pby[7];
    const int nPtsDts = nFlags >> 6;
    const int nDataLength = pby[8];
    pH->nHeaderSize = PES_MPEG2_FIXED_SIZE + nDataLength;
    if (nPtsDts == 1) {
        return PES_HEADER_MALFORMED;  // forbidden
    }
    pTs->nAt = PES_MPEG2_FIXED_SIZE;
    pTs->nCount = nPtsDts == 3 ? 2 : nPtsDts == 2 ? 1 : 0;
    const int nTimestampBytes = TIMESTAMP_SIZE * pTs->nCount;
    if (nTimestampBytes > nDataLength) {
        return PES_HEADER_MALFORMED;
    }
    if (PES_MPEG2_FIXED_SIZE + nTimestampBytes > n) {
        return PES_HEADER_TRUNCATED;
    }
    // ESCR 6 bytes, ES_rate 3, the trick mode 1, additional_copy_info 1, previous_PES_CRC 2, the
    // extension's flags 1.
    const int nOptional = nTimestampBytes + (nFlags & 0x20 ? 6 : 0) + (nFlags & 0x10 ? 3 : 0) +
                          (nFlags & 0x08 ? 1 : 0) + (nFlags & 0x04 ? 1 : 0) +
                          (nFlags & 0x02 ? 2 : 0) + (nFlags & 0x01 ? 1 : 0);
    pH->bFieldsOverrun = nOptional > nDataLength;
    return PES_HEADER_VALID;
}

// MPEG-1, from byte 6: up to 16 stuffing bytes; '01', STD_buffer_scale 1, STD_buffer_size 13
// when present; then a PTS, a PTS and a DTS, or the byte 0x0F.
PesHeaderStatus ReadMpeg1Fields(const uint8_t* pby, int n, PesHeader* pH, TimestampPlace* pTs) {
    int k = PES_FIXED_SIZE;
    while (k < PES_FIXED_SIZE + PES_MPEG1_MAX_STUFFING && k < n && pby[k] == MPEG1_STUFFING_BYTE) {
        ++k;
    }
    pH->nStuffing = k - PES_FIXED_SIZE;
    if (k < n && (pby[k] & 0xC0) == 0x40) {
        if (k + 2 >= n) {
            return PES_HEADER_TRUNCATED;
        }
        pH->bStdBuffer = true;
        pH->nStdBufferScale = pby[k] >> 5 & 1;
        pH->nStdBufferSize = (pby[k] & 0x1F) << 8 | pby[k + 1];
        k += 2;
    }
    if (k >= n) {
        return PES_HEADER_TRUNCATED;
    }
    pTs->nAt = k;
    if ((pby[k] & 0xF0) == PTS_ALONE_PREFIX << 4) {
        pTs->nCount = 1;
    } else if ((pby[k] & 0xF0) == PTS_BEFORE_DTS_PREFIX << 4) {
        pTs->nCount = 2;
    } else if (pby[k] == MPEG1_NO_TIMESTAMPS) {
        pTs->nCount = 0;
    } else {
        return PES_HEADER_MALFORMED;  // also a 17th stuffing byte
    }
    pH->nHeaderSize = pTs->nCount == 0 ? k + 1 : k + TIMESTAMP_SIZE * pTs->nCount;
    return pH->nHeaderSize > n ? PES_HEADER_TRUNCATED : PES_HEADER_VALID;
}

}  // namespace

PesHeaderStatus PesHeaderParse(const uint8_t* pby, int n, PesHeader* pH) {
    *pH = PesHeader{};
    if (n < PES_FIXED_SIZE + 1) {
        return PES_HEADER_TRUNCATED;  // byte 6 tells the form
    }
    if (pby[0] != 0x00 || pby[1] != 0x00 || pby[2] != 0x01) {
        return PES_HEADER_NO_START_CODE;
    }
    pH->byStreamId = pby[3];
    const int nLength = pby[4] << 8 | pby[5];  // PES_packet_length
    pH->nPacketSize = nLength == 0 ? 0 : PES_FIXED_SIZE + nLength;
    TimestampPlace ts{};
    const PesHeaderStatus nStatus = (pby[6] & MPEG2_FORM_MASK) == MPEG2_FORM
                                        ? ReadMpeg2Fields(pby, n, pH, &ts)
                                        : ReadMpeg1Fields(pby, n, pH, &ts);
    if (nStatus != PES_HEADER_VALID) {
        return nStatus;
    }
    if (pH->nPacketSize != 0 && pH->nHeaderSize > pH->nPacketSize) {
        return PES_HEADER_PAST_END;
    }
    if (ts.nCount >= 1) {
        pH->bPts = true;
        const int nPrefix = ts.nCount == 2 ? PTS_BEFORE_DTS_PREFIX : PTS_ALONE_PREFIX;
        if (!ReadTimestamp(pby + ts.nAt, nPrefix, &pH->llPts, &pH->bPrefixMismatch)) {
            return PES_HEADER_BAD_MARKER;
        }
    }
    if (ts.nCount == 2) {
        pH->bDts = true;
        if (!ReadTimestamp(pby + ts.nAt + TIMESTAMP_SIZE, DTS_PREFIX, &pH->llDts,
                           &pH->bPrefixMismatch)) {
            return PES_HEADER_BAD_MARKER;
        }
    }
    return PES_HEADER_VALID;
}
