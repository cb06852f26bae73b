// The outputs of a batch, by name and, where the system has them, by device and inode.
#include "cli/written_outputs.h"

#include "cli/file_status.h"
#include "cli/output_file.h"

// Names are compared first, as exact strings; the file's identity then catches other spellings and
// hard links.
bool CWrittenOutputs::Contains(const std::string& strOutput) const {
    if (strOutput == STDIO_PATH) {
        return false;
    }
    for (const std::string& s : m_paths) {
        if (s == strOutput) {
            return true;
        }
    }
#ifndef _WIN32
    FileStatus st;
    // An output that does not exist yet has no identity to match. Special files are matched by
    // name alone.
    if (StatPath(strOutput.c_str(), &st) == 0 && IsRegular(st)) {
        for (const auto& id : m_ids) {
            if (id.first == static_cast<uint64_t>(st.st_dev) &&
                id.second == static_cast<uint64_t>(st.st_ino)) {
                return true;
            }
        }
    }
#endif
    return false;
}

// Call this after the temporary file has been renamed: the rename gives the target a new inode,
// and an earlier query would record the replaced file's. If the query fails, the two names still
// match.
void CWrittenOutputs::Remember(const std::string& strNamed, const std::string& strTarget) {
    m_paths.push_back(strNamed);
    m_paths.push_back(strTarget);
#ifndef _WIN32
    FileStatus st;
    if (StatPath(strTarget.c_str(), &st) == 0) {
        m_ids.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    }
#endif
}
