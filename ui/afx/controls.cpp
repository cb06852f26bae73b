// The list view and progress bar messages, with their item structures filled here once.
#include "ui/afx/controls.h"

namespace {

// The control belongs to the user-interface thread; the worker's calls reach it as sent
// messages, which that thread handles while the caller waits.
bool IsAlive(HWND hWnd) {
    // A handle can be non-null after its window is gone, so both tests are needed.
    return hWnd != nullptr && ::IsWindow(hWnd);
}

}  // namespace

int CListCtrl::InsertColumn(int nCol, const char* pszHeading, int nFormat, int nWidth,
                            int nSubItem) {
    if (!IsAlive(m_hWnd)) {
        return -1;
    }
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_TEXT;
    column.fmt = nFormat;
    // The structure's pointer is not const because queries write through it; an insertion only
    // reads the text.
    column.pszText = const_cast<char*>(pszHeading);
    // The control reads a field only when its mask bit is set, so -1 leaves the bit clear and is
    // never sent as a width.
    if (nWidth != -1) {
        column.mask |= LVCF_WIDTH;
        column.cx = nWidth;
    }
    if (nSubItem != -1) {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = nSubItem;
    }
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(nCol),
                                        reinterpret_cast<LPARAM>(&column)));
}

int CListCtrl::InsertItem(int nItem, const char* pszText) {
    if (!IsAlive(m_hWnd)) {
        // The same value the control returns for a failed insertion, so callers need one test.
        return -1;
    }
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<char*>(pszText);
    return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, const char* pszText) {
    if (!IsAlive(m_hWnd)) {
        return FALSE;
    }
    // This message takes the row from wParam and reads just the sub-item and text, so neither mask
    // nor iItem is set.
    LVITEMA item = {};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<char*>(pszText);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::DeleteAllItems() {
    if (!IsAlive(m_hWnd)) {
        return FALSE;
    }
    return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS));
}

DWORD CListCtrl::GetExtendedStyle() const {
    if (!IsAlive(m_hWnd)) {
        return 0;
    }
    return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    if (!IsAlive(m_hWnd)) {
        return 0;
    }
    // With a mask of 0 the new value replaces the whole extended style; to add one bit, combine it
    // with GetExtendedStyle first.
    return static_cast<DWORD>(
        SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwNewStyle)));
}

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    if (IsAlive(m_hWnd)) {
        // The 32-bit message carries each limit in a parameter of its own, so limits above 65535
        // fit.
        SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), static_cast<LPARAM>(nUpper));
    }
}

int CProgressCtrl::SetPos(int nPos) {
    if (!IsAlive(m_hWnd)) {
        return 0;
    }
    // The result is the previous position, so 0 can also mean that there is no window.
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos)));
}
