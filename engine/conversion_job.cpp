// The conversion job's operations.
#include "engine/conversion_job.h"

#include <algorithm>
#include <cstring>

// Zeroes the job's shared state and fills its fixed-size text fields so that they stay terminated.
void CConversionJob::ResetJob() {
    std::memset(m_szInputPath, 0, sizeof m_szInputPath);
    std::memset(m_szInputName, 0, sizeof m_szInputName);
    std::memset(m_szOutputPath, 0, sizeof m_szOutputPath);
    std::memset(m_szOutputName, 0, sizeof m_szOutputName);
    m_llInputSize = 0;
    m_llOutputSize = 0;
    m_bStopRequested.store(0);
    m_bConvertOk = 0;
}

void CopyJobText(char (&szField)[JOB_TEXT_SIZE], const char* pszText) {
    std::memset(szField, 0, sizeof szField);
    // A 600-character text copies 519 bytes, so the last zero set above still ends it; pszText
    // must not point into szField, which is already cleared.
    std::memcpy(szField, pszText, std::min(std::strlen(pszText), sizeof szField - 1));
}
