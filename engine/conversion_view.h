// The operations the conversion worker makes on whatever shows a run: the window's progress bar,
// percentage text, output row and message boxes, or yvlconv's progress line and messages.
#pragma once

class IConversionView {
public:
    virtual ~IConversionView() = default;

    // From the worker thread, each finished before the worker goes on.
    virtual void SetProgressRange(int nLower, int nUpper) = 0;
    virtual void SetProgressPos(int nPos) = 0;
    // pszText is what the window shows ("33.3% ", "100% "); dPercent the value behind it.
    virtual void SetPercentText(const char* pszText, double dPercent) = 0;
    // Row 0 of the output list; nothing happens when the list has no row.
    virtual void SetOutputCell(int nColumn, const char* pszText) = 0;
    // A modal message with an OK button; also from Start, on the user-interface thread.
    virtual void ShowMessage(const char* pszText) = 0;
};
