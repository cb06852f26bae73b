// The room where one output is made: the folder of a file that is replaced, with the space this
// user may write as its free space (not the blocks kept for the superuser, nor beyond a quota).
#pragma once

#include <cstdint>
#include <string>

#include "cli/output_file.h"

struct OutputSpace {
    std::string strFolder;  // the output's folder; for standard output and special files, the path
    uint64_t ullTotal;
    uint64_t ullFree;
};

// For standard output and special files no space is asked for: total and free are 0. False
// when the system cannot tell.
bool QueryOutputSpace(const COutputFile& output, OutputSpace* pSpace);
// "[FOLDER] Total 1.0 GB, Free 0.5 GB, Used 0.5 GB", without a line end.
std::string FormatSpaceLine(const OutputSpace& space);
