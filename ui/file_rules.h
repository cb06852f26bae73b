// The text rules of Read and Save: what the folder text shows, which output name is proposed,
// and whether a chosen output name already ends in the output's extension. No platform calls.
#pragma once

#include "engine/output_format.h"
#include "ui/afx/cstring.h"

constexpr char OUTPUT_EXTENSION[] = ".mvp";  // the save dialog's first type

// The first nPathLen - nNameLen - 1 characters of strPath: the path without the file name and
// the separator before it (C:\rec\show.yvl gives C:\rec, C:\show.yvl gives C:). The lengths
// are those of the path and name as the file dialog returned them.
CString FolderText(const CString& strPath, int nPathLen, int nNameLen);

// The input path with every ".yvl" replaced by ".mvp": case-sensitive, left to right, without
// overlaps, in folder names too.
CString ProposeOutputPath(const CString& strInputPath);

// The save dialog's types, "TEXT|PATTERN|" each: the format table's rows that the window offers,
// in the table's order.
CString SaveDialogFilter();

// The extension of the save dialog's file type nFilterIndex, counted from 1 as the dialog counts:
// ".mpg" for the program stream's type, ".mvp" for the first type and for any index the dialog
// may report beside them.
const char* OutputExtensionOf(unsigned nFilterIndex);

// True when the name's last characters, as many as the extension has, lower-cased, are the
// extension.
bool HasOutputExtension(const CString& strName, const char* pszExtension = OUTPUT_EXTENSION);
