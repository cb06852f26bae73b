// The application object and its one instance.
#include "ui/converter_app.h"

#include "ui/converter_dlg.h"

// clang-format off
BEGIN_MESSAGE_MAP(CConverterApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()
// clang-format on

CConverterApp::CConverterApp() : CWinApp(nullptr) {}

CConverterApp::~CConverterApp() = default;

BOOL CConverterApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();

    // A recording named on the command line, as Explorer passes one dropped on the program's
    // icon, is opened at start-up.
    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);

    CConverterDlg dlg;
    dlg.OpenOnStart(cmdInfo.m_strFileName);
    m_pMainWnd = &dlg;
    // Exit, Esc, closing the window, the OK command and a dialog that could not be created
    // all end the program alike.
    dlg.DoModal();
    // The dialog object ends with this scope; nothing may reach it as the main window after.
    m_pMainWnd = nullptr;
    return FALSE;
}

CConverterApp theApp;
