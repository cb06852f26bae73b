// yvlconv --info: what each recording holds, read through and summed up; nothing is written.
#pragma once

#include <atomic>

#include "cli/cli_options.h"
#include "engine/file_io.h"

// The summary of every input in turn on stdout, as text or (--json) one JSON object a line, also
// for an input that failed (with its "error"); the messages on stderr. pIo opens and reads the
// inputs; a stop request (*pStop nonzero: the signal's number) ends the batch. The exit status.
int RunInfoBatch(const CliOptions& options, FileIo* pIo, std::atomic<int>* pStop);
