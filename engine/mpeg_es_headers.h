// The headers of MPEG-1/2 elementary streams that more than one part of the engine reads: the
// audio frame header (layers I-III) and the video sequence header with its MPEG-2 extension.
// Each rule (the bit-rate and sample-rate tables, a frame's size, the frame-rate table, the
// sizes, bit rate and buffer size with their extension bits) is written here once.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

// The codes after 00 00 01 that begin a video stream's headers.
constexpr uint8_t MPEG_PICTURE_START_CODE = 0x00;
constexpr uint8_t MPEG_SEQUENCE_HEADER_CODE = 0xB3;
constexpr uint8_t MPEG_EXTENSION_START_CODE = 0xB5;
constexpr uint8_t MPEG_GOP_START_CODE = 0xB8;

constexpr int MPEG_AUDIO_HEADER_SIZE = 4;
constexpr int MPEG_SEQUENCE_HEADER_SIZE = 8;     // the fixed bytes after 00 00 01 B3
constexpr int MPEG_SEQUENCE_EXTENSION_SIZE = 6;  // after 00 00 01 B5, its identifier included
constexpr int64_t MPEG_BIT_RATE_UNIT = 400;      // bit_rate counts 400 bit/s
// bit_rate all ones: "variable" in MPEG-1; in MPEG-2, with no extension bits, no maximum stated.
constexpr int MPEG_BIT_RATE_NOT_STATED = 0x3FFFF;

struct MpegAudioHeader {
    int nVersion;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int nLayer;    // 1, 2 or 3
    int nSampleRate;
    int nChannels;      // 1 for single channel, else 2
    int nBitRate;       // bits per second; 0 for the free format (bitrate_index 0)
    int nSamples;       // per frame: 384, 1152 or 576
    int nFrameBytes;    // with the padding slot; 0 for the free format
    uint32_t uKindKey;  // version, layer, sampling frequency, single channel or not: what the
                        // frames of one stream agree in
};

// The four header bytes at pby: false where they cannot begin a frame (no sync, a reserved
// version, layer, bitrate_index, sampling_frequency or emphasis).
bool MpegAudioHeaderParse(const uint8_t* pby, MpegAudioHeader* pHeader);

// A sequence header as read: the parameters, and its bit_rate as written, which the extension's
// high bits go above.
struct MpegSequence {
    VideoParameters video;
    int nBitRateValue;
};

// The MPEG_SEQUENCE_HEADER_SIZE bytes after a sequence header's start code into *pSequence, as
// MPEG-1 has it (no extension yet: progressive, 4:2:0; pbySequence left null). A reserved
// frame_rate_code leaves the frame rate 0/0. False when the header cannot be a real one: a size or
// aspect ratio of 0, a reserved frame_rate_code or the marker bit clear.
bool MpegSequenceHeaderRead(const uint8_t* pby, MpegSequence* pSequence);
// True when the bytes after 00 00 01 B5 are a sequence extension.
bool MpegIsSequenceExtension(const uint8_t* pby);
// A sequence extension's MPEG_SEQUENCE_EXTENSION_SIZE bytes into *pSequence, which holds what
// MpegSequenceHeaderRead read: the profile and level, progressive_sequence, chroma_format and the
// high bits of the sizes, bit rate and buffer size, the frame rate's factors.
void MpegSequenceExtensionRead(const uint8_t* pby, MpegSequence* pSequence);
