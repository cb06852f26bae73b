// The output's format by its name.
#include "engine/output_format.h"

#include <cstring>

OutputFormat OutputFormatOfPath(const char* pszPath) {
    const size_t nLength = std::strlen(pszPath);
    const size_t nExtension = sizeof PROGRAM_STREAM_EXTENSION - 1;
    if (nLength < nExtension) {
        return OUTPUT_PACKET_STREAM;
    }
    const char* pszTail = pszPath + nLength - nExtension;
    for (size_t n = 0; n < nExtension; ++n) {
        // ASCII letters only. The dot is never the second byte of a double-byte character, so
        // a match is the name's own ending.
        const char c = pszTail[n] >= 'A' && pszTail[n] <= 'Z' ? static_cast<char>(pszTail[n] + 32)
                                                              : pszTail[n];
        if (c != PROGRAM_STREAM_EXTENSION[n]) {
            return OUTPUT_PACKET_STREAM;
        }
    }
    return OUTPUT_PROGRAM_STREAM;
}
