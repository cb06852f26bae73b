// The text rules of Read and Save: what the folder text shows, which output name is proposed,
// and whether a chosen output name already ends in the output's extension. No platform calls.
#pragma once

#include "ui/afx/cstring.h"

constexpr char OUTPUT_EXTENSION[] = ".mvp";

// The first nPathLen - nNameLen - 1 characters of strPath: the path without the file name and
// the separator before it (C:\rec\show.yvl gives C:\rec, C:\show.yvl gives C:). The lengths
// are those of the path and name as the file dialog returned them.
CString FolderText(const CString& strPath, int nPathLen, int nNameLen);

// The input path with every ".yvl" replaced by ".mvp": case-sensitive, left to right, without
// overlaps, in folder names too.
CString ProposeOutputPath(const CString& strInputPath);

// True when the name's last four characters, lower-cased, are ".mvp".
bool HasOutputExtension(const CString& strName);
