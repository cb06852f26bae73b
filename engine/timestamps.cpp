// The one time line: 33-bit timestamps unwrapped per stream, gaps kept, restarts followed on.
#include "engine/timestamps.h"

#include <cstring>

namespace {

// The step from one raw 33-bit timestamp to the next, the shorter way round the wrap.
int64_t WrapStep(int64_t llFrom, int64_t llTo) {
    int64_t llStep = llTo - llFrom;
    if (llStep > TIMESTAMP_WRAP / 2) {
        llStep -= TIMESTAMP_WRAP;
    } else if (llStep < -TIMESTAMP_WRAP / 2) {
        llStep += TIMESTAMP_WRAP;
    }
    return llStep;
}

}  // namespace

void TimeLineInit(TimeLine* pLine) {
    std::memset(pLine, 0, sizeof(*pLine));
    pLine->llMaxOut = TIMESTAMP_NONE;
    pLine->llLatestEnd = TIMESTAMP_NONE;
}

int64_t TimeLinePut(TimeLine* pLine, StreamKind nKind, int64_t llRaw33) {
    const int64_t llRaw = TimestampField(llRaw33);
    TimeLineStream* pS = &pLine->aStreams[nKind];
    int64_t llOut;
    if (!pLine->bStarted) {
        // The first take keeps the recording's own times.
        pLine->bStarted = true;
        pLine->nTake = 1;
        pS->nTake = 1;
        llOut = llRaw;
    } else {
        const int64_t llOwnStep = pS->bStarted ? WrapStep(pS->llLastRaw, llRaw) : 0;
        const int64_t llTakeStep = WrapStep(pLine->llTakeRaw, llRaw);
        if (pS->bStarted && llOwnStep >= -TIME_BACK_LIMIT && llOwnStep <= TIME_GAP_LIMIT) {
            // Within the stream's own take (an older one too: what is left of it).
            llOut = pS->llLastOut + llOwnStep;
            if (llOwnStep > 0 && llRaw < pS->llLastRaw) {
                ++pS->llWraps;
            } else if (llOwnStep < 0 && llRaw > pS->llLastRaw) {
                --pS->llWraps;
            }
        } else if ((!pS->bStarted || pS->nTake < pLine->nTake) && llTakeStep >= -TIME_JOIN_LIMIT &&
                   llTakeStep <= TIME_GAP_LIMIT) {
            // The other stream began this take (or the line): join it with the same offset.
            llOut = pLine->llTakeOut + llTakeStep;
            pS->nTake = pLine->nTake;
        } else {
            // A restart: the new take follows one frame after the latest end; a unit put last
            // may end up to a frame past its timestamp.
            int64_t llEnd = pLine->llMaxOut + TIME_FOLLOW_ON;
            if (pLine->llLatestEnd != TIMESTAMP_NONE && pLine->llLatestEnd > llEnd) {
                llEnd = pLine->llLatestEnd;
            }
            llOut = llEnd + TIME_FOLLOW_ON;
            pS->nTake = ++pLine->nTake;
            ++pLine->llRestarts;
        }
    }
    pS->bStarted = true;
    pS->llLastRaw = llRaw;
    pS->llLastOut = llOut;
    if (pS->nTake == pLine->nTake) {
        pLine->llTakeRaw = llRaw;
        pLine->llTakeOut = llOut;
    }
    pLine->llLastOut = llOut;
    if (pLine->llMaxOut == TIMESTAMP_NONE || llOut > pLine->llMaxOut) {
        pLine->llMaxOut = llOut;
    }
    if (pS->llWraps > pLine->llWraps) {
        pLine->llWraps = pS->llWraps;  // only this stream's count changed
    }
    return llOut;
}

void TimeLineNoteEnd(TimeLine* pLine, int64_t llEnd) {
    if (pLine->llLatestEnd == TIMESTAMP_NONE || llEnd > pLine->llLatestEnd) {
        pLine->llLatestEnd = llEnd;
    }
}
