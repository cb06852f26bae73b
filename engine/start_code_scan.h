// The start-code search the packet extractor runs over each block: what a start code is,
// FindStartCode, and the table of the search's variants, so that each one the processor runs can
// be held against the plain scan.
//
// A start code lies at offset k (0..8188) of a block when bytes k..k+3 are 00 00 01 xx with
// (xx & 0xE0) equal to the kind's prefix: 0xE0 video (ids E0-FF), 0xC0 audio (ids C0-DF).
#pragma once

#include <cstdint>

#include "engine/block_walk.h"

constexpr uint8_t ID_PREFIX_MASK = 0xE0;
constexpr uint8_t VIDEO_ID_PREFIX = 0xE0;
constexpr uint8_t AUDIO_ID_PREFIX = 0xC0;
constexpr int LAST_START_CODE_OFFSET = BLOCK_SIZE - 4;  // all four bytes inside the block

// The first offset k >= nFrom, k <= LAST_START_CODE_OFFSET, holding a start code of the
// prefix, or -1. nFrom runs from 0 to LAST_START_CODE_OFFSET + 1. Finds exactly what an
// offset-by-offset scan finds.
int FindStartCode(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);

using StartCodeFinder = int (*)(const uint8_t* pbyBlock, int nFrom, uint8_t byIdPrefix);

struct StartCodeFinderInfo {
    const char* pszName;
    StartCodeFinder pfnFind;
};

constexpr int START_CODE_FINDERS_MAX = 3;  // plain, SSE2, AVX2

// The variants this processor can run, the plain one first; FindStartCode uses the last.
// Returns how many were stored (at most nMax).
int StartCodeFinders(StartCodeFinderInfo* pInfo, int nMax);
