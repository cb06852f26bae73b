// The application object and the framework's start: one global CWinApp per program, run by
// AfxWinMain from the program's entry point; and the framework's global helpers.
#pragma once

#include <windows.h>

#include "ui/afx/cstring.h"
#include "ui/afx/message_map.h"
#include "ui/afx/window.h"

constexpr UINT ID_HELP = 0xE146;  // the framework's help command

// What the command line asks for.
class CCommandLineInfo {
public:
    // The first argument after the program's name, quotes taken off, in the ANSI code page;
    // empty when there is none. Further arguments are not looked at.
    CString m_strFileName;
};

class CWinApp : public CCmdTarget {
public:
    // pszAppName null: the program file's name without its extension.
    explicit CWinApp(const char* pszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Overridables, in the order AfxWinMain runs them.
    virtual BOOL InitApplication();  // TRUE
    virtual BOOL InitInstance();     // TRUE: go on to Run; FALSE: end the program
    virtual int Run();               // the message loop until WM_QUIT, then ExitInstance
    virtual int ExitInstance();      // the exit code: WM_QUIT's, or 0 when no loop ran

    // The process's command line, split as the runtime splits it for main.
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    // Stand-ins for what older systems needed asked for; the result is TRUE.
    BOOL Enable3dControls();
    // The help command; the program supplies no help content.
    void OnHelp();

    HINSTANCE m_hInstance = nullptr;
    const char* m_lpCmdLine = "";
    int m_nCmdShow = SW_SHOWNORMAL;
    const char* m_pszAppName = nullptr;
    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPSTR, int);
    char m_szAppName[MAX_PATH] = {};
    int m_nExitCode = 0;
};

// Start-up: the framework's initialisation, InitApplication, InitInstance, then either Run or,
// after FALSE, ExitInstance; the value is the program's exit code.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module that holds the resource; the program has its resources in its own file.
HINSTANCE AfxFindResourceHandle(const char* pszName, const char* pszType);
// The main window when it exists and belongs to the calling thread: the owner of the modal
// boxes opened there. Null on any other thread, whose boxes stand alone.
HWND AfxGetOwnerWindow();
// A modal message box with the application's name as its caption.
int AfxMessageBox(const char* pszText, UINT nType = MB_OK, UINT nIdHelp = 0);
// The text of string resource nId, empty when there is none.
CString AfxLoadString(UINT nId);
// Dialogs could host ActiveX controls; none of the program's does, so nothing is needed.
void AfxEnableControlContainer();
