// Where yvlconv puts an output when the command line does not name it.
#pragma once

#include <string>

// The input's file name with its extension replaced by pszExtension (".mvp" unless given; a
// name without one gets it appended), beside the input, or inside strDirectory when that is not
// empty. Only the last path component's extension counts; a name that only begins with a dot
// has none.
std::string DefaultOutputPath(const std::string& strInput, const std::string& strDirectory,
                              const char* pszExtension = ".mvp");

// The last path component: what follows the last separator.
std::string FileNameOf(const std::string& strPath);
// Where the last component's extension begins (at its dot), or npos: a name that only begins with
// a dot is hidden and has none.
size_t ExtensionStart(const std::string& strPath);

// True for the characters that end a folder in a path on this platform.
bool IsPathSeparator(char ch);
