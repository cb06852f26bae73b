// The edit filter: which GOPs a range keeps, the clean start of each run, the audio of each run,
// and the times that follow on across cuts and joined inputs.
#include "engine/edit_filter.h"

#include <cstring>

#include "engine/mpeg_es_headers.h"

struct EditHoldEntry {
    bool bParams;
    uint8_t byStreamId;
    AccessUnit unit;         // pbyData in the hold's bytes
    VideoParameters params;  // pbySequence in the hold's bytes
    bool bGopClosed;         // the candidate I-picture: closed_gop was set here, not by the source
    bool bSequenceAdded;     // and the last sequence header was put before it
};
static_assert(sizeof(EditHoldEntry) <= EDIT_HOLD_ENTRY_BYTES, "hold entries outgrew their room");

struct EditAudioEntry {
    bool bParams;
    uint8_t byStreamId;
    int nOffset;  // of the frame's bytes in the audio ring
    AccessUnit unit;
    AudioParameters params;
};
static_assert(sizeof(EditAudioEntry) <= EDIT_AUDIO_ENTRY_BYTES, "audio entries outgrew their room");
static_assert(sizeof(EditKeptRun) <= EDIT_RUN_BYTES, "runs outgrew their room");

namespace {

// The GOP header after its start code: time_code (25 bits), closed_gop, broken_link, 5 bits of
// zero; closed_gop is bit 6 of the header's fourth byte.
constexpr int GOP_FLAGS_BYTE = 4 + 3;
constexpr uint8_t CLOSED_GOP_BIT = 0x40;

enum Verdict { VERDICT_WAIT, VERDICT_DROP, VERDICT_KEEP };

EditFilter* Self(void* pContext) {
    return static_cast<EditFilter*>(pContext);
}

EditKeptRun* Run(EditFilter* p, int64_t llRun) {
    return &p->pRuns[llRun % EDIT_MAX_RUNS];
}

EditKeptRun* CurrentRun(EditFilter* p) {
    return Run(p, p->stats.llRuns - 1);
}

// Where the GOP header's start code lies in a picture's bytes, or -1 when none comes before the
// picture header.
int FindGopHeader(const uint8_t* pby, int n) {
    for (int k = 0; k + 3 < n; ++k) {
        if (pby[k] != 0 || pby[k + 1] != 0 || pby[k + 2] != 1) {
            continue;
        }
        if (pby[k + 3] == MPEG_GOP_START_CODE) {
            return k + GOP_FLAGS_BYTE < n ? k : -1;
        }
        if (pby[k + 3] == MPEG_PICTURE_START_CODE) {
            return -1;
        }
    }
    return -1;
}

bool SetRanges(EditFilter* p, const EditRangeTicks* pKeep, int nKeep) {
    p->nRange = 0;
    if (pKeep == nullptr || nKeep <= 0) {
        p->aRanges[0] = EditRangeTicks{0, EDIT_OPEN_END};
        p->nRanges = 1;
        return true;
    }
    if (nKeep > EDIT_MAX_RANGES) {
        p->nRanges = 0;
        return false;
    }
    int n = 0;
    for (int k = 0; k < nKeep; ++k) {
        EditRangeTicks range = pKeep[k];
        if (range.llStart < 0) {
            range.llStart = 0;
        }
        if (range.llStart >= range.llEnd) {
            continue;
        }
        // Sorted by start as they come in.
        int j = n;
        while (j > 0 && p->aRanges[j - 1].llStart > range.llStart) {
            p->aRanges[j] = p->aRanges[j - 1];
            --j;
        }
        p->aRanges[j] = range;
        ++n;
    }
    // Ranges that overlap or touch are one.
    int nOut = 0;
    for (int k = 0; k < n; ++k) {
        if (nOut > 0 && p->aRanges[k].llStart <= p->aRanges[nOut - 1].llEnd) {
            if (p->aRanges[k].llEnd > p->aRanges[nOut - 1].llEnd) {
                p->aRanges[nOut - 1].llEnd = p->aRanges[k].llEnd;
            }
            continue;
        }
        p->aRanges[nOut++] = p->aRanges[k];
    }
    p->nRanges = nOut;
    return true;
}

// A range's time plus the origin; EDIT_OPEN_END and times past the line's reach stay open.
int64_t AddSaturated(int64_t llTime, int64_t llOrigin) {
    if (llOrigin > 0 && llTime > EDIT_OPEN_END - llOrigin) {
        return EDIT_OPEN_END;
    }
    if (llOrigin < 0 && llTime < INT64_MIN - llOrigin) {
        return INT64_MIN;
    }
    return llTime + llOrigin;
}

// The ranges on the source's line, from the PTS that is their 0.
void SetOrigin(EditFilter* p, int64_t llOrigin) {
    p->bOrigin = true;
    p->llOrigin = llOrigin;
    for (int k = 0; k < p->nRanges; ++k) {
        p->aRanges[k].llStart = AddSaturated(p->aRanges[k].llStart, llOrigin);
        p->aRanges[k].llEnd = AddSaturated(p->aRanges[k].llEnd, llOrigin);
    }
    p->nState = p->nRanges > 0 ? EDIT_CUT : EDIT_DONE;
}

void StoreVideoParams(EditFilter* p, uint8_t byStreamId, const VideoParameters& video) {
    p->video = video;
    int n = video.nSequence < EDIT_SEQUENCE_MAX ? video.nSequence : EDIT_SEQUENCE_MAX;
    if (n > 0 && video.pbySequence != nullptr) {
        std::memmove(p->pbySequence, video.pbySequence, static_cast<size_t>(n));
    } else {
        n = 0;
    }
    p->video.pbySequence = p->pbySequence;
    p->video.nSequence = n;
    p->byVideoId = byStreamId;
    p->bVideoParams = true;
    p->bVideoDue = true;
}

void HandVideoParams(EditFilter* p) {
    if (p->bVideoParams && p->out.pfnVideoParameters != nullptr) {
        p->out.pfnVideoParameters(p->out.pContext, p->byVideoId, p->video);
    }
    p->bVideoDue = false;
}

void HandAudioParams(EditFilter* p) {
    if (p->bAudioParams && p->out.pfnAudioParameters != nullptr) {
        p->out.pfnAudioParameters(p->out.pContext, p->byAudioId, p->audio);
    }
    p->bAudioDue = false;
}

// A new run from the source PTS llStart on: its times follow on from the output so far, and
// the writer of a new part gets the parameters again.
void StartRun(EditFilter* p, int64_t llStart, int64_t llFirstDts, bool bSplit) {
    int64_t llShift = 0;
    if (p->stats.llRuns > 0) {
        llShift = llStart - p->llOutEnd;
        // Decode times go on rising where the run's first picture decodes earlier than it shows
        // by more than the previous run's last one did.
        if (p->bVideoOut && llFirstDts - llShift <= p->llLastOutDts) {
            llShift = llFirstDts - p->llLastOutDts - 1;
        }
    }
    EditKeptRun* pRun = Run(p, p->stats.llRuns);
    std::memset(pRun, 0, sizeof(*pRun));
    pRun->nInput = p->nInput;
    pRun->llSourceStart = llStart;
    pRun->llSourceEnd = llStart;
    pRun->llStart = llStart - p->llOrigin;
    pRun->llEnd = pRun->llStart;
    pRun->llOutputStart = llStart - llShift;
    pRun->llShift = llShift;
    pRun->bSplit = bSplit;
    pRun->bOpen = true;
    ++p->stats.llRuns;
    if (bSplit) {
        ++p->stats.llSplits;
    }
    p->bSplitAsked = false;
    if (p->pfnBorder != nullptr) {
        p->pfnBorder(p->pBorderContext, pRun->llOutputStart);
    }
    HandVideoParams(p);
    HandAudioParams(p);
}

void NoteRunEnd(EditFilter* p, EditKeptRun* pRun, int64_t llEnd) {
    if (llEnd > pRun->llSourceEnd) {
        pRun->llSourceEnd = llEnd;
        pRun->llEnd = llEnd - p->llOrigin;
        pRun->llDuration = llEnd - pRun->llSourceStart;
    }
    if (llEnd - pRun->llShift > p->llOutEnd) {
        p->llOutEnd = llEnd - pRun->llShift;
    }
}

void EmitVideo(EditFilter* p, const AccessUnit& unit) {
    EditKeptRun* pRun = CurrentRun(p);
    if (p->bVideoDue) {
        HandVideoParams(p);
    }
    AccessUnit out = unit;
    out.llPts -= pRun->llShift;
    out.llDts -= pRun->llShift;
    p->out.pfnUnit(p->out.pContext, out);
    p->bVideoOut = true;
    p->llLastOutDts = out.llDts;
    ++p->stats.llVideoOut;
    NoteRunEnd(p, pRun, unit.llPts + unit.llDuration);
}

// The first GOP of a run: B-pictures between its I-picture and the next anchor that are shown
// before the I-picture refer to the GOP before, unless the header says the GOP is closed.
bool IsLeadingB(const EditFilter* p, const AccessUnit& unit) {
    return p->bFirstGop && !p->bFirstGopClosed && unit.cPictureType == 'B' &&
           unit.llPts < p->llFirstIPts;
}

void NoteAnchor(EditFilter* p, const AccessUnit& unit) {
    if (p->bFirstGop && unit.cPictureType != 'B') {
        p->bFirstGop = false;
    }
}

void BeginFirstGop(EditFilter* p, const AccessUnit& unit, bool bClosed) {
    p->bFirstGop = true;
    p->bFirstGopClosed = bClosed;
    p->llFirstIPts = unit.llPts;
}

void DropHold(EditFilter* p) {
    for (int k = 0; k < p->nHold; ++k) {
        const EditHoldEntry& entry = p->pHold[k];
        if (entry.bParams) {
            StoreVideoParams(p, entry.byStreamId, entry.params);
        } else {
            ++p->stats.llVideoCut;
        }
    }
    p->stats.llVideoCut += p->nHoldLeading;
    p->nHold = 0;
    p->nHoldUsed = 0;
    p->nHoldLeading = 0;
}

// The held GOP begins a run.
void CommitHold(EditFilter* p) {
    const EditHoldEntry& first = p->pHold[0];
    StartRun(p, p->llHoldMinPts, first.unit.llDts, p->bHoldSplit);
    p->stats.llGopsClosed += first.bGopClosed ? 1 : 0;
    p->stats.llSequencesAdded += first.bSequenceAdded ? 1 : 0;
    p->stats.llDtsMoved += p->nHoldLeading > 0 ? 1 : 0;
    p->stats.llLeadingCut += p->nHoldLeading;
    p->nState = EDIT_RUN;
    for (int k = 0; k < p->nHold; ++k) {
        const EditHoldEntry& entry = p->pHold[k];
        if (entry.bParams) {
            StoreVideoParams(p, entry.byStreamId, entry.params);
        } else {
            EmitVideo(p, entry.unit);
        }
    }
    p->nHold = 0;
    p->nHoldUsed = 0;
    p->nHoldLeading = 0;
}

uint8_t* HoldBytes(EditFilter* p, int n) {
    if (p->nHold >= p->nHoldEntries || n > p->nHoldBytes - p->nHoldUsed) {
        return nullptr;
    }
    uint8_t* pby = p->pbyHold + p->nHoldUsed;
    p->nHoldUsed += n;
    return pby;
}

// The I-picture a run may begin with, held as the run would hand it on: closed_gop set, the
// last sequence header before it when it has none. llStart: the range start it is measured
// against (INT64_MIN: it begins a run whatever comes). False when it does not fit.
bool BeginHold(EditFilter* p, const AccessUnit& unit, int64_t llStart, bool bSplit) {
    p->nHold = 0;
    p->nHoldUsed = 0;
    p->nHoldLeading = 0;
    const bool bAddSequence = !unit.bSequenceHeader && p->bVideoParams && p->video.nSequence > 0;
    const int nAdded = bAddSequence ? p->video.nSequence : 0;
    uint8_t* pby = HoldBytes(p, nAdded + unit.nSize);
    if (pby == nullptr) {
        return false;
    }
    if (nAdded > 0) {
        std::memcpy(pby, p->video.pbySequence, static_cast<size_t>(nAdded));
    }
    if (unit.nSize > 0) {
        std::memcpy(pby + nAdded, unit.pbyData, static_cast<size_t>(unit.nSize));
    }
    EditHoldEntry& entry = p->pHold[p->nHold++];
    std::memset(&entry, 0, sizeof(entry));
    entry.unit = unit;
    entry.unit.pbyData = pby;
    entry.unit.nSize = nAdded + unit.nSize;
    entry.unit.bSequenceHeader = true;
    entry.bSequenceAdded = bAddSequence;
    bool bClosed = false;
    const int nGop = FindGopHeader(pby, entry.unit.nSize);
    if (nGop >= 0) {
        uint8_t& byFlags = pby[nGop + GOP_FLAGS_BYTE];
        bClosed = (byFlags & CLOSED_GOP_BIT) != 0;
        byFlags = static_cast<uint8_t>(byFlags | CLOSED_GOP_BIT);
        entry.bGopClosed = !bClosed;
    }
    BeginFirstGop(p, unit, bClosed);
    p->llHoldStart = llStart;
    p->llHoldMinPts = unit.llPts;
    p->llHoldMaxEnd = unit.llPts + unit.llDuration;
    p->bHoldSplit = bSplit;
    p->nState = EDIT_PENDING;
    return true;
}

bool HoldUnit(EditFilter* p, const AccessUnit& unit) {
    uint8_t* pby = HoldBytes(p, unit.nSize);
    if (pby == nullptr) {
        return false;
    }
    if (unit.nSize > 0) {
        std::memcpy(pby, unit.pbyData, static_cast<size_t>(unit.nSize));
    }
    EditHoldEntry& entry = p->pHold[p->nHold++];
    std::memset(&entry, 0, sizeof(entry));
    entry.unit = unit;
    entry.unit.pbyData = pby;
    if (unit.llPts < p->llHoldMinPts) {
        p->llHoldMinPts = unit.llPts;
    }
    if (unit.llPts + unit.llDuration > p->llHoldMaxEnd) {
        p->llHoldMaxEnd = unit.llPts + unit.llDuration;
    }
    return true;
}

bool HoldParams(EditFilter* p, uint8_t byStreamId, const VideoParameters& video) {
    const int n = video.pbySequence != nullptr && video.nSequence > 0 ? video.nSequence : 0;
    uint8_t* pby = HoldBytes(p, n);
    if (pby == nullptr) {
        return false;
    }
    if (n > 0) {
        std::memcpy(pby, video.pbySequence, static_cast<size_t>(n));
    }
    EditHoldEntry& entry = p->pHold[p->nHold++];
    std::memset(&entry, 0, sizeof(entry));
    entry.bParams = true;
    entry.byStreamId = byStreamId;
    entry.params = video;
    entry.params.pbySequence = pby;
    entry.params.nSequence = n;
    return true;
}

// A GOP begins a run: held until it is known to hold the range's start, or at once when it
// does not fit (then its header goes out as it came).
void StartAtGop(EditFilter* p, const AccessUnit& unit, int64_t llStart, bool bSplit) {
    if (BeginHold(p, unit, llStart, bSplit)) {
        return;
    }
    ++p->stats.llHoldFull;
    p->nHold = 0;
    p->nHoldUsed = 0;
    BeginFirstGop(p, unit, false);
    StartRun(p, unit.llPts, unit.llDts, bSplit);
    p->nState = EDIT_RUN;
    EmitVideo(p, unit);
}

void DrainAudio(EditFilter* p, bool bFinal);

// A GOP starts while a run goes on: the run ends here once its pictures are shown up to the
// range's end, unless the next range's start lies in a GOP it has kept already. True when the
// run ended (the unit is then the cut's).
bool EndRunAtGop(EditFilter* p, const AccessUnit& unit) {
    const int64_t llShown = CurrentRun(p)->llSourceEnd;
    while (p->nRange < p->nRanges && llShown >= p->aRanges[p->nRange].llEnd) {
        ++p->nRange;
        if (p->nRange < p->nRanges && p->aRanges[p->nRange].llStart < unit.llPts) {
            continue;  // the GOP that holds the next start is in this run: the two are one
        }
        CurrentRun(p)->bOpen = false;
        p->nState = p->nRange < p->nRanges ? EDIT_CUT : EDIT_DONE;
        return true;
    }
    return false;
}

void VideoUnit(EditFilter* p, const AccessUnit& unit) {
    ++p->stats.llVideoIn;
    if (p->bAudioOnly) {
        ++p->stats.llVideoAfterAudioOnly;
        return;
    }
    if (!p->bOrigin) {
        SetOrigin(p, unit.llPts);
    }
    p->bVideoSeen = true;
    if (unit.llPts + unit.llDuration > p->llVideoLineEnd) {
        p->llVideoLineEnd = unit.llPts + unit.llDuration;
    }
    const bool bGop = IsGopStart(unit);
    bool bAgain = true;
    while (bAgain) {
        bAgain = false;
        switch (p->nState) {
            case EDIT_CUT:
                if (bGop) {
                    // A GOP shown after the start is where the run begins when the one holding the
                    // start never came (no GOP header before it).
                    const int64_t llStart = p->aRanges[p->nRange].llStart;
                    StartAtGop(p, unit, unit.llPts <= llStart ? llStart : INT64_MIN,
                               p->bSplitAsked);
                } else {
                    ++p->stats.llVideoCut;
                }
                break;
            case EDIT_PENDING:
                if (bGop) {
                    if (unit.llPts <= p->llHoldStart) {
                        DropHold(p);
                        StartAtGop(p, unit, p->llHoldStart, p->bHoldSplit);
                    } else {
                        CommitHold(p);
                        bAgain = true;
                    }
                } else if (IsLeadingB(p, unit)) {
                    // Left out; the I-picture decodes in its place.
                    ++p->nHoldLeading;
                    p->pHold[0].unit.llDts = unit.llDts;
                } else {
                    NoteAnchor(p, unit);
                    if (!HoldUnit(p, unit)) {
                        ++p->stats.llHoldFull;
                        CommitHold(p);
                        bAgain = true;
                    } else if (unit.llPts >= p->llHoldStart) {
                        // Shown at or after the start: the next GOP is shown after it, so this one
                        // holds the start.
                        CommitHold(p);
                    }
                }
                break;
            case EDIT_RUN:
                if (bGop) {
                    if (EndRunAtGop(p, unit)) {
                        bAgain = true;
                    } else if (p->bSplitAsked) {
                        CurrentRun(p)->bOpen = false;
                        StartAtGop(p, unit, INT64_MIN, true);
                    } else {
                        EmitVideo(p, unit);
                    }
                } else if (IsLeadingB(p, unit)) {
                    ++p->stats.llLeadingCut;
                } else {
                    NoteAnchor(p, unit);
                    EmitVideo(p, unit);
                }
                break;
            case EDIT_DONE:
                ++p->stats.llVideoCut;
                break;
        }
    }
    p->llLastDts = unit.llDts;
    DrainAudio(p, false);
}

// Audio -----------------------------------------------------------------------------------

EditAudioEntry* AudioFront(EditFilter* p) {
    return &p->pAudio[p->nAudioFirst];
}

void PopAudio(EditFilter* p) {
    p->nAudioFirst = (p->nAudioFirst + 1) % p->nAudioEntries;
    if (--p->nAudioCount == 0) {
        p->nAudioFirst = 0;
        p->nAudioTail = 0;
    }
}

// Where n bytes of a new frame go in the ring, or -1 when they do not fit yet. The ring's used
// bytes run from the oldest entry's offset to the tail; a frame never wraps.
int AudioRoom(EditFilter* p, int n) {
    if (p->nAudioCount >= p->nAudioEntries) {
        return -1;
    }
    if (p->nAudioCount == 0) {
        return n <= p->nAudioBytes ? 0 : -1;
    }
    const int nHead = AudioFront(p)->nOffset;
    if (p->nAudioTail >= nHead) {
        if (p->nAudioBytes - p->nAudioTail >= n) {
            return p->nAudioTail;
        }
        return n < nHead ? 0 : -1;
    }
    return nHead - p->nAudioTail > n ? p->nAudioTail : -1;
}

void EmitAudio(EditFilter* p, const EditAudioEntry& entry, int64_t llRun) {
    EditKeptRun* pRun = Run(p, llRun);
    AccessUnit out = entry.unit;
    out.pbyData = p->pbyAudio + entry.nOffset;
    out.llPts -= pRun->llShift;
    out.llDts -= pRun->llShift;
    // Frames of one run follow each other as they came; the first of a run may not reach back
    // into the frames of the run before (only frames decided early can).
    if (p->bAudioOut && (out.llPts <= p->llLastOutAudioPts ||
                         (llRun != p->llLastAudioRun && out.llPts < p->llOutAudioEnd))) {
        ++p->stats.llAudioOutOfOrder;
        return;
    }
    if (p->bAudioDue) {
        HandAudioParams(p);
    }
    if (llRun + 1 < p->stats.llRuns) {
        ++p->stats.llAudioLate;
    }
    p->out.pfnUnit(p->out.pContext, out);
    p->bAudioOut = true;
    p->llLastOutAudioPts = out.llPts;
    p->llOutAudioEnd = out.llPts + out.llDuration;
    p->llLastAudioRun = llRun;
    ++p->stats.llAudioOut;
}

// A frame of audio beside video: kept in the run whose pictures are shown over all of it.
Verdict JudgeAudio(EditFilter* p, const AccessUnit& unit, bool bFinal, bool bForce,
                   int64_t* pllRun) {
    if (!p->bVideoSeen) {
        return bFinal || bForce ? VERDICT_DROP : VERDICT_WAIT;
    }
    const int64_t llPts = unit.llPts;
    const int64_t llEnd = unit.llPts + unit.llDuration;
    int64_t n = p->llAudioRun > p->llInputFirstRun ? p->llAudioRun : p->llInputFirstRun;
    while (n + 1 < p->stats.llRuns && Run(p, n + 1)->llSourceStart <= llPts) {
        ++n;
    }
    p->llAudioRun = n;
    if (n < p->stats.llRuns) {
        EditKeptRun* pRun = Run(p, n);
        if (pRun->llSourceStart <= llPts) {
            *pllRun = n;
            if (llEnd <= pRun->llSourceEnd || pRun->bTrailing) {
                return VERDICT_KEEP;
            }
            if (pRun->bOpen) {
                return bForce ? VERDICT_KEEP : VERDICT_WAIT;
            }
            if (n + 1 < p->stats.llRuns) {
                return VERDICT_DROP;  // a later run starts after it
            }
        } else {
            return VERDICT_DROP;  // before every run of this input, and runs come in order
        }
    }
    if (bFinal || bForce || p->nState == EDIT_DONE || p->nState == EDIT_RUN) {
        return VERDICT_DROP;
    }
    // A run yet to come shows nothing earlier than the pictures still to come, which show no
    // earlier than they decode, nor earlier than the pictures held.
    int64_t llLeast = p->llLastDts + 1;
    if (p->nState == EDIT_PENDING && p->llHoldMinPts < llLeast) {
        llLeast = p->llHoldMinPts;
    }
    return llPts < llLeast ? VERDICT_DROP : VERDICT_WAIT;
}

// An input without video: its audio is cut frame by frame, a frame kept when it overlaps a
// range.
void AudioOnlyFrame(EditFilter* p, const EditAudioEntry& entry) {
    const int64_t llPts = entry.unit.llPts;
    const int64_t llEnd = llPts + entry.unit.llDuration;
    while (p->nRange < p->nRanges && p->aRanges[p->nRange].llEnd <= llPts) {
        ++p->nRange;
    }
    const bool bKeep = p->nRange < p->nRanges && llEnd > p->aRanges[p->nRange].llStart;
    if (!bKeep) {
        if (p->bAudioKeeping) {
            CurrentRun(p)->bOpen = false;
            p->bAudioKeeping = false;
        }
        ++p->stats.llAudioCut;
        return;
    }
    if (!p->bAudioKeeping) {
        StartRun(p, llPts, llPts, false);
        p->bAudioKeeping = true;
    }
    EmitAudio(p, entry, p->stats.llRuns - 1);
    NoteRunEnd(p, CurrentRun(p), llEnd);
}

void EnterAudioOnly(EditFilter* p) {
    p->bAudioOnly = true;
    if (!p->bOrigin) {
        SetOrigin(p, p->llAudioOrigin);
    }
}

void DecideAudioFront(EditFilter* p, bool bFinal, bool bForce, bool* pbWait) {
    EditAudioEntry* pEntry = AudioFront(p);
    *pbWait = false;
    if (pEntry->bParams) {
        p->audio = pEntry->params;
        p->byAudioId = pEntry->byStreamId;
        p->bAudioParams = true;
        p->bAudioDue = true;
    } else if (p->bAudioOnly) {
        AudioOnlyFrame(p, *pEntry);
    } else {
        int64_t llRun = 0;
        const Verdict nVerdict = JudgeAudio(p, pEntry->unit, bFinal, bForce, &llRun);
        if (nVerdict == VERDICT_WAIT) {
            *pbWait = true;
            return;
        }
        if (nVerdict == VERDICT_KEEP) {
            if (bForce) {
                ++p->stats.llAudioForced;
            }
            EmitAudio(p, *pEntry, llRun);
        } else {
            ++p->stats.llAudioCut;
        }
    }
    PopAudio(p);
}

void DrainAudio(EditFilter* p, bool bFinal) {
    bool bWait = false;
    while (p->nAudioCount > 0 && !bWait) {
        DecideAudioFront(p, bFinal, false, &bWait);
    }
}

// Room in the queue for one more entry of n bytes, deciding the oldest frames early when needed.
int MakeAudioRoom(EditFilter* p, int n) {
    if (n > p->nAudioBytes) {
        return -1;
    }
    int nOffset = AudioRoom(p, n);
    while (nOffset < 0) {
        if (!p->bVideoSeen && !p->bAudioOnly) {
            EnterAudioOnly(p);
        }
        if (p->nState == EDIT_PENDING) {
            // The held GOP may well not hold the start, but keeping it loses nothing, and the
            // audio then has a run to go to.
            ++p->stats.llHoldFull;
            CommitHold(p);
        }
        bool bWait = false;
        DecideAudioFront(p, false, true, &bWait);
        nOffset = AudioRoom(p, n);
    }
    return nOffset;
}

EditAudioEntry* PushAudio(EditFilter* p, int nOffset) {
    EditAudioEntry* pEntry = &p->pAudio[(p->nAudioFirst + p->nAudioCount) % p->nAudioEntries];
    std::memset(pEntry, 0, sizeof(*pEntry));
    pEntry->nOffset = nOffset;
    ++p->nAudioCount;
    return pEntry;
}

void AudioUnit(EditFilter* p, const AccessUnit& unit) {
    ++p->stats.llAudioIn;
    if (!p->bAudioOrigin) {
        p->bAudioOrigin = true;
        p->llAudioOrigin = unit.llPts;
        p->llAudioLineEnd = unit.llPts;
    }
    if (unit.llPts + unit.llDuration > p->llAudioLineEnd) {
        p->llAudioLineEnd = unit.llPts + unit.llDuration;
    }
    const int nOffset = MakeAudioRoom(p, unit.nSize);
    if (nOffset < 0) {
        ++p->stats.llAudioCut;
        return;
    }
    EditAudioEntry* pEntry = PushAudio(p, nOffset);
    pEntry->unit = unit;
    pEntry->unit.pbyData = nullptr;
    if (unit.nSize > 0) {
        std::memcpy(p->pbyAudio + nOffset, unit.pbyData, static_cast<size_t>(unit.nSize));
    }
    p->nAudioTail = nOffset + unit.nSize;
    DrainAudio(p, false);
}

// The sink ------------------------------------------------------------------------------------

void SinkVideoParameters(void* pContext, uint8_t byStreamId, const VideoParameters& video) {
    EditFilter* p = Self(pContext);
    if (p->nState == EDIT_PENDING && !HoldParams(p, byStreamId, video)) {
        ++p->stats.llHoldFull;
        CommitHold(p);
    }
    if (p->nState != EDIT_PENDING) {
        StoreVideoParams(p, byStreamId, video);
    }
}

void SinkAudioParameters(void* pContext, uint8_t byStreamId, const AudioParameters& audio) {
    EditFilter* p = Self(pContext);
    const int nOffset = MakeAudioRoom(p, 0);
    EditAudioEntry* pEntry = PushAudio(p, nOffset);
    pEntry->bParams = true;
    pEntry->byStreamId = byStreamId;
    pEntry->params = audio;
    p->nAudioTail = nOffset;
    DrainAudio(p, false);
}

void SinkUnit(void* pContext, const AccessUnit& unit) {
    EditFilter* p = Self(pContext);
    if (unit.nKind == STREAM_VIDEO) {
        VideoUnit(p, unit);
    } else {
        AudioUnit(p, unit);
    }
}

// The input has ended: the held GOP is kept when it shows anything from its range's start on,
// the run is closed, and every frame of audio is decided.
void EndInput(EditFilter* p, bool bFinish) {
    if (!p->bVideoSeen && !p->bAudioOnly && p->nAudioCount > 0) {
        EnterAudioOnly(p);
    }
    if (p->nState == EDIT_PENDING) {
        if (p->llHoldMaxEnd > p->llHoldStart) {
            CommitHold(p);
        } else {
            DropHold(p);
            p->nState = EDIT_DONE;
        }
    }
    if (p->stats.llRuns > p->llInputFirstRun && CurrentRun(p)->bOpen) {
        EditKeptRun* pRun = CurrentRun(p);
        pRun->bOpen = false;
        pRun->bTrailing = bFinish && !p->bAudioOnly;
    }
    DrainAudio(p, true);
    if (p->stats.llRuns > p->llInputFirstRun) {
        CurrentRun(p)->bOpen = false;  // a run of audio alone ends with its last frame
    }
    p->bAudioKeeping = false;
}

}  // namespace

