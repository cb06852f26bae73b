// The variants of the start-code search behind FindStartCode, so that each one the processor
// runs can be held against the plain scan.
#pragma once

#include <cstdint>

using StartCodeFinder = int (*)(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);

struct StartCodeFinderInfo {
    const char* pszName;
    StartCodeFinder pfnFind;
};

// The variants this processor can run, the plain one first; FindStartCode uses the last.
// Returns how many were stored (at most nMax).
int StartCodeFinders(StartCodeFinderInfo* pInfo, int nMax);
