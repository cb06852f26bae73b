// Painting through BeginPaint and EndPaint.
#include "ui/afx/paint_dc.h"

// Keeps the window's handle because the destructor's EndPaint needs the same window and the m_ps
// that BeginPaint fills here.
CPaintDC::CPaintDC(CWnd* pWnd) : m_ps(), m_hWnd(pWnd->GetSafeHwnd()) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    return ::DrawIcon(m_hDC, x, y, hIcon);
}