bool EditFilterInit(EditFilter* p, const AccessUnitSink& out, const EditRangeTicks* pKeep,
                    int nKeep, uint8_t* pMemory, int nMemory) {
    std::memset(p, 0, sizeof(*p));
    if (pMemory == nullptr || nMemory < EDIT_FILTER_MEMORY || out.pfnUnit == nullptr) {
        return false;
    }
    p->out = out;
    uint8_t* pby = pMemory;
    p->pRuns = reinterpret_cast<EditKeptRun*>(pby);
    pby += EDIT_MAX_RUNS * EDIT_RUN_BYTES;
    p->pHold = reinterpret_cast<EditHoldEntry*>(pby);
    p->nHoldEntries = EDIT_VIDEO_HOLD_ENTRIES;
    pby += EDIT_VIDEO_HOLD_ENTRIES * EDIT_HOLD_ENTRY_BYTES;
    p->pAudio = reinterpret_cast<EditAudioEntry*>(pby);
    p->nAudioEntries = EDIT_AUDIO_QUEUE_ENTRIES;
    pby += EDIT_AUDIO_QUEUE_ENTRIES * EDIT_AUDIO_ENTRY_BYTES;
    p->pbySequence = pby;
    pby += EDIT_SEQUENCE_MAX;
    p->pbyHold = pby;
    p->nHoldBytes = EDIT_VIDEO_HOLD;
    pby += EDIT_VIDEO_HOLD;
    p->pbyAudio = pby;
    p->nAudioBytes = EDIT_AUDIO_QUEUE;
    p->llLastOutDts = INT64_MIN;
    p->llVideoLineEnd = INT64_MIN;
    p->nState = EDIT_CUT;
    return SetRanges(p, pKeep, nKeep);
}

