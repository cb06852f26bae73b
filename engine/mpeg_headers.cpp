// The program stream's headers in the field order of ISO/IEC 13818-1 (2.5.3.3 pack header,
// 2.5.3.5 system header, 2.4.3.6 PES packet), one line a field.
#include "engine/mpeg_headers.h"

#include <cstring>

#include "engine/access_unit.h"
#include "engine/bit_writer.h"
#include "engine/timestamps.h"

namespace {

// A 1 bit between the parts of long fields, which keeps a run of zeros in them from being taken
// for the start code prefix 00 00 01.
void PutMarker(BitWriter* pBw) {
    BitWriterPut(pBw, 1, 1);
}

// A 33-bit value in the three parts that PTS, DTS and the SCR base share: [32..30], [29..15],
// [14..0], a marker after each.
void PutThreeParts(BitWriter* pBw, uint64_t u) {
    // Only u >> 30 fits its field when u is within 33 bits; the other two parts rely on
    // BitWriterPut keeping just the low 15 bits of what it gets. For u = 90000 the parts are 0, 2
    // and 24464 (2 * 32768 + 24464).
    BitWriterPut(pBw, u >> 30, 3);
    PutMarker(pBw);
    BitWriterPut(pBw, u >> 15, 15);
    PutMarker(pBw);
    BitWriterPut(pBw, u, 15);
    PutMarker(pBw);
}

}  // namespace

int MpegPackHeaderWrite(uint8_t* pby, int64_t llScr, int nMuxRate) {
    // The base counts 90 kHz ticks and the extension the 27 MHz ticks left over, 0 to 299: an SCR
    // of 1000 is written as base 3, extension 100.
    const ClockFields scr = ClockFieldsOf(llScr);
    BitWriter bw{pby, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, PACK_START_CODE, 8);
    BitWriterPut(&bw, 0x1, 2);             // '01'
    PutThreeParts(&bw, scr.uBase);         // system_clock_reference_base
    BitWriterPut(&bw, scr.uExtension, 9);  // system_clock_reference_extension
    PutMarker(&bw);
    // Not clamped here: the caller passes units of 50 bytes/s, at most MUX_RATE_FIELD_MAX.
    BitWriterPut(&bw, static_cast<uint64_t>(nMuxRate), 22);  // program_mux_rate
    PutMarker(&bw);
    PutMarker(&bw);
    BitWriterPut(&bw, 0x1F, 5);  // reserved
    BitWriterPut(&bw, 0, 3);     // pack_stuffing_length
    return bw.nBit / 8;
}

int MpegSystemHeaderWrite(uint8_t* pby, int nRateBound, int nAudioBound, int nVideoBound,
                          const SystemHeaderStream* aStreams, int nStreams) {
    BitWriter bw{pby, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, SYSTEM_HEADER_START_CODE, 8);
    // The length counts what follows the length field itself, so the 6 bytes of start code and
    // length come off: two streams give 12 - 6 + 3 * 2 = 12, in a header of 18 bytes.
    BitWriterPut(
        &bw,
        static_cast<uint64_t>(SYSTEM_HEADER_FIXED_SIZE - 6 + SYSTEM_HEADER_STREAM_SIZE * nStreams),
        16);  // header_length
    PutMarker(&bw);
    BitWriterPut(&bw, static_cast<uint64_t>(nRateBound), 22);  // rate_bound
    PutMarker(&bw);
    BitWriterPut(&bw, static_cast<uint64_t>(nAudioBound), 6);  // audio_bound
    BitWriterPut(&bw, 0, 1);                                   // fixed_flag
    BitWriterPut(&bw, 0, 1);                                   // CSPS_flag
    BitWriterPut(&bw, 0, 1);                                   // system_audio_lock_flag
    BitWriterPut(&bw, 0, 1);                                   // system_video_lock_flag
    PutMarker(&bw);
    BitWriterPut(&bw, static_cast<uint64_t>(nVideoBound), 5);  // video_bound
    BitWriterPut(&bw, 0, 1);                                   // packet_rate_restriction_flag
    BitWriterPut(&bw, 0x7F, 7);                                // reserved_bits
    for (int i = 0; i < nStreams; ++i) {
        // Ids 0xE0 to 0xEF are video and count in 1024 bytes; every other id counts in 128. The
        // scale bit below must agree with the unit chosen here.
        const bool bVideo = (aStreams[i].byStreamId & 0xF0) == 0xE0;
        const int nUnit = bVideo ? 1024 : 128;
        // Rounded up so that the bound is not below the buffer: 4097 bytes of audio become 33
        // units, not 32. The clamp then keeps the value within its 13 bits.
        int nBound = (aStreams[i].nBoundBytes + nUnit - 1) / nUnit;
        nBound = nBound > 0x1FFF ? 0x1FFF : nBound;
        BitWriterPut(&bw, aStreams[i].byStreamId, 8);          // stream_id
        BitWriterPut(&bw, 0x3, 2);                             // '11'
        BitWriterPut(&bw, bVideo ? 1 : 0, 1);                  // P-STD_buffer_bound_scale
        BitWriterPut(&bw, static_cast<uint64_t>(nBound), 13);  // P-STD_buffer_size_bound
    }
    return bw.nBit / 8;
}

