// The PES recovery's differential check: a byte string drives a generator of each kind's packet
// sequence (bounded packets of both header forms whose payloads may hold false start codes, start
// codes put where they straddle blocks, junk, refused headers, unbounded video), laid into 8 KiB
// blocks of both kinds in a random order as the recorder writes them. The real extractors hand
// their packets to the recovery; the model knows every packet and which bytes the extractors
// handed over, so every packet handed over whole must come out byte for byte, in order, and
// nothing else; the byte counts must balance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the recovery agrees with the model, else what differed.
std::string CheckPesRecovery(const uint8_t* pData, size_t nSize);
