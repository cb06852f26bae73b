// The free space of an output's folder.
#include "cli/output_space.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include "engine/messages.h"

namespace {

// Finds the room for an output and words it as one line. QueryOutputSpace needs the output already
// opened, since its kind, target and, outside Windows, its descriptor decide what is asked;
// FormatSpaceLine then works from the filled struct alone.
constexpr double BYTES_PER_GB = 1073741824.0;  // 2^30

}  // namespace

bool QueryOutputSpace(const COutputFile& output, OutputSpace* pSpace) {
    const bool bFile = output.Kind() == OUTPUT_REPLACE;
    pSpace->strFolder = bFile ? FolderOfPath(output.TargetPath()) : output.TargetPath();
    // Cleared before the system is asked, so a failed query leaves the folder with zeros, not old
    // counts.
    pSpace->ullTotal = 0;
    pSpace->ullFree = 0;
    if (!bFile) {
        return true;
    }
#ifdef _WIN32
    ULARGE_INTEGER ullAvailable;
    ULARGE_INTEGER ullTotal;
    // The folder itself, not its volume's root: the caller's share is what a quota leaves.
    if (!GetDiskFreeSpaceExA(pSpace->strFolder.c_str(), &ullAvailable, &ullTotal, nullptr)) {
        return false;
    }
    pSpace->ullTotal = ullTotal.QuadPart;
    pSpace->ullFree = ullAvailable.QuadPart;
#else
    struct statvfs vfs;
    if (fstatvfs(output.Descriptor(), &vfs) != 0) {
        return false;
    }
    // Block counts are in units of f_frsize; f_bsize stands in where that is 0. With 4096-byte
    // units, 262144 blocks make 1.0 GB.
    const uint64_t ullUnit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    pSpace->ullTotal = static_cast<uint64_t>(vfs.f_blocks) * ullUnit;
    pSpace->ullFree = static_cast<uint64_t>(vfs.f_bavail) * ullUnit;
#endif
    return true;
}

std::string FormatSpaceLine(const OutputSpace& space) {
    const double dTotalGB = static_cast<double>(space.ullTotal) / BYTES_PER_GB;
    const double dFreeGB = static_cast<double>(space.ullFree) / BYTES_PER_GB;
    // From the unrounded figures, so the printed three need not add up.
    const double dUsedGB = dTotalGB - dFreeGB;
    // This call only measures. The second may write one byte more than the string's size, as its
    // terminating null falls on the string's own.
    const int nSize = std::snprintf(nullptr, 0, TEXT_SPACE_FORMAT, space.strFolder.c_str(),
                                    dTotalGB, dFreeGB, dUsedGB);
    std::string strLine(nSize > 0 ? static_cast<size_t>(nSize) : 0, '\0');
    std::snprintf(&strLine[0], strLine.size() + 1, TEXT_SPACE_FORMAT, space.strFolder.c_str(),
                  dTotalGB, dFreeGB, dUsedGB);
    while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) {
        strLine.pop_back();
    }
    return strLine;
}
