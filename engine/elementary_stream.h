// The elementary-stream layer: the true PES packets of a recording in, access units out. Video
// (MPEG-1/2) is cut into coded pictures (a field pair makes one), audio (MPEG-1/2 layers I-III)
// into frames that the next frame's header confirms; every unit leaves with a PTS and a DTS on
// the one time line, read from the PES headers or derived from the frame rate and picture order.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"
#include "engine/mpeg_es_headers.h"
#include "engine/timestamps.h"

// The most bytes a coded picture may have (a field pair counted as one), the headers before it
// included: a larger one is dropped and counted. No picture is larger than the decoder's buffer,
// which holds 1222656 bytes at most up to MPEG-2's main profile at high level. The limit is
// checked as a PES packet comes, before it is scanned, on the picture's bytes with the whole
// payload: a packet's payload (64 KiB at most) and room for the headers lie on top.
constexpr int ES_LARGEST_DECODER_BUFFER = 1222656;
constexpr int ES_MAX_PICTURE = ES_LARGEST_DECODER_BUFFER + (64 << 10) + (8 << 10);
// The video bytes held: the pictures waiting for the next I- or P-picture (their display order
// is known only then) and the one being gathered. Where the waiting ones leave too little room
// for the one being gathered, they go on before the next anchor comes (a time derived for them
// counts the B-pictures gathered so far); a picture of the largest size still fits.
constexpr int ES_VIDEO_BUFFER = 2 * ES_MAX_PICTURE;
// The part of it that is used while the pictures waiting are small: 512 KiB.
constexpr int ES_VIDEO_WORKING = 512 << 10;
// Pictures waiting at most: an I- or P-picture and the B-pictures after it.
constexpr int ES_VIDEO_GROUP_MAX = 32;
// The audio bytes held: the frame waiting for its confirmation and a PES packet's payload.
constexpr int ES_AUDIO_BUFFER = 160 << 10;
// A sequence header with both quantiser matrices and its extensions.
constexpr int ES_SEQUENCE_MAX = 1024;
// PES packets whose timestamps wait for the unit that starts in them.
constexpr int ES_PACKET_QUEUE = 64;

constexpr int ELEMENTARY_STREAM_MEMORY = ES_VIDEO_BUFFER + ES_AUDIO_BUFFER + 2 * ES_SEQUENCE_MAX;

struct ElementaryStreamStats {
    int64_t llVideoUnits;
    int64_t llAudioUnits;
    int64_t llDerivedTimes;  // units whose PTS (or DTS) was derived, not read
    // Read timestamps not taken because they went back against the stream's last unit.
    int64_t llTimesReplaced;
    int64_t llVideoBytesSkipped;     // before the first sequence header and I-picture, no picture
    int64_t llVideoPicturesDropped;  // larger than ES_MAX_PICTURE
    int64_t llAudioBytesSkipped;     // no confirmed frame: false syncs, partial frames
    int64_t llOtherStreamBytes;      // payload of a second stream id of a kind
    int64_t llVideoParameters;       // parameters handed on (the first and each change)
    int64_t llAudioParameters;
    int64_t llRestarts;
    int64_t llWraps;
};

// A pending PES packet: its payload's place in the stream's bytes and its timestamps.
struct EsPacketTimes {
    int64_t llStart;  // logical byte positions of the payload, [llStart, llEnd)
    int64_t llEnd;
    bool bPts;
    bool bDts;
    int64_t llPts;  // video: raw until put; audio: on the line
    int64_t llDts;
};

struct EsPacketQueue {
    EsPacketTimes aPackets[ES_PACKET_QUEUE];
    int nFirst;
    int nCount;
};

// Counts 90 kHz ticks as a whole number of periods of a fraction of a second from a base, so
// that periods such as 1001/24000 s do not drift.
struct EsClock {
    bool bSet;
    int64_t llBase;   // 90 kHz
    int64_t llSteps;  // periods since the base
    int64_t llNum;    // one period is llNum / llDen ticks
    int64_t llDen;
};

struct EsPicture {
    int nOffset;  // in the video buffer
    int nSize;
    char cType;
    int nTemporalReference;
    bool bSequenceHeader;
    bool bGopHeader;
    bool bNewParameters;  // the sequence header before it differs from the last one handed on
    int nStructure;       // picture_structure: 3 frame, 1 top field, 2 bottom field
    int nFieldPictures;   // field pictures gathered (a pair makes the unit)
    int nFields;          // display duration in field periods
    bool bPts;
    bool bDts;
    int64_t llPts;  // on the line
    int64_t llDts;
};

struct EsVideo {
    bool bHaveId;
    uint8_t byId;
    uint8_t* pbyBuf;
    int nBuf;
    int nScan;       // start codes before it are handled
    int64_t llBase;  // the logical position of pbyBuf[0]
    int nJunkFrom;   // bytes from here to a unit start belong to no unit
    bool bInUnit;    // a unit has begun at cur.nOffset
    bool bHavePicture;
    EsPicture cur;
    EsPicture aGroup[ES_VIDEO_GROUP_MAX];
    int nGroup;
    bool bDropping;  // a picture was too large: its bytes go until the next unit start
    uint8_t abyCarry[3];
    int nCarry;
    EsPacketQueue queue;
    // The sequence being read, and the one handed on.
    int nSeqStart;  // in the buffer; -1 when the sequence bytes are closed
    MpegSequence seq;
    uint8_t* pbySeqPending;
    int nSeqPending;
    uint8_t* pbySeq;
    int nSeq;
    bool bStarted;  // the first I-picture after a sequence header has been taken
    bool bReorder;  // B-pictures: I- and P-pictures are shown after those following them
    EsClock clock;  // DTS: field periods
    int64_t llLastDts;
};

struct EsAudio {
    bool bHaveId;
    uint8_t byId;
    uint8_t* pbyBuf;
    int nBuf;
    int nPos;  // the frame (or sync search) being looked at
    int64_t llBase;
    EsPacketQueue queue;
    bool bHaveParameters;
    uint32_t uHeaderKey;  // the fields the next frame must agree in
    EsClock clock;        // PTS: sample periods
    int64_t llLastPts;
};

struct ElementaryStreams {
    AccessUnitSink out;
    TimeLine line;
    EsVideo video;
    EsAudio audio;
    ElementaryStreamStats stats;
};

bool ElementaryStreamsInit(ElementaryStreams* p, const AccessUnitSink& out, uint8_t* pMemory,
                           int nMemory);
void ElementaryStreamsPacket(ElementaryStreams* p, const PesPacketView& packet);
PesPacketSink ElementaryStreamsSink(ElementaryStreams* p);
// Hands on the last units that are whole.
void ElementaryStreamsFinish(ElementaryStreams* p);
