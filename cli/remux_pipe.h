// The .ts and .mkv outputs of one conversion: the worker writes the program stream into a pipe
// whose other end a thread reads, remuxing it into the output (container_remux.h). Only the
// native build has the remux; elsewhere Start fails without a message.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "cli/cli_options.h"
#include "cli/output_file.h"
#include "engine/file_io.h"

class CRemuxPipe {
public:
    CRemuxPipe() = default;
    CRemuxPipe(const CRemuxPipe&) = delete;
    CRemuxPipe& operator=(const CRemuxPipe&) = delete;

    // A new pipe and the thread that remuxes what arrives in it into output, as nFormat (ts or
    // mkv); *pfdWrite gets the pipe's write end, the worker's output. pfnStop is asked while the
    // remux waits or works. False with *pstrMessage set.
    bool Start(const COutputFile& output, OutputFormat nFormat, bool (*pfnStop)(void* pContext),
               void* pContext, int* pfdWrite, std::string* pstrMessage);
    // Once the worker has ended: the write end closed through pIo, which ends the stream and lets
    // the remux finish the output, and the thread awaited. Nothing when none was started.
    void Finish(FileIo* pIo);

    // After Finish.
    bool Succeeded() const { return m_bOk; }
    // What failed and libavformat's reason, the output named strShownOutput rather than as
    // libavformat opened it.
    std::string FailureReason(const std::string& strShownOutput) const;
    int64_t OutputBytes() const { return m_llBytes; }
    // The errno of the output's failed write, 0 for none or another failure.
    int OutputErrno() const { return m_nOutputErrno; }

private:
    int m_fdWrite = -1;
    std::string m_strTarget;  // as libavformat opens it
    std::thread m_thread;
    // What the remux came to, written by its thread.
    bool m_bOk = false;
    std::string m_strMessage;
    int64_t m_llBytes = 0;
    int m_nOutputErrno = 0;
};
