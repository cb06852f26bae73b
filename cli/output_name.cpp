// The default output path of yvlconv.
#include "cli/output_name.h"

namespace {

#ifdef _WIN32
// Works on paths as plain text, without asking the file system: the last separator splits folder
// from name, the name's last dot splits off the extension, and DefaultOutputPath joins the parts
// anew.
constexpr char PREFERRED_SEPARATOR[] = "\\";
#else
constexpr char PREFERRED_SEPARATOR[] = "/";
#endif

// Offset of the last component's first character.
size_t FileNameStart(const std::string& strPath) {
    for (size_t i = strPath.size(); i > 0; --i) {
        if (IsPathSeparator(strPath[i - 1])) {
            return i;
        }
    }
    return 0;
}

}  // namespace

bool IsPathSeparator(char ch) {
#ifdef _WIN32
    // "C:show.yvl" names a file in the current folder of drive C.
    return ch == '\\' || ch == '/' || ch == ':';
#else
    return ch == '/';
#endif
}

std::string FileNameOf(const std::string& strPath) {
    return strPath.substr(FileNameStart(strPath));
}

size_t ExtensionStart(const std::string& strPath) {
    const size_t nDot = strPath.rfind('.');
    // A dot in a folder's name lies before the name's start and a leading dot right on it, so
    // "a.b/c" and "d/.x" give npos; "x.tar.gz" gives 5, the dot of ".gz".
    return nDot != std::string::npos && nDot > FileNameStart(strPath) ? nDot : std::string::npos;
}

std::string DefaultOutputPath(const std::string& strInput, const std::string& strDirectory,
                              const char* pszExtension) {
    const size_t nNameStart = FileNameStart(strInput);
    const size_t nDot = ExtensionStart(strInput);
    std::string strName = strInput.substr(
        nNameStart, nDot == std::string::npos ? std::string::npos : nDot - nNameStart);
    strName += pszExtension;

    if (strDirectory.empty()) {
        return strInput.substr(0, nNameStart) + strName;
    }
    // On Windows "D:" passes too: a backslash added there would turn the drive's current folder
    // into its root.
    if (IsPathSeparator(strDirectory.back())) {
        return strDirectory + strName;
    }
    return strDirectory + PREFERRED_SEPARATOR + strName;
}
