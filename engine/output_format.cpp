// The table of output formats and its look-ups.
#include "engine/output_format.h"

#include <cstring>

#ifdef YVL_BUILD_LIBRARY_CONTAINERS
// Keeps one constant row per output format and answers look-ups by scanning it in order. Names
// must match whole and extensions must end the path, both through the same ASCII case folding. The
// pointers and references returned point into the table itself, so they stay valid and nothing is
// freed.
constexpr bool CONTAINERS_BUILT_IN = true;
#else
constexpr bool CONTAINERS_BUILT_IN = false;
#endif

// Rows must stand in enum order, since OutputFormatRow indexes by the enum value.
const OutputFormatInfo OUTPUT_FORMATS[OUTPUT_FORMAT_COUNT] = {
    {OUTPUT_PACKET_STREAM, "mvp", ".mvp",
     "the PES packets as the recording holds them, one after the other", "mvp File (*.mvp)|*.mvp|",
     WRITER_PACKET_STREAM, nullptr, true},
    {OUTPUT_PROGRAM_STREAM, "mpg", ".mpg",
     "an MPEG-2 program stream, which players and editors open as it is",
     "MPEG program stream (*.mpg)|*.mpg|", WRITER_PROGRAM_STREAM, nullptr, true},
    {OUTPUT_TRANSPORT_STREAM, "ts", ".ts", "an MPEG transport stream",
     "MPEG transport stream (*.ts)|*.ts|", WRITER_TRANSPORT_STREAM, nullptr, true},
    {OUTPUT_MATROSKA, "mkv", ".mkv", "a Matroska file", nullptr, WRITER_LIBRARY, "matroska",
     CONTAINERS_BUILT_IN},
    {OUTPUT_MP4, "mp4", ".mp4", "an MP4 file", nullptr, WRITER_LIBRARY, "mp4", CONTAINERS_BUILT_IN},
};

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char* pszA, const char* pszB) {
    for (; *pszA != '\0' && *pszB != '\0'; ++pszA, ++pszB) {
        if (LowerAscii(*pszA) != LowerAscii(*pszB)) {
            return false;
        }
    }
    // At least one string has ended here, so this holds only when both have: "mp" against "mp4"
    // compares the terminator with '4' and fails.
    return *pszA == *pszB;
}

// The dot is never the second byte of a double-byte character, so a match is the name's own
// ending.
bool EndsWithIgnoringCase(const char* pszPath, const char* pszTail) {
    const size_t nLength = std::strlen(pszPath);
    const size_t nTail = std::strlen(pszTail);
    // The length test comes first because the unsigned offset would wrap for a path shorter than
    // the tail. "/rec/OUT.MKV" compares from 12 - 4 = 8.
    return nLength >= nTail && EqualsIgnoringCase(pszPath + nLength - nTail, pszTail);
}

}  // namespace

const OutputFormatInfo& OutputFormatRow(OutputFormat nFormat) {
    // No range check: OUTPUT_FORMAT_COUNT would read past the table.
    return OUTPUT_FORMATS[nFormat];
}

// A row is returned even when its bBuiltIn is false.
const OutputFormatInfo* OutputFormatByName(const char* pszName) {
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (EqualsIgnoringCase(pszName, row.pszName)) {
            return &row;
        }
    }
    return nullptr;
}

const OutputFormatInfo* OutputFormatByPath(const char* pszPath) {
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (EndsWithIgnoringCase(pszPath, row.pszExtension)) {
            return &row;
        }
    }
    return nullptr;
}

OutputFormat OutputFormatOfPath(const char* pszPath) {
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        // Rows without a Save filter are passed over, so "a.mkv" gives the packet stream here,
        // while OutputFormatByPath finds the Matroska row.
        if (row.pszSaveFilter != nullptr && EndsWithIgnoringCase(pszPath, row.pszExtension)) {
            return row.nFormat;
        }
    }
    return OUTPUT_PACKET_STREAM;
}
