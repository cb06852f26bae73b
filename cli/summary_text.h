// The recording summary of --info as text and as JSON.
#pragma once

#include <string>

#include "engine/recording_summary.h"

// Readable lines, each ending in a newline; the name (shown safely) heads them.
std::string FormatSummaryText(const RecordingSummary* pSummary, const std::string& strName);
// One JSON object on one line, its line end included: the name is its "file" (see
// JsonNameFields), and "error" is pszError, or null for a recording that was summed up.
std::string FormatSummaryJson(const RecordingSummary* pSummary, const std::string& strName,
                              const char* pszError);
// The object of an input that could not be summed up: its "file" and its "error" only.
std::string FormatSummaryFailureJson(const std::string& strName, const std::string& strError);
