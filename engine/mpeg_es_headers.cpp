// The MPEG audio frame header and the video sequence header with its extension, field by field
// in the order ISO/IEC 11172-3, 13818-3 and 13818-2 give them.
#include "engine/mpeg_es_headers.h"

namespace {

// Kilobits per second by bitrate_index 0-14 (0: free format): MPEG-1 layers I, II and III, then
// MPEG-2 and 2.5 layer I, and layers II and III.
const int BIT_RATES_KBPS[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// MPEG-1's by sampling_frequency; MPEG-2 halves them, MPEG-2.5 quarters them.
const int SAMPLE_RATES_MPEG1[3] = {44100, 48000, 32000};

// frame_rate_code 1-8 as frames per second num/den; 0 and 9-15 are reserved.
const int FRAME_RATES[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                               {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

constexpr int VBV_UNIT = 2048;  // vbv_buffer_size counts 16 kbit
constexpr int EXTENSION_SEQUENCE = 1;

}  // namespace

bool MpegAudioHeaderParse(const uint8_t* pby, MpegAudioHeader* pHeader) {
    // 0-1: syncword (11), version (2: 00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1), layer (2: 01 III,
    // 10 II, 11 I), protection_bit
    if (pby[0] != 0xFF || (pby[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int nVersionBits = pby[1] >> 3 & 3;
    const int nLayerBits = pby[1] >> 1 & 3;
    // 2: bitrate_index (4), sampling_frequency (2), padding_bit, private_bit
    const int nRateIndex = pby[2] >> 4;
    const int nFrequency = pby[2] >> 2 & 3;
    const int nPadding = pby[2] >> 1 & 1;
    // 3: mode (2: 11 single channel), mode_extension (2), copyright, original, emphasis (2)
    const int nMode = pby[3] >> 6;
    if (nVersionBits == 1 || nLayerBits == 0 || nRateIndex == 15 || nFrequency == 3 ||
        (pby[3] & 3) == 2) {
        return false;
    }
    MpegAudioHeader& h = *pHeader;
    h.nVersion = nVersionBits == 3 ? 1 : nVersionBits == 2 ? 2 : 25;
    h.nLayer = 4 - nLayerBits;
    h.nSampleRate = SAMPLE_RATES_MPEG1[nFrequency] / (h.nVersion == 1   ? 1
                                                      : h.nVersion == 2 ? 2
                                                                        : 4);
    h.nChannels = nMode == 3 ? 1 : 2;
    const int nTable = h.nVersion == 1 ? h.nLayer - 1 : h.nLayer == 1 ? 3 : 4;
    h.nBitRate = BIT_RATES_KBPS[nTable][nRateIndex] * 1000;
    h.nSamples = h.nLayer == 1 ? 384 : h.nLayer == 3 && h.nVersion != 1 ? 576 : 1152;
    if (h.nBitRate == 0) {
        h.nFrameBytes = 0;
    } else if (h.nLayer == 1) {
        h.nFrameBytes = (12 * h.nBitRate / h.nSampleRate + nPadding) * 4;  // 4-byte slots
    } else {
        h.nFrameBytes = h.nSamples / 8 * h.nBitRate / h.nSampleRate + nPadding;
    }
    h.uKindKey =
        static_cast<uint32_t>((pby[1] & 0xFE) << 8 | nFrequency << 2 | (nMode == 3 ? 1 : 0));
    return true;
}

bool MpegSequenceHeaderRead(const uint8_t* pby, MpegSequence* pSequence) {
    // 0-2: horizontal_size (12), vertical_size (12); 3: aspect_ratio_information (4),
    // frame_rate_code (4); 4-6: bit_rate (18), marker_bit, vbv_buffer_size (high 5);
    // 7: its low 5, constrained_parameters_flag, load_intra_quantiser_matrix, ...
    *pSequence = MpegSequence{};
    VideoParameters& v = pSequence->video;
    v.nWidth = pby[0] << 4 | pby[1] >> 4;
    v.nHeight = (pby[1] & 0x0F) << 8 | pby[2];
    v.nAspectCode = pby[3] >> 4;
    v.nFrameRateCode = pby[3] & 0x0F;
    const bool bKnownRate = v.nFrameRateCode >= 1 && v.nFrameRateCode <= 8;
    v.nFrameRateNum = FRAME_RATES[bKnownRate ? v.nFrameRateCode : 0][0];
    v.nFrameRateDen = FRAME_RATES[bKnownRate ? v.nFrameRateCode : 0][1];
    const int nBitRate = pby[4] << 10 | pby[5] << 2 | pby[6] >> 6;
    pSequence->nBitRateValue = nBitRate;
    v.llBitRate = nBitRate == MPEG_BIT_RATE_NOT_STATED ? 0 : nBitRate * MPEG_BIT_RATE_UNIT;
    const bool bMarker = (pby[6] & 0x20) != 0;
    v.nVbvBufferBytes = ((pby[6] & 0x1F) << 5 | pby[7] >> 3) * VBV_UNIT;
    v.bProgressive = true;  // MPEG-1 has frame pictures only
    v.nChromaFormat = 1;
    return v.nWidth != 0 && v.nHeight != 0 && v.nAspectCode != 0 && bKnownRate && bMarker;
}

bool MpegIsSequenceExtension(const uint8_t* pby) {
    return pby[0] >> 4 == EXTENSION_SEQUENCE;
}

void MpegSequenceExtensionRead(const uint8_t* pby, MpegSequence* pSequence) {
    // 0: extension_start_code_identifier (4), profile_and_level_indication (high 4);
    // 1: its low 4, progressive_sequence, chroma_format (2), horizontal_size_extension (high);
    // 2: its low bit, vertical_size_extension (2), bit_rate_extension (high 5);
    // 3: its low 7, marker_bit; 4: vbv_buffer_size_extension; 5: low_delay,
    // frame_rate_extension_n (2), frame_rate_extension_d (5)
    VideoParameters& v = pSequence->video;
    v.bMpeg2 = true;
    v.nProfileLevel = (pby[0] & 0x0F) << 4 | pby[1] >> 4;
    v.bProgressive = (pby[1] >> 3 & 1) != 0;
    v.nChromaFormat = pby[1] >> 1 & 3;
    v.nWidth |= ((pby[1] & 1) << 1 | pby[2] >> 7) << 12;
    v.nHeight |= (pby[2] >> 5 & 3) << 12;
    // All ones in the header's bit_rate stand for "not stated" only while the extension adds no
    // bits above them.
    const int64_t llExtension = (pby[2] & 0x1F) << 7 | pby[3] >> 1;
    const int nBase = pSequence->nBitRateValue;
    if (llExtension != 0 || nBase != MPEG_BIT_RATE_NOT_STATED) {
        v.llBitRate = (llExtension << 18 | nBase) * MPEG_BIT_RATE_UNIT;
    }
    v.nVbvBufferBytes = (pby[4] << 10 | v.nVbvBufferBytes / VBV_UNIT) * VBV_UNIT;
    v.nFrameRateNum *= (pby[5] >> 5 & 3) + 1;
    v.nFrameRateDen *= (pby[5] & 0x1F) + 1;
}
