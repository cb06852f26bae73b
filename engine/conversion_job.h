// The conversion job: the state that the main dialog's commands and the conversion worker share.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int JOB_TEXT_SIZE = 520;  // 519 characters and the terminating zero

class CConversionJob {
public:
    // Zero-terminated texts in the system's ANSI code page; empty means a zero first byte.
    char m_szInputPath[JOB_TEXT_SIZE];
    char m_szInputName[JOB_TEXT_SIZE];
    char m_szOutputPath[JOB_TEXT_SIZE];
    char m_szOutputName[JOB_TEXT_SIZE];
    int64_t m_llInputSize;   // full size of the recording, from Read's status query
    int64_t m_llOutputSize;  // full size of the output, from the worker's status query
    std::atomic<int> m_bStopRequested;
    int m_bConvertOk;  // the current run has not failed

    // Every field to zero: empty texts, sizes 0, both flags 0.
    void ResetJob();
};

// Fills a text field with the text, cut at 519 characters, and zeros behind it.
void CopyJobText(char (&szField)[JOB_TEXT_SIZE], const char* pszText);
