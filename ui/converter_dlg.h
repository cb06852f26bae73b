// The main dialog: the three bound controls, the fixed pixel layout, the About entry, Read and
// Save, the commands over the conversion job, and the worker's operations on the window.
#pragma once

#include "control/converter_commands.h"
#include "control/win32_platform.h"
#include "ui/afx/controls.h"
#include "ui/afx/cstring.h"
#include "ui/afx/dialog.h"

class CConverterDlg : public CDialog, public IConversionView {
public:
    explicit CConverterDlg(CWnd* pParent = nullptr);
    ~CConverterDlg() override;

    // A recording to take as the input once the window is up, as a drop takes one; empty for
    // none. Call it before DoModal.
    void OpenOnStart(const char* pszPath);

    // Exit: the stop request and the wait for a running worker, then the end of the dialog with
    // IDCANCEL.
    void OnCancel() override;
    // The OK command (Enter away from the buttons) ends the dialog too, so it also stops and
    // awaits a running worker first.
    void OnOK() override;

    // The worker's operations on the window, made from the worker thread. Each one is a message
    // sent to a window of the user-interface thread, and the worker waits until it is handled.
    void SetProgressRange(int nLower, int nUpper) override;
    void SetProgressPos(int nPos) override;
    void SetPercentText(const char* pszText, double dPercent) override;
    void SetOutputCell(int nColumn, const char* pszText) override;
    void ShowMessage(const char* pszText) override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void ApplyLayout();
    void InitTitleAndLists();

    // Message map handlers.
    void OnSysCommand(UINT nId, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDropFiles(HDROP hDropInfo);
    void OnRead();
    void OnSave();
    void OnStart();

    // The input is taken one way, whether it was chosen in Read's dialog, dropped on the window
    // or named on the command line: the job's fields, the status query, the folder text and
    // the input row. strPath is a full path and strName its last component.
    void TakeInputFile(const CString& strPath, const CString& strName);
    // A path from outside the dialog: made a full path first, then taken as Read takes one.
    void OpenInputFile(const char* pszPath);

    DECLARE_MESSAGE_MAP()

protected:
    CProgressCtrl m_progress;
    CListCtrl m_listOutput;
    CListCtrl m_listInput;
    HICON m_hIcon;  // a shared resource icon: never destroyed
    CString m_strStartInput;

private:
    // The platform is last, so it is destroyed first: its destructor awaits a worker still
    // running while the controls and the job that worker uses are all still there. The commands
    // only keep its address until then.
    CConverterCommands m_commands;
    CWin32Platform m_platform;
};
