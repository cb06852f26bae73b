// Wrappers of the common controls the program uses: short forwarders to their messages, each
// sent only when the control's window exists.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include "ui/afx/window.h"

class CListCtrl : public CWnd {
public:
    // nWidth -1: the control's default width; nSubItem -1: no sub-item index.
    int InsertColumn(int nCol, const char* pszHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    // A row with the text of its first cell; -1 when it could not be added.
    int InsertItem(int nItem, const char* pszText);
    // False, and nothing changes, when the row does not exist.
    BOOL SetItemText(int nItem, int nSubItem, const char* pszText);
    BOOL DeleteAllItems();
    DWORD GetExtendedStyle() const;
    // Every bit is taken (mask 0); returns the previous style.
    DWORD SetExtendedStyle(DWORD dwNewStyle);
};

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int nLower, int nUpper);
    int SetPos(int nPos);
};
