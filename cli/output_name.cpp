// The default output path of yvlconv.
#include "cli/output_name.h"

namespace {

#ifdef _WIN32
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

std::string DefaultOutputPath(const std::string& strInput, const std::string& strDirectory,
                              const char* pszExtension) {
    const size_t nNameStart = FileNameStart(strInput);
    std::string strName = strInput.substr(nNameStart);
    const size_t nDot = strName.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (nDot != std::string::npos && nDot > 0) {
        strName.erase(nDot);
    }
    strName += pszExtension;

    if (strDirectory.empty()) {
        return strInput.substr(0, nNameStart) + strName;
    }
    if (IsPathSeparator(strDirectory.back())) {
        return strDirectory + strName;
    }
    return strDirectory + PREFERRED_SEPARATOR + strName;
}
