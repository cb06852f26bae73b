// The pipe between the worker and the remux, and the remux's thread.
#include "cli/remux_pipe.h"

#ifdef YVL_HAVE_REMUX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/console_messages.h"
#include "cli/container_remux.h"
#include "cli/system_reason.h"
#include "engine/messages.h"
#endif

namespace {

void ReplaceAll(std::string* pText, const std::string& strFrom, const std::string& strTo) {
    for (size_t n = pText->find(strFrom); !strFrom.empty() && n != std::string::npos;
         n = pText->find(strFrom, n + strTo.size())) {
        pText->replace(n, strFrom.size(), strTo);
    }
}

}  // namespace

bool CRemuxPipe::Start(const COutputFile& output, OutputFormat nFormat, bool (*pfnStop)(void*),
                       void* pContext, int* pfdWrite, std::string* pstrMessage) {
#ifdef YVL_HAVE_REMUX
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0) {
        *pstrMessage = WithReason(MSG_CREATE_FAILED, ErrnoReason(errno));
        return false;
    }
    // A file is opened again by its temporary name, so that the muxer can go back in it (the
    // Matroska header gets the duration and the index last); standard output and a special file
    // are written through the descriptor the console opened.
    m_strTarget = output.Kind() == OUTPUT_REPLACE ? "file:" + output.TemporaryPath()
                                                  : "pipe:" + std::to_string(output.Descriptor());
    m_bOk = false;
    m_strMessage.clear();
    m_llBytes = 0;
    m_nOutputErrno = 0;
    const int fdRead = afd[0];
    try {
        m_thread = std::thread([this, fdRead, nFormat, pfnStop, pContext]() {
            const RemuxResult result =
                RemuxProgramStream(fdRead, m_strTarget.c_str(), nFormat, pfnStop, pContext);
            m_bOk = result.bOk;
            m_strMessage = result.message;
            m_llBytes = result.llBytes;
            m_nOutputErrno = result.nOutputErrno;
        });
    } catch (const std::system_error&) {
        close(afd[0]);
        close(afd[1]);
        *pstrMessage = MSG_NO_WORKER;
        return false;
    }
    m_fdWrite = afd[1];
    *pfdWrite = afd[1];
    return true;
#else
    (void)output;
    (void)nFormat;
    (void)pfnStop;
    (void)pContext;
    (void)pfdWrite;
    (void)pstrMessage;
    return false;
#endif
}

void CRemuxPipe::Finish(FileIo* pIo) {
    if (m_fdWrite >= 0) {
        pIo->Close(m_fdWrite);
        m_fdWrite = -1;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string CRemuxPipe::FailureReason(const std::string& strShownOutput) const {
    std::string strReason = m_strMessage;
    ReplaceAll(&strReason, m_strTarget, strShownOutput);
    return strReason;
}
