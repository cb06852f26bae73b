// The Win32 side of the platform seam.
#include "control/win32_platform.h"

#include <cstring>

#include <windows.h>

namespace {

// Opened for its identity only: no access asked, nothing shared refused, folders allowed.
HANDLE OpenForIdentity(const char* pszPath) {
    return CreateFileA(pszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool QueryIdentity(const char* pszPath, BY_HANDLE_FILE_INFORMATION* pInfo) {
    HANDLE h = OpenForIdentity(pszPath);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL bOk = GetFileInformationByHandle(h, pInfo);
    CloseHandle(h);
    return bOk != FALSE;
}

// Handles whatever is waiting; sent messages from other threads are delivered inside
// PeekMessage. A WM_QUIT is kept for the loop that owns it.
void PumpMessages(bool* pbQuit, WPARAM* pwQuitCode) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            *pbQuit = true;
            *pwQuitCode = msg.wParam;
            continue;
        }
        // Keys for a dialog (Esc, Tab, Enter) get the dialog manager's meaning, as in its own loop.
        HWND hRoot = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (hRoot != nullptr && IsDialogMessageA(hRoot, &msg)) {
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

CWin32Platform::~CWin32Platform() {
    AwaitWorker();
}

bool CWin32Platform::QueryFileSize(const char* pszPath, int64_t* pllSize) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &data)) {
        return false;
    }
    *pllSize =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool CWin32Platform::IsSameFile(const char* pszPathA, const char* pszPathB) {
    BY_HANDLE_FILE_INFORMATION infoA;
    BY_HANDLE_FILE_INFORMATION infoB;
    if (!QueryIdentity(pszPathA, &infoA) || !QueryIdentity(pszPathB, &infoB)) {
        return false;
    }
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
}

void CWin32Platform::RemoveFile(const char* pszPath) {
    DeleteFileA(pszPath);
}

bool CWin32Platform::QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize,
                                      uint64_t* pullTotal, uint64_t* pullFree) {
    if (nRootSize <= 0 || !GetVolumePathNameA(pszPath, pszRoot, static_cast<DWORD>(nRootSize))) {
        return false;
    }
    ULARGE_INTEGER ullAvailable;
    ULARGE_INTEGER ullTotal;
    ULARGE_INTEGER ullFree;
    if (!GetDiskFreeSpaceExA(pszRoot, &ullAvailable, &ullTotal, &ullFree)) {
        return false;
    }
    *pullTotal = ullTotal.QuadPart;
    *pullFree = ullFree.QuadPart;
    return true;
}

void CWin32Platform::DebugLine(const char* pszLine) {
    OutputDebugStringA(pszLine);
}

unsigned long __stdcall CWin32Platform::WorkerEntry(void* pSelf) {
    auto* pPlatform = static_cast<CWin32Platform*>(pSelf);
    return static_cast<unsigned long>(pPlatform->m_pfnProc(pPlatform->m_pArg));
}

bool CWin32Platform::StartWorker(int (*pfnProc)(void*), void* pArg) {
    if (m_hWorker != nullptr) {
        return false;  // the last worker was not awaited: its handle must not be lost
    }
    m_pfnProc = pfnProc;
    m_pArg = pArg;
    DWORD dwThreadId = 0;
    m_hWorker = CreateThread(nullptr, 0, &CWin32Platform::WorkerEntry, this, 0, &dwThreadId);
    return m_hWorker != nullptr;
}

void CWin32Platform::AwaitWorker() {
    // Reached again from the messages this wait dispatches: the outer wait finishes the job,
    // and the dialog only ends once control is back in its own loop.
    if (m_hWorker == nullptr || m_bAwaiting) {
        return;
    }
    m_bAwaiting = true;
    HANDLE hWorker = static_cast<HANDLE>(m_hWorker);
    bool bQuit = false;
    WPARAM wQuitCode = 0;
    for (;;) {
        // The worker's control updates are sent messages it waits on; a plain wait here would
        // never see them handled.
        const DWORD dwWait = MsgWaitForMultipleObjects(1, &hWorker, FALSE, INFINITE, QS_ALLINPUT);
        if (dwWait == WAIT_OBJECT_0) {
            break;
        }
        if (dwWait != WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(hWorker, INFINITE);
            break;
        }
        PumpMessages(&bQuit, &wQuitCode);
    }
    CloseHandle(hWorker);
    m_hWorker = nullptr;
    m_bAwaiting = false;
    if (bQuit) {
        PostQuitMessage(static_cast<int>(wQuitCode));
    }
}