void EditFilterSetBorderHook(EditFilter* p, void (*pfnBorder)(void* pContext, int64_t llPartStart),
                             void* pContext) {
    p->pfnBorder = pfnBorder;
    p->pBorderContext = pContext;
}

AccessUnitSink EditFilterSink(EditFilter* p) {
    return AccessUnitSink{&SinkVideoParameters, &SinkAudioParameters, &SinkUnit, p};
}

void EditFilterSplitAtNextGop(EditFilter* p) {
    p->bSplitAsked = true;
}

bool EditFilterContinue(EditFilter* p, const EditRangeTicks* pKeep, int nKeep) {
    EndInput(p, false);
    ++p->nInput;
    p->bOrigin = false;
    p->llOrigin = 0;
    p->nState = EDIT_CUT;
    p->bVideoSeen = false;
    p->bFirstGop = false;
    p->bAudioOnly = false;
    p->bAudioOrigin = false;
    p->llVideoLineEnd = INT64_MIN;
    p->llInputFirstRun = p->stats.llRuns;
    p->llAudioRun = p->stats.llRuns;
    return SetRanges(p, pKeep, nKeep);
}

int64_t EditFilterInputLength(const EditFilter* p) {
    if (p->bVideoSeen && !p->bAudioOnly) {
        return p->llVideoLineEnd - p->llOrigin;
    }
    return p->bAudioOrigin ? p->llAudioLineEnd - p->llAudioOrigin : 0;
}

void EditFilterFinish(EditFilter* p) {
    EndInput(p, true);
    p->nState = EDIT_DONE;
}

int EditFilterKeptRanges(const EditFilter* p, EditKeptRun* pRuns, int nMax) {
    const int64_t llFirst = p->stats.llRuns > EDIT_MAX_RUNS ? p->stats.llRuns - EDIT_MAX_RUNS : 0;
    int nOut = 0;
    for (int64_t n = llFirst; n < p->stats.llRuns && nOut < nMax; ++n) {
        pRuns[nOut++] = p->pRuns[n % EDIT_MAX_RUNS];
    }
    return static_cast<int>(p->stats.llRuns);
}

const EditKeptRun& EditFilterCurrentRun(const EditFilter* p) {
    return p->pRuns[(p->stats.llRuns - 1) % EDIT_MAX_RUNS];
}
