// Cutting, splitting and joining without re-encoding: the edit filter sits between the
// elementary-stream layer and the multiplexer and hands on only the access units of the kept
// ranges, each run of them starting clean and following on from the one before.
//
// Kept ranges grow outward to GOP borders, so nothing asked for is lost: a run begins at the
// I-picture (with its sequence or GOP header) shown at or before the range's start, and goes on
// GOP by GOP until the pictures kept are shown up to the range's end. A run's first GOP loses
// the B-pictures that are decoded after its I-picture but shown before it when they refer to
// the GOP that was cut away; that GOP's header then gets closed_gop set (broken_link is left
// as it came), and a run whose I-picture has no sequence header before it gets the last one.
//
// Audio frames are cut so that each run keeps the frames that lie wholly inside the time its
// pictures are shown (at most one frame short at either end), which leaves the audio of two
// runs neither overlapping nor out of order. A run still going when the input ends keeps the
// audio that follows its last picture.
//
// Times: each run after the first is moved back by the span removed before it, so that its
// first picture is shown where the previous run's last picture ends; audio moves with its run's
// video. The first run of the output keeps its times.
#pragma once

#include <cstdint>

#include "engine/access_unit.h"

// A range to keep, in 90 kHz ticks on the input's own line: 0 is the PTS of the first picture
// the elementary-stream layer hands on. [llStart, llEnd); llEnd may be EDIT_OPEN_END.
struct EditRangeTicks {
    int64_t llStart;
    int64_t llEnd;
};
constexpr int64_t EDIT_OPEN_END = INT64_MAX;

// A picture a GOP begins with: an I-picture after a sequence or GOP header.
inline bool IsGopStart(const AccessUnit& unit) {
    return unit.cPictureType == 'I' && (unit.bSequenceHeader || unit.bGopHeader);
}

// A run as it was kept: from the first picture shown to the end of the last one.
struct EditKeptRun {
    int nInput;             // 0 for the first input, 1 after the first EditFilterContinue, ...
    int64_t llStart;        // on the input's own line (0 = its first picture's PTS)
    int64_t llEnd;          // the end of the last picture kept: its PTS plus its duration
    int64_t llDuration;     // llEnd - llStart
    int64_t llOutputStart;  // the run's first picture's PTS in the output
    bool bSplit;            // begun by EditFilterSplitAtNextGop, not by a range
    // Source times, for the filter's own use: the run's first picture's PTS, its video end so
    // far, and what is taken off its times on the way out.
    int64_t llSourceStart;
    int64_t llSourceEnd;
    int64_t llShift;
    bool bOpen;      // pictures are still being kept
    bool bTrailing;  // still open when the input ended: keeps the audio after its last picture
};

constexpr int EDIT_MAX_RANGES = 256;  // ranges of one input, after joining those that touch
// Runs remembered for EditFilterKeptRanges (the latest so many; audio looks back at them).
constexpr int EDIT_MAX_RUNS = 4096;
// Video held while the filter does not yet know whether a GOP holds a range's start: one GOP,
// and room for MP@HL's largest (some 15 frames of 1.2 MB each would be more than any stream
// holds at its rate).
constexpr int EDIT_VIDEO_HOLD = 8 << 20;
constexpr int EDIT_VIDEO_HOLD_ENTRIES = 1024;  // pictures and parameter changes of one GOP
// Audio that came ahead of the video that decides it: about 20 s of 384 kbit/s layer II.
constexpr int EDIT_AUDIO_QUEUE = 1 << 20;
constexpr int EDIT_AUDIO_QUEUE_ENTRIES = 4096;
// The sequence header and its extensions, as VideoParameters hands them (quantiser matrices
// and every extension included, it stays well under this).
constexpr int EDIT_SEQUENCE_MAX = 1024;

struct EditHoldEntry;
struct EditAudioEntry;

// What EditFilterInit takes from the block.
constexpr int EDIT_HOLD_ENTRY_BYTES = 256;
constexpr int EDIT_AUDIO_ENTRY_BYTES = 128;
constexpr int EDIT_RUN_BYTES = 128;
constexpr int EDIT_FILTER_MEMORY =
    EDIT_MAX_RUNS * EDIT_RUN_BYTES + EDIT_VIDEO_HOLD +
    EDIT_VIDEO_HOLD_ENTRIES * EDIT_HOLD_ENTRY_BYTES + EDIT_AUDIO_QUEUE +
    EDIT_AUDIO_QUEUE_ENTRIES * EDIT_AUDIO_ENTRY_BYTES + EDIT_SEQUENCE_MAX;

struct EditFilterStats {
    int64_t llVideoIn, llVideoOut;
    int64_t llAudioIn, llAudioOut;
    int64_t llVideoCut;     // pictures outside the kept runs
    int64_t llLeadingCut;   // B-pictures of a run's first GOP that refer to the GOP before it
    int64_t llAudioCut;     // frames outside the kept runs (and not wholly inside one)
    int64_t llAudioForced;  // decided before the video said where they belong: the queue was full
    int64_t llAudioLate;    // kept frames handed on after the next run's border
    int64_t llAudioOutOfOrder;  // left out: their time was not after the last frame handed on
    int64_t llHoldFull;         // a run begun at a GOP that might not hold the range's start
    int64_t llGopsClosed;       // run starts whose GOP header got closed_gop set
    int64_t llSequencesAdded;   // run starts that got the last sequence header put before them
    int64_t llDtsMoved;         // run starts whose I-picture took the decode time of a B left out
    int64_t llRuns;
    int64_t llSplits;
    int64_t llVideoAfterAudioOnly;  // pictures of an input whose audio was cut on its own
};

