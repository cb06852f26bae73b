// The application object's defaults and the framework's start.
#include "ui/afx/app.h"

#include <mbctype.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Runs a program around one application object. The CWinApp constructor registers itself in
// g_pApp, which is null from constant initialisation, so a global object in another source file
// can register before WinMain. AfxWinMain then has AfxWinInit fill in that object's fields, calls
// its overridables and returns the exit code. The helpers further down read the same pointer and
// have fallbacks for when no object or main window exists.
CWinApp* g_pApp = nullptr;  // the one application object

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* pszAppName) {
    g_pApp = this;
    if (pszAppName != nullptr) {
        // Copied, so the caller's string need not outlive the call; names over 259 bytes are cut.
        std::snprintf(m_szAppName, sizeof m_szAppName, "%s", pszAppName);
        m_pszAppName = m_szAppName;
    }
}

CWinApp::~CWinApp() {
    // An object that is no longer the registered one must not clear the pointer of its successor.
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 on an error; comparing with 0 ends the loop for
    // both.
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    if (msg.message == WM_QUIT) {
        m_nExitCode = static_cast<int>(msg.wParam);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return m_nExitCode;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    // The wide command line, so that no code page stands between a quoted path and its parts.
    int nArgs = 0;
    LPWSTR* ppszArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nArgs);
    if (ppszArgs == nullptr) {
        return;
    }
    // Argument 0 is the program itself. Without a second one m_strFileName keeps its value.
    if (nArgs >= 2) {
        // The length -1 makes the count include the terminator, so the buffer needs no extra byte.
        // Zero means the conversion failed.
        const int nBytes =
            ::WideCharToMultiByte(CP_ACP, 0, ppszArgs[1], -1, nullptr, 0, nullptr, nullptr);
        if (nBytes > 0) {
            std::vector<char> szArg(static_cast<size_t>(nBytes));
            ::WideCharToMultiByte(CP_ACP, 0, ppszArgs[1], -1, szArg.data(), nBytes, nullptr,
                                  nullptr);
            rCmdInfo.m_strFileName = szArg.data();
        }
    }
    ::LocalFree(ppszArgs);
}

BOOL CWinApp::Enable3dControls() {
    return TRUE;
}

void CWinApp::OnHelp() {}

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    // The runtime's multibyte string functions follow the system's ANSI code page, as the
    // dialogs' texts do.
    _setmbcp(_MB_CP_ANSI);

    // The list views and the progress bar of the dialog templates.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    if (!::InitCommonControlsEx(&icc)) {
        ::InitCommonControls();
    }

    CWinApp* pApp = g_pApp;
    if (pApp == nullptr) {
        return TRUE;
    }
    pApp->m_hInstance = hInstance;
    // Only the pointer is kept, so the text must outlive its use through the application object.
    pApp->m_lpCmdLine = lpCmdLine != nullptr ? lpCmdLine : "";
    pApp->m_nCmdShow = nCmdShow;
    if (pApp->m_pszAppName == nullptr) {
        char szModule[MAX_PATH] = {};
        ::GetModuleFileNameA(hInstance, szModule, sizeof szModule - 1);
        const char* pszName = szModule;
        // CharNextA steps over whole characters, so the second byte of a double-byte character
        // that equals a backslash is not taken for a separator.
        for (const char* p = szModule; *p != '\0'; p = ::CharNextA(p)) {
            if (*p == '\\' || *p == '/' || *p == ':') {
                pszName = p + 1;
            }
        }
        std::snprintf(pApp->m_szAppName, sizeof pApp->m_szAppName, "%s", pszName);
        // Only the last dot counts: my.app.exe becomes my.app.
        char* pszDot = std::strrchr(pApp->m_szAppName, '.');
        if (pszDot != nullptr) {
            *pszDot = '\0';
        }
        pApp->m_pszAppName = pApp->m_szAppName;
    }
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow)) {
        return -1;
    }
    if (!pApp->InitApplication()) {
        return -1;
    }
    // FALSE skips the message loop but still runs ExitInstance, so an override can clean up on
    // both paths.
    if (!pApp->InitInstance()) {
        return pApp->ExitInstance();
    }
    return pApp->Run();
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

CWnd* AfxGetMainWnd() {
    return g_pApp != nullptr ? g_pApp->m_pMainWnd : nullptr;
}

// Before AfxWinInit has stored a handle, the module of the process's own executable is used.
HINSTANCE AfxGetInstanceHandle() {
    if (g_pApp != nullptr && g_pApp->m_hInstance != nullptr) {
        return g_pApp->m_hInstance;
    }
    return ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxFindResourceHandle(const char*, const char*) {
    return AfxGetInstanceHandle();
}

HWND AfxGetOwnerWindow() {
    CWnd* pMain = AfxGetMainWnd();
    HWND hMain = pMain != nullptr ? pMain->GetSafeHwnd() : nullptr;
    // The handle may outlive its window, hence IsWindow before the thread is compared.
    if (hMain == nullptr || !::IsWindow(hMain) ||
        ::GetWindowThreadProcessId(hMain, nullptr) != ::GetCurrentThreadId()) {
        return nullptr;
    }
    return hMain;
}

int AfxMessageBox(const char* pszText, UINT nType, UINT) {
    // An empty caption rather than null, for which MessageBoxA would show its own default title.
    const char* pszCaption =
        g_pApp != nullptr && g_pApp->m_pszAppName != nullptr ? g_pApp->m_pszAppName : "";
    return ::MessageBoxA(AfxGetOwnerWindow(), pszText, pszCaption, nType);
}

CString AfxLoadString(UINT nId) {
    char szText[256] = {};
    // String resources are stored in blocks of 16 numbered from 1: id 100 lies in block 100 / 16 +
    // 1 = 7.
    HINSTANCE hInstance = AfxFindResourceHandle(MAKEINTRESOURCEA((nId >> 4) + 1), RT_STRING);
    if (::LoadStringA(hInstance, nId, szText, sizeof szText) <= 0) {
        return CString();
    }
    return CString(szText);
}

void AfxEnableControlContainer() {}
