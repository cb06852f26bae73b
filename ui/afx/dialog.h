// Modal dialogs from templates in the program's resources, and dialog data exchange.
#pragma once

#include <windows.h>

#include "ui/afx/window.h"

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;  // FALSE while the dialog is being initialised
    CDialog* m_pDlgWnd;
};

// Binds a member wrapper to the dialog's control with that id, once.
void DDX_Control(CDataExchange* pDX, int nIdc, CWnd& rControl);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIdTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog, runs its modal loop, and returns what EndDialog was given, or -1
    // when the dialog could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    // Overridables.
    virtual BOOL OnInitDialog();  // data exchange; TRUE puts the focus on the first tab stop
    virtual void OnOK();          // ends with IDOK
    virtual void OnCancel();      // ends with IDCANCEL

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    UINT m_nIdTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT nMessage, WPARAM wParam, LPARAM lParam);
};
