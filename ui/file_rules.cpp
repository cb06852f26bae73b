// The text rules of Read and Save.
#include "ui/file_rules.h"

#include <cstring>

CString FolderText(const CString& strPath, int nPathLen, int nNameLen) {
    // Lengths that do not describe a path and its name give no folder rather than a bad copy.
    const int nFolderLen = nPathLen - nNameLen - 1;
    if (nFolderLen <= 0) {
        return CString();
    }
    return strPath.Left(nFolderLen);
}

CString ProposeOutputPath(const CString& strInputPath) {
    CString strProposal = strInputPath;
    strProposal.Replace(".yvl", OUTPUT_EXTENSION);
    return strProposal;
}

CString SaveDialogFilter() {
    CString strFilter;
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (row.pszSaveFilter != nullptr) {
            strFilter += row.pszSaveFilter;
        }
    }
    return strFilter;
}

const char* OutputExtensionOf(unsigned nFilterIndex) {
    unsigned nType = 0;
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (row.pszSaveFilter != nullptr && ++nType == nFilterIndex) {
            return row.pszExtension;
        }
    }
    return OUTPUT_EXTENSION;
}

bool HasOutputExtension(const CString& strName, const char* pszExtension) {
    CString strLower = strName;
    strLower.MakeLower();
    return std::strcmp(strLower.Right(static_cast<int>(std::strlen(pszExtension))), pszExtension) ==
           0;
}
