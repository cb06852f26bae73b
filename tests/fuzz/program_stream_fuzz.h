// The program stream writer's fuzz check: a byte string becomes a series of packets as the
// extractors would deliver them (valid, MPEG-1, unbounded, split by a false start code, cut,
// with junk after them, with a header of the input's own bytes), the writer turns them into a
// program stream, and the output must parse strictly and carry exactly the payload a plain model
// of the packets expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the output is right, else what was wrong.
std::string CheckProgramStreamWriter(const uint8_t* pData, size_t nSize);