int MpegPesHeaderWrite(uint8_t* pby, uint8_t byStreamId, int nPayload, bool bAligned, bool bPts,
                       int64_t llPts, bool bDts, int64_t llDts, int nStuffing) {
    // A DTS is written only along with a PTS, since PTS_DTS_flags has no legal code for a DTS
    // alone; bDts without bPts is ignored.
    const bool bBoth = bPts && bDts;
    // Must stay within the 8 bits of PES_header_data_length, so nStuffing can be at most 245
    // beside both timestamps.
    const int nDataLength =
        (bPts ? PES_TIMESTAMP_SIZE : 0) + (bBoth ? PES_TIMESTAMP_SIZE : 0) + nStuffing;
    // The 3 are the two flag bytes and the PES_header_data_length byte. With both timestamps, no
    // stuffing and 2000 bytes of payload this is 3 + 10 + 2000 = 2013.
    const int nLength = 3 + nDataLength + nPayload;
    BitWriter bw{pby, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, byStreamId, 8);
    BitWriterPut(&bw, static_cast<uint64_t>(nLength > PES_MAX_LENGTH ? 0 : nLength),
                 16);                                // PES_packet_length
    BitWriterPut(&bw, 0x2, 2);                       // '10'
    BitWriterPut(&bw, 0, 2);                         // PES_scrambling_control
    BitWriterPut(&bw, 0, 1);                         // PES_priority
    BitWriterPut(&bw, bAligned ? 1 : 0, 1);          // data_alignment_indicator
    BitWriterPut(&bw, 0, 1);                         // copyright
    BitWriterPut(&bw, 0, 1);                         // original_or_copy
    BitWriterPut(&bw, bBoth ? 3 : bPts ? 2 : 0, 2);  // PTS_DTS_flags
    BitWriterPut(&bw, 0, 6);  // ESCR, ES_rate, DSM_trick_mode, additional_copy_info, CRC, extension
    BitWriterPut(&bw, static_cast<uint64_t>(nDataLength), 8);  // PES_header_data_length
    if (bPts) {
        // The four bits before a timestamp repeat the flags: 0011 for a PTS that a DTS follows,
        // 0010 for a PTS alone, 0001 for the DTS. With the 36 bits of PutThreeParts they fill
        // PES_TIMESTAMP_SIZE bytes.
        BitWriterPut(&bw, bBoth ? 0x3 : 0x2, 4);
        PutThreeParts(&bw, static_cast<uint64_t>(TimestampField(llPts)));  // PTS
    }
    if (bBoth) {
        BitWriterPut(&bw, 0x1, 4);
        PutThreeParts(&bw, static_cast<uint64_t>(TimestampField(llDts)));  // DTS
    }
    // The fields end on a whole byte, 9, 14 or 19 bytes in, so the stuffing can be set directly in
    // the buffer. The payload goes at the returned offset.
    const int nFixed = bw.nBit / 8;
    std::memset(pby + nFixed, 0xFF, static_cast<size_t>(nStuffing));  // stuffing_byte
    return nFixed + nStuffing;
}

// nSize is the whole packet and at least PADDING_MIN_SIZE: 2048 writes a length of 2042, and the
// caller fills those bytes.
void MpegPaddingHeaderWrite(uint8_t* pby, int nSize) {
    BitWriter bw{pby, 0};
    BitWriterPut(&bw, 0x000001, 24);  // packet_start_code_prefix
    BitWriterPut(&bw, PADDING_STREAM_ID, 8);
    BitWriterPut(&bw, static_cast<uint64_t>(nSize - PADDING_MIN_SIZE), 16);  // PES_packet_length
}
