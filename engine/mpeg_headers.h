// The program stream's headers, written field by field: the pack header (MPEG-2 form), the
// system header, the PES packet header with its timestamps, and the padding packet.
#pragma once

#include <cstdint>

constexpr int PACK_HEADER_SIZE = 14;  // MPEG-2 pack header without stuffing
constexpr int SYSTEM_HEADER_FIXED_SIZE = 12;
constexpr int SYSTEM_HEADER_STREAM_SIZE = 3;
constexpr int PES_HEADER_BASE_SIZE = 9;  // through PES_header_data_length
constexpr int PES_TIMESTAMP_SIZE = 5;
constexpr int PES_MAX_LENGTH = 0xFFFF;  // the most PES_packet_length can say
constexpr int PADDING_MIN_SIZE = 6;     // a padding packet's start code and length
constexpr uint8_t PACK_START_CODE = 0xBA;
constexpr uint8_t SYSTEM_HEADER_START_CODE = 0xBB;
constexpr uint8_t PADDING_STREAM_ID = 0xBE;
constexpr uint8_t PROGRAM_END_CODE = 0xB9;
constexpr int MUX_RATE_UNIT = 50;             // program_mux_rate and rate_bound count 50 bytes/s
constexpr int MUX_RATE_FIELD_MAX = 0x3FFFFF;  // 22 bits

// One stream's entry in the system header.
struct SystemHeaderStream {
    uint8_t byStreamId;
    int nBoundBytes;  // P-STD_buffer_size_bound: audio in 128-byte units, video in KiB, rounded up
};

// pack_header() with the SCR (27 MHz, written modulo 2^33 * 300) and program_mux_rate (50
// bytes/s units); PACK_HEADER_SIZE bytes.
int MpegPackHeaderWrite(uint8_t* pby, int64_t llScr, int nMuxRate);
// system_header() naming the streams; the bounds as the field's scale gives them.
int MpegSystemHeaderWrite(uint8_t* pby, int nRateBound, int nAudioBound, int nVideoBound,
                          const SystemHeaderStream* aStreams, int nStreams);
// The bytes a PES header of these fields takes.
inline int MpegPesHeaderSize(bool bPts, bool bDts, int nStuffing) {
    return PES_HEADER_BASE_SIZE + (bPts ? PES_TIMESTAMP_SIZE : 0) +
           (bPts && bDts ? PES_TIMESTAMP_SIZE : 0) + nStuffing;
}
// An MPEG-2 PES packet header for nPayload bytes that follow it: a PTS when bPts, a DTS too when
// bDts (both 90 kHz on the time line, written as their low 33 bits), data_alignment_indicator
// when bAligned, nStuffing 0xFF bytes. Returns its size. A packet too long for PES_packet_length
// has 0 there: a video packet of a transport stream, which runs to the next one's start.
int MpegPesHeaderWrite(uint8_t* pby, uint8_t byStreamId, int nPayload, bool bAligned, bool bPts,
                       int64_t llPts, bool bDts, int64_t llDts, int nStuffing);
// A padding packet's first PADDING_MIN_SIZE bytes, for nSize in all: 0xFF bytes follow.
void MpegPaddingHeaderWrite(uint8_t* pby, int nSize);
