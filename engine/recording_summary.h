// What a recording holds, gathered from the packets of one run over it: its blocks, each stream
// and what its headers say, the range of its timestamps, their jumps and wraps. The summary is
// a packet sink; RecordingSummaryRun drives the run with it and writes nothing.
#pragma once

#include <cstdint>

#include "engine/conversion_run.h"
#include "engine/file_io.h"
#include "engine/packet_sink.h"

constexpr int SUMMARY_STREAM_SLOTS = 64;  // one per stream id C0-FF: audio C0-DF, video E0-FF
constexpr int SUMMARY_EVENTS_KEPT = 32;   // jumps and wraps kept with their positions
constexpr int64_t PTS_CLOCK = 90000;      // PTS and DTS tick at 90 kHz
constexpr int64_t PTS_WRAP = int64_t{1} << 33;
constexpr int64_t PTS_JUMP_LIMIT = PTS_CLOCK;  // a step of more than one second is a jump

// From the first sequence header (and the sequence extension that follows it in MPEG-2).
struct VideoFormat {
    bool bFound;
    bool bMpeg2;  // a sequence extension follows the sequence header
    int nWidth;
    int nHeight;
    int nFrameRateNum;  // frames per second as a fraction, e.g. 30000/1001
    int nFrameRateDen;
    int64_t llBitRate;  // bits per second, in MPEG-2 the maximum; 0 when the header states none
    int nAspectCode;    // aspect_ratio_information, 1-15
};

// From the first frame header that a second one confirms (or that starts the payload).
struct AudioFormat {
    bool bFound;
    int nVersion;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
    int nLayer;    // 1, 2 or 3
    int nSampleRate;
    int nBitRate;   // bits per second; 0 for the free format
    int nChannels;  // 1 or 2
    int nSamplesPerFrame;
};

struct SummaryStream {
    bool bSeen;
    uint8_t byStreamId;
    int nOrder;              // 0 for the first stream seen, 1 for the next, ...
    int64_t llPackets;       // with a valid PES header, whole, cut or last
    int64_t llNoPts;         // packets with a valid header but without a PTS
    int64_t llShort;         // packets whose bytes end before their declared length
    int64_t llPayloadBytes;  // within each packet's declared length
    VideoFormat video;
    AudioFormat audio;
    bool bHasPts;
    int64_t llFirstPts;  // as written, 33 bits: the first packet's
    int64_t llLastPts;   // as written: the last packet's
    // Unwrapped onto one time line shared by every stream of the recording. A packet carries
    // the pictures or audio frames that start in it, at least one frame when it has a PTS.
    int64_t llExpected;      // the last PTS plus what it and the packets after it carry
    int64_t llStartPts;      // the earliest of the first stretch without jumps
    int64_t llSegmentStart;  // the earliest PTS of the stretch since the last jump, and its
    int64_t llSegmentEnd;    // latest PTS plus one frame
    int64_t llEarlierSpans;  // the spans of the stretches before the last jump
    int64_t llTopEpoch;      // the highest multiple of 2^33 reached, for counting wraps
    int64_t llJumps;
    int64_t llWraps;
};

enum TimestampEventKind { TS_EVENT_JUMP, TS_EVENT_WRAP };

struct TimestampEvent {
    TimestampEventKind nKind;
    uint8_t byStreamId;
    int64_t llPosition;  // byte offset of the packet's start code in the recording; -1 unknown
    int64_t llFromPts;   // the previous packet's PTS and this one's, as written
    int64_t llToPts;
};

struct RecordingSummary {
    // From the run.
    int64_t llSize;
    int64_t llVideoBlocks;
    int64_t llAudioBlocks;
    int64_t llTrailingBytes;  // after the last whole block
    int64_t llVideoCut;       // packets cut at the carry limit
    int64_t llAudioCut;
    int nReadError;  // errno of the run's first failed read, or 0
    // From the packets.
    SummaryStream aStreams[SUMMARY_STREAM_SLOTS];  // by stream id - 0xC0
    int nStreams;
    int64_t llPackets;        // every packet handed over
    int64_t llBadHeaders[2];  // [audio, video]: packets without a valid PES header, in no stream
    TimestampEvent aEvents[SUMMARY_EVENTS_KEPT];  // the first ones, in recording order
    int nEvents;
    int64_t llEventsLeftOut;  // counted in the streams, not kept here
    bool bHasTime;
    int64_t llLastUnwrapped;  // the last PTS of any stream, unwrapped: where a new stream joins
    // Where packets start, while a run feeds the summary; null when packets come from elsewhere.
    const ConversionRun* pRun;
    int64_t llOpenStart[2];  // [audio, video]: start of the packet open after the last block
};

// What the summary gives for the time line, in 90 kHz ticks on the unwrapped time line.
struct SummaryTimes {
    bool bValid;                 // some stream had a PTS
    int64_t llStart;             // the earliest PTS of any stream
    int64_t llDuration;          // see RecordingSummaryTimes
    bool bAudioVideoOffset;      // both a video and an audio stream had a PTS
    int64_t llAudioVideoOffset;  // first audio stream's start less the first video stream's
};

void RecordingSummaryInit(RecordingSummary* pSummary);
// Takes every packet the extractors complete; see PacketSink.
PacketSink RecordingSummarySink(RecordingSummary* pSummary);
// One packet, as the sink takes it; llPosition is its start code's offset, or -1.
void RecordingSummaryAddPacket(RecordingSummary* pSummary, const uint8_t* pHead, int nHead,
                               const uint8_t* pTail, int nTail, PacketEnd nEnd, int64_t llPosition);
// Takes the size, the blocks of each kind and the cut packets from a finished run.
void RecordingSummaryTakeRun(RecordingSummary* pSummary, const ConversionRun* pRun);
// The recording's size, once it is known: a recording read from a stream has none until its end.
// Recounts the bytes after the last whole block.
void RecordingSummarySetSize(RecordingSummary* pSummary, int64_t llSize);

enum SummaryRunResult {
    SUMMARY_RUN_OK,
    SUMMARY_RUN_STOPPED,      // pfnContinue said no; the summary holds what came before
    SUMMARY_RUN_READ_FAILED,  // the walk ended before the last whole block
    SUMMARY_RUN_NO_MEMORY,
};

// Runs the engine's conversion of the open recording with the summary as its sink and an
// output that goes nowhere, the last open packet of each kind included, and takes the run's
// counters. pfnContinue (may be null) is asked before each block, as a run's stop test is.
SummaryRunResult RecordingSummaryRun(RecordingSummary* pSummary, int fdInput,
                                     FileIo* pIo = &FileIo::Default(),
                                     bool (*pfnContinue)(void* pContext) = nullptr,
                                     void* pContext = nullptr);

// The stream's playing time: for each stretch between jumps, its latest PTS less its earliest
// plus one frame; 0 without a PTS.
int64_t SummaryStreamDuration(const SummaryStream* pStream);
// One frame of the stream in 90 kHz ticks, from its format; 0 when the format is unknown.
int64_t SummaryStreamFrameTicks(const SummaryStream* pStream);
// The recording's time line. Without jumps its duration runs from the earliest PTS of any
// stream to the latest PTS plus one frame of any stream; with jumps it is the longest
// stream's playing time.
SummaryTimes RecordingSummaryTimes(const RecordingSummary* pSummary);
// Streams E0-FF are video, C0-DF audio.
bool SummaryStreamIsVideo(const SummaryStream* pStream);
// The streams in the order they were first seen; null past the last.
const SummaryStream* RecordingSummaryStream(const RecordingSummary* pSummary, int nOrder);
