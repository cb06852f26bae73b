// A window wrapper: one HWND, not owned, with short forwarders to the calls the program makes,
// and the per-window half of message dispatch.
#pragma once

#include <windows.h>

#include "ui/afx/message_map.h"

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}

    // Attachment; the window itself is never destroyed by the wrapper.
    BOOL Attach(HWND hWnd);
    HWND Detach();
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Forwarders.
    void SetWindowText(const char* pszText);
    void GetClientRect(RECT* pRect) const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    // A wrapper of the child with that id; its handle is null when there is none.
    CWnd GetDlgItem(int nId) const;
    void SetDlgItemText(int nId, const char* pszText);
    LRESULT SendMessage(UINT nMessage, WPARAM wParam = 0, LPARAM lParam = 0) const;
    HMENU GetSystemMenu(BOOL bRevert) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;
    // Files dropped on the window then come as WM_DROPFILES.
    void DragAcceptFiles(BOOL bAccept = TRUE);

    // Dispatch of one message through the message map. False when no entry took it, or when
    // the handler asked for default processing.
    BOOL OnWndMsg(UINT nMessage, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    HWND m_hWnd = nullptr;

protected:
    // Inside a handler: leaves the message to the window's default processing.
    LRESULT Default();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Default handlers of the framework's names, for the maps that name them.
    void OnSysCommand(UINT nId, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDropFiles(HDROP hDropInfo);

private:
    struct CurrentMessage {
        bool bDefault;
    };
    CurrentMessage* m_pCurrentMessage = nullptr;  // innermost message being handled
};
