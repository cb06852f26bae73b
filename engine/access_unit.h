// What travels between the layers of a container output, from the extractors' packets to a
// writer:
//   the extractors' packets -> PES packet recovery (pes_recovery.h): the true PES packets
//   -> the elementary-stream layer (elementary_stream.h): access units with PTS and DTS on the
//      one time line (timestamps.h)
//   -> the multiplexer: every stream's units in decode order, with the clock they arrive by
//   -> a writer (program stream, transport stream, a libavformat container).
// Every view's pointers are valid only during the call that hands it over; a layer that keeps
// bytes copies them.
#pragma once

#include <cstdint>

#include "engine/pes_header.h"

enum StreamKind {
    STREAM_VIDEO,  // MPEG-1/2 video, stream ids 0xE0-0xEF
    STREAM_AUDIO,  // MPEG-1/2 audio layers I-III, stream ids 0xC0-0xDF
    STREAM_KINDS
};

constexpr int64_t TIMESTAMP_NONE = INT64_MIN;
constexpr int64_t CLOCK_90KHZ = 90000;                       // PTS and DTS ticks per second
constexpr int64_t CLOCK_27MHZ = 27000000;                    // SCR and PCR ticks per second
constexpr int64_t SCR_PER_TICK = CLOCK_27MHZ / CLOCK_90KHZ;  // 300 SCR or PCR ticks a PTS tick

// One PES packet as the source wrote it: its header, as PesHeaderParse read it, and its payload.
struct PesPacketView {
    StreamKind nKind;
    uint8_t byStreamId;
    const PesHeader* pHeader;  // timestamps as read: 33 bits, not yet on the time line
    const uint8_t* pbyPayload;
    int nPayload;
};

struct PesPacketSink {
    void (*pfnPacket)(void* pContext, const PesPacketView& packet);
    void* pContext;
};

// What a stream's headers say, for a container's codec data and a program stream's bounds.
struct VideoParameters {
    int nWidth;
    int nHeight;
    int nAspectCode;     // aspect_ratio_information
    int nFrameRateCode;  // frame_rate_code; with the extension's factors below
    int nFrameRateNum;   // frames per second as a fraction, extension included
    int nFrameRateDen;
    int64_t llBitRate;    // bits per second; 0 when the header says "variable" (0x3FFFF)
    int nVbvBufferBytes;  // vbv_buffer_size, extension included, in bytes
    bool bMpeg2;          // a sequence extension follows the sequence header
    int nProfileLevel;    // profile_and_level_indication (MPEG-2), 0 otherwise
    bool bProgressive;    // progressive_sequence
    int nChromaFormat;    // 1 4:2:0, 2 4:2:2, 3 4:4:4
    // The sequence header and its extensions, up to the first GOP or picture header: the
    // codec data a container stores.
    const uint8_t* pbySequence;
    int nSequence;
};

struct AudioParameters {
    int nVersion;          // 1 MPEG-1, 2 MPEG-2 (half rates), 25 MPEG-2.5
    int nLayer;            // 1, 2 or 3
    int nSampleRate;       // Hz
    int nChannels;         // 1 or 2
    int nBitRate;          // bits per second of the first frame; 0 for free format
    int nSamplesPerFrame;  // 384, 1152 or 576
};

// One coded picture (from its picture header, or the sequence or GOP header before it, to the
// next picture's) or one audio frame.
struct AccessUnit {
    StreamKind nKind;
    uint8_t byStreamId;
    int64_t llPts;       // 90 kHz ticks on the one time line: unwrapped, takes followed on
    int64_t llDts;       // never TIMESTAMP_NONE once a unit leaves the elementary-stream layer
    int64_t llDuration;  // 90 kHz ticks: a frame period (field repeats counted), a frame's samples
    const uint8_t* pbyData;
    int nSize;
    // Video: 'I', 'P', 'B' (or 'D'); a sequence header and a GOP header before it. Audio: 0.
    char cPictureType;
    bool bSequenceHeader;
    bool bGopHeader;
    int nTemporalReference;
    // The PTS and DTS were derived from the frame rate and picture order, not read from a PES
    // header.
    bool bDerivedTimes;
};

struct AccessUnitSink {
    // A stream's parameters, before its first unit and again whenever they change.
    void (*pfnVideoParameters)(void* pContext, uint8_t byStreamId, const VideoParameters& video);
    void (*pfnAudioParameters)(void* pContext, uint8_t byStreamId, const AudioParameters& audio);
    void (*pfnUnit)(void* pContext, const AccessUnit& unit);
    void* pContext;
};
