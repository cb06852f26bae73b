// The PES packet header read from a packet's first bytes, in both of its forms: MPEG-2 (ISO/IEC
// 13818-1: flags, PES_header_data_length, the optional fields) and MPEG-1 (ISO/IEC 11172-1:
// stuffing, the STD buffer field, the timestamps or 0x0F).
//
// The parser says what the header holds and whether it is well formed; what a reader accepts
// beyond that (which stream ids, unbounded packets, a header longer than the bytes it has) is the
// reader's rule.
#pragma once

#include <cstdint>

constexpr int PES_FIXED_SIZE = 6;        // packet_start_code_prefix, stream_id, PES_packet_length
constexpr int PES_MPEG2_FIXED_SIZE = 9;  // through PES_header_data_length
constexpr int PES_MAX_HEADER_SIZE = PES_MPEG2_FIXED_SIZE + 255;
constexpr int PES_MPEG1_MAX_STUFFING = 16;
// The most bytes PesHeaderParse reads: an MPEG-1 header at its longest (16 stuffing bytes, the
// STD buffer field, PTS and DTS). An MPEG-2 header's timestamps end at byte 19.
constexpr int PES_HEADER_READ_SIZE = PES_FIXED_SIZE + PES_MPEG1_MAX_STUFFING + 2 + 10;

enum PesHeaderStatus {
    PES_HEADER_VALID,
    PES_HEADER_NO_START_CODE,  // not 00 00 01
    PES_HEADER_TRUNCATED,      // the bytes end before the fields that tell the header's size
    // MPEG-2: PTS_DTS_flags 01, or timestamps that PES_header_data_length has no room for;
    // MPEG-1: more than 16 stuffing bytes, or a byte that begins no field.
    PES_HEADER_MALFORMED,
    PES_HEADER_BAD_MARKER,  // a marker bit of the PTS or the DTS is clear
    PES_HEADER_PAST_END,    // the header is longer than the declared packet
};

// What a header says. With any status but PES_HEADER_VALID its fields mean nothing.
struct PesHeader {
    uint8_t byStreamId;
    bool bMpeg2;
    int nPacketSize;  // 6 + PES_packet_length; 0 when the length is 0 (unbounded)
    int nHeaderSize;  // bytes before the payload; may be more than the bytes read (MPEG-2)
    // MPEG-2: the first flags byte's low six bits (PES_scrambling_control, PES_priority,
    // data_alignment_indicator, copyright, original_or_copy); 0 in MPEG-1.
    uint8_t byFlags;
    // MPEG-2: the optional fields the second flags byte announces (the PES extension counted by
    // its own flags byte) need more than PES_header_data_length; the timestamps still fit.
    bool bFieldsOverrun;
    int nStuffing;        // MPEG-1: the 0xFF bytes before the fields
    bool bStdBuffer;      // MPEG-1: '01', STD_buffer_scale, STD_buffer_size are present
    int nStdBufferScale;  // 0: units of 128 bytes, 1: of 1024 bytes
    int nStdBufferSize;   // 13 bits
    bool bPts;
    bool bDts;
    int64_t llPts;  // 33 bits as read
    int64_t llDts;
    // A timestamp's 4-bit prefix is not the one its place asks: 0010 for a PTS alone, 0011 for a
    // PTS before a DTS, 0001 for the DTS.
    bool bPrefixMismatch;
};

// Reads the header of the packet whose first n bytes are at pby. Reads no byte past them and
// none past PES_HEADER_READ_SIZE; the header it reports may be longer than n.
PesHeaderStatus PesHeaderParse(const uint8_t* pby, int n, PesHeader* pH);
