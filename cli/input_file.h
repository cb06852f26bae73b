// How yvlconv opens a recording, for a conversion and for --info alike.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_io.h"

constexpr int STDIN_FD = 0;  // what "-" reads

// Opens strInput for reading through pIo, or takes standard input for "-" (binary on Windows).
// *pllSize gets a file's size, -1 for the stream. Anything but a regular file is refused, before
// it is opened (opening a FIFO to look would wait for its writer) and again once it is open.
// False with *pstrMessage set.
bool OpenInputFile(FileIo* pIo, const std::string& strInput, int* pfd, int64_t* pllSize,
                   std::string* pstrMessage);