enum EditState {
    EDIT_CUT,      // waiting for the GOP that holds the next range's start
    EDIT_PENDING,  // holding a GOP that may hold it
    EDIT_RUN,      // keeping pictures
    EDIT_DONE      // no range left in this input
};

struct EditFilter {
    AccessUnitSink out;
    void (*pfnBorder)(void* pContext, int64_t llPartStart);
    void* pBorderContext;
    // This input's ranges, sorted and joined; absolute (source ticks) once the origin is known.
    EditRangeTicks aRanges[EDIT_MAX_RANGES];
    int nRanges;
    int nRange;  // the range being served or waited for
    int nInput;
    bool bOrigin;
    int64_t llOrigin;
    EditState nState;
    bool bSplitAsked;
    // The current input's video: the last decode time seen, and the run's first GOP.
    bool bVideoSeen;  // of this input
    int64_t llLastDts;
    bool bFirstGop;        // the units come from the first GOP of a run (or of a held one)
    bool bFirstGopClosed;  // and its header says closed_gop: its leading B-pictures stay
    int64_t llFirstIPts;
    // Held video: one GOP from its I-picture on, in decode order.
    EditHoldEntry* pHold;
    int nHoldEntries;
    int nHold;
    uint8_t* pbyHold;
    int nHoldBytes;
    int nHoldUsed;
    int64_t llHoldStart;   // the start the held GOP is measured against; INT64_MIN: any
    int64_t llHoldMinPts;  // of the held units that would be kept
    int64_t llHoldMaxEnd;
    bool bHoldSplit;   // the held GOP begins a run for a split
    int nHoldLeading;  // its leading B-pictures left out
    // Audio waiting for the video to decide it: a ring of entries, their bytes in a ring.
    EditAudioEntry* pAudio;
    int nAudioEntries;
    int nAudioFirst;
    int nAudioCount;
    uint8_t* pbyAudio;
    int nAudioBytes;
    int nAudioTail;  // where the next frame's bytes go
    // Audio of an input without video: cut on its own, frame by frame.
    bool bAudioOnly;
    bool bAudioOrigin;
    int64_t llAudioOrigin;
    bool bAudioKeeping;
    // Runs: a ring of the latest EDIT_MAX_RUNS; llRuns counts them all.
    EditKeptRun* pRuns;
    int64_t llInputFirstRun;  // the first run of this input
    int64_t llAudioRun;       // the run audio is at
    // The output so far.
    int64_t llOutEnd;  // where the last run's pictures (or audio, without video) end
    bool bVideoOut;
    int64_t llLastOutDts;
    bool bAudioOut;
    int64_t llLastOutAudioPts;
    int64_t llOutAudioEnd;
    int64_t llLastAudioRun;
    // The last parameters of each stream and whether they are owed to the output.
    bool bVideoParams;
    VideoParameters video;
    uint8_t* pbySequence;
    uint8_t byVideoId;
    bool bVideoDue;
    bool bAudioParams;
    AudioParameters audio;
    uint8_t byAudioId;
    bool bAudioDue;
    // Where this input's pictures and audio frames end, on its source line.
    int64_t llVideoLineEnd;
    int64_t llAudioLineEnd;
    EditFilterStats stats;
};

// pMemory: EDIT_FILTER_MEMORY bytes aligned as malloc aligns, owned by the caller. pKeep may be
// null, or nKeep 0: the whole input is kept. False when the memory is short or there are more
// than EDIT_MAX_RANGES ranges; empty ranges are ignored, overlapping ones joined.
bool EditFilterInit(EditFilter* p, const AccessUnitSink& out, const EditRangeTicks* pKeep,
                    int nKeep, uint8_t* pMemory, int nMemory);
// Called before the first unit of every run, the first one too, with the PTS its first picture
// gets in the output: where a new part may begin. Audio of the run before may still follow (a
// recording stores audio late), with times before llPartStart.
void EditFilterSetBorderHook(EditFilter* p, void (*pfnBorder)(void* pContext, int64_t llPartStart),
                             void* pContext);
AccessUnitSink EditFilterSink(EditFilter* p);
// Ends the current run at the next GOP border, as a cut that removes nothing would: the new run
// starts clean (its first GOP's leading B-pictures are left out when open), and the border
// hook is called. A border that comes anyway (a range's end) serves as well.
void EditFilterSplitAtNextGop(EditFilter* p);
// The current input has ended; the next one's units follow on from the end of this one's, its
// times on its own line (0 = its first picture), with pKeep/nKeep its ranges as for Init.
bool EditFilterContinue(EditFilter* p, const EditRangeTicks* pKeep, int nKeep);
// The length of the current input's own line so far: the end of its last picture (of its last
// audio frame when it has no video), 0 being its first picture (frame). 0 before any unit.
int64_t EditFilterInputLength(const EditFilter* p);
// The input has ended: hands on what is held and can still be kept.
void EditFilterFinish(EditFilter* p);
// The runs kept so far, in order: copies up to nMax of them into pRuns and returns how many
// there are (when more than EDIT_MAX_RUNS, only the latest EDIT_MAX_RUNS are still there).
int EditFilterKeptRanges(const EditFilter* p, EditKeptRun* pRuns, int nMax);
// The run begun last; call it only once one has begun (stats.llRuns > 0).
const EditKeptRun& EditFilterCurrentRun(const EditFilter* p);
