// The outside view of YVL_Converter.exe; see window_driver.h.
#include "tests/wine/window_driver.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/block_walk.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"

namespace {

// Long enough for a loaded machine, short enough that a hung program fails the test in time.
constexpr UINT SEND_TIMEOUT_MS = 10000;
constexpr DWORD DBWIN_BUFFER_SIZE = 4096;  // a DWORD process id, then the zero-ended text
constexpr int FILE_NAME_COMBO = 0x47c;     // cmb13 of the explorer-style file dialog
constexpr int FILE_NAME_EDIT = 0x480;      // edt1 of the old-style one
constexpr int FILE_TYPE_COMBO = 0x470;     // cmb1
constexpr int READ_ONLY_BOX = 0x410;       // chx1
constexpr size_t BLOCK_BYTES = BLOCK_SIZE;

// An unset variable and an empty one look the same to the callers. The null test is needed because
// a std::string cannot be built from a null pointer.
std::string Env(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz != nullptr ? psz : "";
}

// Sends to a window of the program without the risk of waiting on it for ever. A timeout and a
// genuine answer of 0 both come back as 0, so callers can't tell them apart.
LRESULT SendWithTimeout(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutA(hwnd, uMsg, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                             &dwResult)) {
        return 0;
    }
    return static_cast<LRESULT>(dwResult);
}

// A combo box's item. The file dialog's boxes keep wide text, and the ANSI request made from
// another process would get the wide bytes unconverted, twice as many as asked for.
std::string ComboText(HWND hCombo, int nItem) {
    // Asks for the length first and sizes the buffer from it. No item, no answer, or a length
    // above 1024 characters gives an empty string.
    DWORD_PTR dwLength = 0;
    if (!SendMessageTimeoutW(hCombo, CB_GETLBTEXTLEN, static_cast<WPARAM>(nItem), 0,
                             SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &dwLength) ||
        dwLength == static_cast<DWORD_PTR>(CB_ERR) || dwLength > 1024) {
        return "";
    }
    std::vector<wchar_t> szText(dwLength + 1, L'\0');
    DWORD_PTR dwCopied = 0;
    SendMessageTimeoutW(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(nItem),
                        reinterpret_cast<LPARAM>(szText.data()), SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                        &dwCopied);
    // The extra element keeps the text zero-ended whatever the dialog wrote, which the conversion
    // relies on, since -1 tells it to look for the end itself.
    szText.back() = L'\0';
    char szAnsi[4096] = {};
    WideCharToMultiByte(CP_ACP, 0, szText.data(), -1, szAnsi, sizeof szAnsi - 1, nullptr, nullptr);
    return szAnsi;
}

// Either form of the file dialog will do: the name sits in a combo box in one and in a plain edit
// control in the other.
bool IsFileDialog(HWND hwnd) {
    return GetDlgItem(hwnd, FILE_NAME_COMBO) != nullptr ||
           GetDlgItem(hwnd, FILE_NAME_EDIT) != nullptr;
}

// The edit control that holds the typed file name.
HWND FileNameEdit(HWND hDialog) {
    // The explorer-style control may be a ComboBoxEx32, which wraps a ComboBox, which wraps the
    // Edit, so the search goes down level by level and falls back to an Edit directly inside. A
    // plain combo box is searched once, and the control itself is returned if it has no Edit.
    HWND h = GetDlgItem(hDialog, FILE_NAME_COMBO);
    if (h == nullptr) {
        return GetDlgItem(hDialog, FILE_NAME_EDIT);
    }
    if (ClassOf(h) == "ComboBoxEx32") {
        HWND hCombo = FindWindowExA(h, nullptr, "ComboBox", nullptr);
        HWND hEdit = hCombo != nullptr ? FindWindowExA(hCombo, nullptr, "Edit", nullptr) : nullptr;
        return hEdit != nullptr ? hEdit : FindWindowExA(h, nullptr, "Edit", nullptr);
    }
    HWND hEdit = FindWindowExA(h, nullptr, "Edit", nullptr);
    return hEdit != nullptr ? hEdit : h;
}

// A message box: statics and buttons only, an OK button, and not the About box.
bool IsMessageBox(HWND hwnd) {
    // A file dialog has an OK button too, and the About box is made of statics and buttons like a
    // message box, so both are ruled out by name before the children are looked at.
    if (IsFileDialog(hwnd) || GetDlgItem(hwnd, IDOK) == nullptr ||
        WindowText(hwnd) == "About YVL_Converter") {
        return false;
    }
    for (HWND hChild : ChildrenOf(hwnd)) {
        const std::string cls = ClassOf(hChild);
        if (cls != "Static" && cls != "Button") {
            return false;
        }
    }
    return true;
}

// The text of the box; anything beyond one OK button and no icon is named after it, so that a
// comparison with the bare text fails and says why.
std::string MessageBoxText(HWND hwnd) {
    std::string text;
    std::string extra;
    for (HWND hChild : ChildrenOf(hwnd)) {
        // Hidden children are not part of what the user sees, so they add neither text nor a
        // complaint.
        if (!IsWindowVisible(hChild)) {
            continue;
        }
        const std::string cls = ClassOf(hChild);
        const LONG lStyle = GetWindowLongA(hChild, GWL_STYLE);
        if (cls == "Static" && (lStyle & SS_TYPEMASK) == SS_ICON) {
            // An icon static counts only when it holds an icon. A box with an extra Cancel button,
            // for example, reads as "Invalid file! <button Cancel>".
            if (SendWithTimeout(hChild, STM_GETICON, 0, 0) != 0) {
                extra += " <an icon>";
            }
        } else if (cls == "Static") {
            text += WindowText(hChild);
        } else if (GetDlgCtrlID(hChild) != IDOK) {
            extra += " <button " + WindowText(hChild) + ">";
        }
    }
    return text + extra;
}

}  // namespace

// ---- Where things are ----------------------------------------------------------------------

std::string WindowsPath(const std::string& unixPath) {
    // Wine shows the Unix root as drive Z:, so /tmp/a.exe becomes Z:\tmp\a.exe.
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string ProgramPath() {
    return WindowsPath(Env("YVL_EXE"));
}

std::string YvlconvPath() {
    const std::string path = Env("YVL_YVLCONV");
    // An unset variable must stay empty: WindowsPath would turn it into "Z:", and the tests that
    // leave out their yvlconv part when the path is empty would try to run that.
    return path.empty() ? path : WindowsPath(path);
}

std::string WorkPath(const std::string& relative) {
    return "Y:\\" + relative;
}

DWORD ExpectedLcid() {
    return static_cast<DWORD>(std::strtoul(Env("YVL_LCID").c_str(), nullptr, 10));
}

// Tests the condition before the clock, so it is evaluated at least once even with a limit of 0.
// It is polled about every 10 ms, and a slow predicate can carry the wait past the limit.
bool WaitUntil(const std::function<bool()>& pred, DWORD dwMilliseconds) {
    const ULONGLONG ullEnd = GetTickCount64() + dwMilliseconds;
    for (;;) {
        if (pred()) {
            return true;
        }
        if (GetTickCount64() >= ullEnd) {
            return false;
        }
        Sleep(10);
    }
}

// ---- Files ---------------------------------------------------------------------------------

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing file gives -1, which keeps it apart from an empty one at 0. The two 32-bit halves are
// joined as unsigned: for the recording of 5 GiB and 8 KiB the high half is 1 and the low half
// 0x40002000, together 5368717312.
int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

// An unreadable file and an empty one both give an empty vector; a test that must tell them apart
// asks FileExists or FileSize. Binary mode keeps line ends and the byte 0x1A as they are.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* pf = std::fopen(path.c_str(), "rb");
    if (pf == nullptr) {
        return bytes;
    }
    uint8_t aby[65536];
    size_t n;
    while ((n = std::fread(aby, 1, sizeof aby, pf)) > 0) {
        bytes.insert(bytes.end(), aby, aby + n);
    }
    std::fclose(pf);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* pf = std::fopen(path.c_str(), "wb");
    if (pf == nullptr) {
        return false;
    }
    const bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), pf) == bytes.size();
    // The file is closed whether or not the write succeeded, so fclose stands first. Its result
    // counts because buffered bytes may reach the disk only now, and a full disk may show only
    // here.
    return std::fclose(pf) == 0 && bOk;
}

// The lookup ignores case but returns the name as the folder stores it, so a test can see whether
// "LOUD.MPG" kept its capitals. A name that isn't there gives "".
std::string StoredName(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        return "";
    }
    FindClose(h);
    return data.cFileName;
}

bool MakeSparseRecording(const std::string& path, int64_t llLength) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER li;
    li.QuadPart = llLength;
    // Moving the file pointer and ending the file there sets the length without writing any data,
    // which is how a recording larger than the volume can be made. CREATE_ALWAYS has already
    // emptied an earlier file of that name.
    const bool bOk = SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    return CloseHandle(h) && bOk;
}

bool MakeContentRecording(const std::string& path, int nBlocks) {
    // One elementary stream per kind, cut into the blocks of that kind in order. Payload bytes
    // are 2..255, so the only start codes are the packet heads.
    uint32_t uRandom = 12345;
    // A linear congruential generator with a fixed seed, so the same call gives the same recording
    // in each run. The lowest eight bits are dropped because in such a generator they repeat after
    // short periods.
    auto next = [&uRandom] {
        uRandom = uRandom * 1664525u + 1013904223u;
        return uRandom >> 8;
    };
    auto stream = [&](uint8_t byFirstId, size_t nBytes) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < nBytes) {
            // The payload is 300 to 12299 bytes long, so its length fits the two bytes of the
            // head, high byte first: 1000 is 0x03E8 and is written as 03 E8.
            const size_t nPacket = 300 + next() % 12000;
            bytes.insert(bytes.end(),
                         {0x00, 0x00, 0x01, static_cast<uint8_t>(byFirstId + next() % 4),
                          static_cast<uint8_t>(nPacket >> 8), static_cast<uint8_t>(nPacket)});
            for (size_t n = 0; n < nPacket; ++n) {
                bytes.push_back(static_cast<uint8_t>(2 + next() % 254));
            }
        }
        return bytes;
    };
    const size_t nBlocksTotal = static_cast<size_t>(nBlocks);
    // Each stream is made long enough for all the blocks, although they share them. Whatever the
    // split, an index below nBlocksTotal stays inside the vector.
    const std::vector<uint8_t> video = stream(0xE0, nBlocksTotal * BLOCK_BYTES);
    const std::vector<uint8_t> audio = stream(0xC0, nBlocksTotal * BLOCK_BYTES);
    RecordingBuilder builder;
    size_t nVideo = 0;
    size_t nAudio = 0;
    // With four blocks, 0 to 2 are video and 3 is audio. Each kind has its own counter, so a
    // packet cut at the end of block 2 goes on in block 4, the next video block, with the audio
    // block between.
    for (size_t n = 0; n < nBlocksTotal; ++n) {
        // Three video blocks, then one audio block, so that packets of both kinds are cut.
        const bool bVideo = n % 4 != 3;
        const uint8_t* pby =
            bVideo ? &video[nVideo++ * BLOCK_BYTES] : &audio[nAudio++ * BLOCK_BYTES];
        builder.Block(std::vector<uint8_t>(pby, pby + BLOCK_BYTES), bVideo);
    }
    return builder.Write(path);
}

// Converts the recording with the command-line tool, to give the tests a reference to compare the
// program's output with. *pError is written only on failure, and a hang is looked at before the
// exit code, which means nothing for a process that didn't end by itself.
bool RunYvlconv(const std::string& input, const std::string& output, std::string* pError) {
    RunOptions options;
    options.nSeconds = 60;
    const ProgramResult r = RunProgram({YvlconvPath(), "-q", "-o", output, input}, options);
    if (r.bHung) {
        *pError = "yvlconv did not end";
    } else if (r.nExit != 0) {
        *pError = "yvlconv ended with exit code " + std::to_string(r.nExit) + ": " + r.strErr;
    }
    return !r.bHung && r.nExit == 0;
}

std::string MkyvlPath() {
    const std::string path = Env("YVL_MKYVL");
    return path.empty() ? path : WindowsPath(path);
}

// The caller quotes the arguments; only the program's own path is quoted here. Returns the exit
// code, or -1 when the program did not start or did not end within 60 seconds. *pError is filled
// in those two cases, while a nonzero exit code comes back with it untouched.
int RunWindowsProgram(const std::string& exe, const std::string& arguments, std::string* pError) {
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        *pError =
            "CreateProcess of " + exe + " failed with error " + std::to_string(GetLastError());
        return -1;
    }
    DWORD dwCode = 0;
    int nResult = -1;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        *pError = exe + " did not end";
    } else if (GetExitCodeProcess(pi.hProcess, &dwCode)) {
        nResult = static_cast<int>(dwCode);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return nResult;
}

// The way back from WindowsPath and WorkPath: Y:\show.yvl becomes show.yvl in the folder named by
// YVL_WORK, and Z:\tmp\a becomes /tmp/a. Any other path is returned as it came, backslashes
// included.
std::string HostPath(const std::string& windowsPath) {
    std::string path;
    if (windowsPath.compare(0, 3, "Y:\\") == 0) {
        path = Env("YVL_WORK") + "/" + windowsPath.substr(3);
    } else if (windowsPath.compare(0, 2, "Z:") == 0) {
        path = windowsPath.substr(2);
    } else {
        return windowsPath;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Nothing is special to the shell inside single quotes except the quote itself. That one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string HostQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

int RunHostCommand(const std::string& command, std::string* pOutput, DWORD dwMilliseconds) {
    // Wine starts a Unix program asked for by its path, but hands back no handle to wait on or
    // to read an exit code from. So the shell leaves both in the run's folder: the output, then
    // the status, moved into place once it is whole.
    static int s_nRun = 0;
    // A number for each call keeps the file names apart. A command that outlives its time limit
    // and ends later can then not be mistaken for the next one.
    const std::string stem = "host-command-" + std::to_string(++s_nRun);
    const std::string output = WorkPath(stem + ".out");
    const std::string status = WorkPath(stem + ".status");
    // The parentheses put the whole command under one redirection, also when it is a chain such as
    // a && b, and $? is then the status of the chain. The status is written to a .part file and
    // renamed, because the wait below takes the mere presence of the file as the end.
    const std::string script = "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; (" + command +
                               ") >" + HostQuote(HostPath(output)) + " 2>&1 </dev/null; echo $? >" +
                               HostQuote(HostPath(status) + ".part") + "; mv " +
                               HostQuote(HostPath(status) + ".part") + " " +
                               HostQuote(HostPath(status));
    // One argument for the shell, in the quoting the command line is split by: backslashes
    // are doubled only before a quote, which itself gets one.
    std::string commandLine = "/bin/sh -c \"";
    size_t nBackslashes = 0;
    for (char c : script) {
        if (c == '\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes are counted and written once it is known what follows them. One backslash
        // before a double quote becomes three and then the quote; one before any other character
        // stays single, as in the '\'' that HostQuote writes.
        commandLine.append(c == '"' ? 2 * nBackslashes + 1 : nBackslashes, '\\');
        nBackslashes = 0;
        commandLine += c;
    }
    // Backslashes at the very end stand before the closing quote, so they are doubled; a single
    // one would turn that quote into text.
    commandLine.append(2 * nBackslashes, '\\');
    commandLine += '"';
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        *pOutput = "the host's shell could not be started: error " + std::to_string(GetLastError());
        return -1;
    }
    // Unlike in RunWindowsProgram, success does not mean there are handles, so each is tested
    // before it is closed.
    if (pi.hThread != nullptr) {
        CloseHandle(pi.hThread);
    }
    if (pi.hProcess != nullptr) {
        CloseHandle(pi.hProcess);
    }
    // The status file appears only after the output is complete, so both can be read once it
    // exists. On a timeout the files are left in place, as the command may still be writing to
    // them.
    if (!WaitUntil([&] { return FileExists(status); }, dwMilliseconds)) {
        *pOutput = "the host command did not end: " + command;
        return -1;
    }
    const std::vector<uint8_t> text = ReadWholeFile(output);
    pOutput->assign(text.begin(), text.end());
    const std::vector<uint8_t> code = ReadWholeFile(status);
    DeleteFileA(output.c_str());
    DeleteFileA(status.c_str());
    // The file holds digits and a newline, such as "0\n". They go through a string because the
    // bytes carry no closing zero, and atoi stops at the newline.
    return std::atoi(std::string(code.begin(), code.end()).c_str());
}

// Reports the volume's total and its total free bytes. The amount available to the calling user,
// which a quota can make smaller, is asked for but not passed on. Both results stay untouched on
// failure.
bool QueryVolume(const std::string& root, uint64_t* pullTotal, uint64_t* pullFree) {
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) {
        return false;
    }
    *pullTotal = total.QuadPart;
    *pullFree = free.QuadPart;
    return true;
}

// ---- The debug-output channel --------------------------------------------------------------

DebugMonitor& DebugMonitor::Instance() {
    // Never destroyed: the reader thread runs until the driver ends.
    static DebugMonitor* s_pMonitor = new DebugMonitor();
    // The first call creates the monitor and starts its thread. Program::Start makes that call
    // before it creates the process, so that lines written at start-up are caught.
    return *s_pMonitor;
}

DebugMonitor::DebugMonitor() {
    // These three names are the channel OutputDebugString uses: a sender waits for the buffer to
    // be ready, fills the mapping and signals the data. Both events reset themselves, so one
    // signal lets one wait through.
    m_hBufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    m_hDataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    DBWIN_BUFFER_SIZE, "DBWIN_BUFFER");
    if (m_hMapping != nullptr) {
        m_pView = static_cast<const char*>(
            MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, DBWIN_BUFFER_SIZE));
    }
    // The thread starts only when all three objects exist. Without it LinesOf simply returns
    // nothing, so a test that expects debug lines fails there and not here.
    if (m_hBufferReady != nullptr && m_hDataReady != nullptr && m_pView != nullptr) {
        HANDLE hThread = CreateThread(nullptr, 0, &DebugMonitor::ThreadProc, this, 0, nullptr);
        if (hThread != nullptr) {
            // Closing the handle doesn't stop the thread; it just isn't needed again.
            CloseHandle(hThread);
        }
    }
}

DWORD WINAPI DebugMonitor::ThreadProc(void* pParam) {
    static_cast<DebugMonitor*>(pParam)->Run();
    return 0;
}

void DebugMonitor::Run() {
    for (;;) {
        // Offers the buffer to the next sender. This must come after the previous message has been
        // copied out, since a sender may overwrite the mapping as soon as the event is set.
        SetEvent(m_hBufferReady);
        if (WaitForSingleObject(m_hDataReady, INFINITE) != WAIT_OBJECT_0) {
            return;
        }
        DWORD dwPid;
        std::memcpy(&dwPid, m_pView, sizeof dwPid);
        const char* pszText = m_pView + sizeof dwPid;
        // The length is bounded by the 4092 bytes behind the process id, so a text that fills the
        // buffer without a closing zero is not read past its end.
        std::string text(pszText, strnlen(pszText, DBWIN_BUFFER_SIZE - sizeof dwPid));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(dwPid, std::move(text));
    }
}

// The channel carries the output of all processes in the session, so lines are picked by process
// id. They come in order of arrival and are never removed, so a caller interested in one run notes
// the count beforehand. The lock keeps the reader thread from growing the list during the copy.
std::vector<std::string> DebugMonitor::LinesOf(DWORD dwPid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    for (const auto& line : m_lines) {
        if (line.first == dwPid) {
            lines.push_back(line.second);
        }
    }
    return lines;
}

// ---- Windows of any process ----------------------------------------------------------------

std::string WindowText(HWND hwnd) {
    if (hwnd == nullptr) {
        return "<no window>";
    }
    char sz[1024] = {};
    // WM_GETTEXT is sent because GetWindowText does not fetch the text of a control in another
    // process. The system carries the buffer across. Without an answer the zeroed buffer gives "".
    SendWithTimeout(hwnd, WM_GETTEXT, sizeof sz, reinterpret_cast<LPARAM>(sz));
    return sz;
}

std::string ClassOf(HWND hwnd) {
    char sz[256] = {};
    GetClassNameA(hwnd, sz, sizeof sz);
    return sz;
}

// Gives the child's place in its parent's client coordinates. The rectangle is handed over as two
// points, its upper left and lower right corner.
RECT ChildRect(HWND hChild) {
    RECT r{};
    GetWindowRect(hChild, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(hChild), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Direct children only, from the top of the Z order, which for an untouched dialog is the order of
// its template. Nested controls, such as the Edit inside a combo box, are not listed.
std::vector<HWND> ChildrenOf(HWND hParent) {
    std::vector<HWND> children;
    for (HWND h = GetWindow(hParent, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
        children.push_back(h);
    }
    return children;
}

namespace {

// What CollectWindow needs and what it finds, passed through EnumWindows as one pointer. A null
// pszClass accepts any class.
struct WindowSearch {
    DWORD dwPid;
    const char* pszClass;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam) {
    auto* pSearch = reinterpret_cast<WindowSearch*>(lParam);
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    // Hidden windows are left out, so a dialog is not found before it is shown. The callers that
    // wait for a window poll until it is.
    if (dwPid == pSearch->dwPid && IsWindowVisible(hwnd) &&
        (pSearch->pszClass == nullptr || ClassOf(hwnd) == pSearch->pszClass)) {
        pSearch->found.push_back(hwnd);
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD dwPid, const char* pszClass) {
    WindowSearch search{dwPid, pszClass, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// ---- The program ---------------------------------------------------------------------------

Program::~Program() {
    // A program that a test left running is ended here, and the wait gives it time to go, so that
    // its files are free for the next test. The handles are kept until now because Running and
    // WaitForExit still use them after the program has ended.
    if (m_pi.hProcess != nullptr) {
        if (Running()) {
            TerminateProcess(m_pi.hProcess, 1);
            WaitForSingleObject(m_pi.hProcess, 10000);
        }
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
}

bool Program::Start(const std::string& arguments) {
    // The debug channel must be open before the process exists; see DebugMonitor::Instance.
    DebugMonitor::Instance();
    const std::string exe = ProgramPath();
    std::string commandLine = "\"" + exe + "\"";
    if (!arguments.empty()) {
        commandLine += " " + arguments;
    }
    const std::string folder = WorkPath();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, &m_pi)) {
        m_failure =
            "CreateProcess of " + exe + " failed with error " + std::to_string(GetLastError());
        return false;
    }
    // Returns once the program waits for input, or at once if it has already ended. The window may
    // still not be there, so the loop below looks for it.
    WaitForInputIdle(m_pi.hProcess, 20000);
    // The main window is the dialog with the Start button.
    WaitUntil([&] {
        for (HWND h : TopLevelWindows(Pid(), "#32770")) {
            if (GetDlgItem(h, ID_START) != nullptr) {
                m_hMain = h;
                return true;
            }
        }
        // An ended program stops the wait early, without a window; m_hMain then tells the two
        // outcomes apart.
        return !Running();
    });
    if (m_hMain == nullptr) {
        DWORD dwCode = 0;
        GetExitCodeProcess(m_pi.hProcess, &dwCode);
        m_failure = Running()
                        ? "no main window appeared"
                        : "the program ended at start-up with exit code " + std::to_string(dwCode);
        return false;
    }
    return true;
}

// A wait of 0 ms merely looks at the process: a timeout means that it has not ended.
bool Program::Running() const {
    return m_pi.hProcess != nullptr && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

void Program::Click(int nId) const {
    // Posted, not sent: a button that opens a message box or a file dialog would keep a sent
    // message from returning until that box is closed, and the test is what closes it. The effect
    // therefore comes later and has to be waited for.
    PostMessageA(m_hMain, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Item(nId)));
}

void Program::PressKey(UINT vk) const {
    HWND hTarget = Focus();
    if (hTarget == nullptr) {
        hTarget = m_hMain;
    }
    // The scan code goes into bits 16 to 23 and the repeat count of 1 into bit 0. The release also
    // sets bits 30 and 31, for a key that was down and is going up: Tab, scan code 0x0F, gives
    // 0x000F0001 and then 0xC00F0001.
    const LPARAM lScan = static_cast<LPARAM>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageA(hTarget, WM_KEYDOWN, vk, lScan | 1);
    PostMessageA(hTarget, WM_KEYUP, vk, lScan | 1 | (1u << 30) | (1u << 31));
}

// GetFocus sees only the calling thread's windows, so the focus of the program's window thread is
// asked for by thread id. Null means no focus there or no answer.
HWND Program::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(UiThread(), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

bool Program::FocusOn(int nId) const {
    HWND hTarget = Item(nId);
    // WM_NEXTDLGCTL lets the dialog move the focus itself, so its default button follows; TRUE
    // says that wParam is a window handle. The message is posted, so the result is polled for.
    PostMessageA(m_hMain, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hTarget), TRUE);
    return WaitUntil([&] { return Focus() == hTarget; });
}

// Polls the program's visible top-level windows, the main one excepted, and returns the first that
// pred accepts, or null once the time is up.
HWND Program::WaitForWindow(const std::function<bool(HWND)>& pred, DWORD dwMilliseconds) const {
    HWND hFound = nullptr;
    WaitUntil(
        [&] {
            for (HWND h : TopLevelWindows(Pid())) {
                if (h != m_hMain && pred(h)) {
                    hFound = h;
                    return true;
                }
            }
            return false;
        },
        dwMilliseconds);
    return hFound;
}

std::string Program::CloseMessageBox(DWORD dwMilliseconds) const {
    HWND hBox = WaitForWindow(IsMessageBox, dwMilliseconds);
    if (hBox == nullptr) {
        return "";
    }
    // The text is read before OK is pressed, because afterwards the window is gone. When no box
    // appears the result is "", so a comparison with the expected message fails. A box that stays
    // open is named in the text for the same reason.
    std::string text = MessageBoxText(hBox);
    PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hBox, IDOK)));
    if (!WaitUntil([&] { return !IsWindow(hBox); })) {
        text += " <the box did not close>";
    }
    return text;
}

bool Program::AnyMessageBox() const {
    for (HWND h : TopLevelWindows(Pid())) {
        if (h != m_hMain && IsMessageBox(h)) {
            return true;
        }
    }
    return false;
}

bool Program::ChooseFile(int nButtonId, const std::string& typed, FileDialogView* pView,
                         bool bReplace) {
    // Type 0 leaves the dialog's own choice of type alone.
    return AnswerFileDialog(nButtonId, 0, typed, pView, bReplace);
}

bool Program::ChooseFileOfType(int nButtonId, int nType, const std::string& typed,
                               FileDialogView* pView) {
    return AnswerFileDialog(nButtonId, nType, typed, pView, false);
}

// Drives one file dialog from the button to its closing. The order matters: the view is taken
// before anything is changed, so it shows what the program proposed; then the type is set, then
// the name, then OK. Returns false if the dialog doesn't appear or doesn't close.
bool Program::AnswerFileDialog(int nButtonId, int nType, const std::string& typed,
                               FileDialogView* pView, bool bReplace) {
    Click(nButtonId);
    HWND hDialog = WaitForWindow(IsFileDialog);
    if (hDialog == nullptr) {
        return false;
    }
    HWND hEdit = FileNameEdit(hDialog);
    HWND hTypes = GetDlgItem(hDialog, FILE_TYPE_COMBO);
    if (pView != nullptr) {
        pView->name = WindowText(hEdit);
        pView->type = WindowText(hTypes);
        pView->types.clear();
        const int nTypes = static_cast<int>(SendWithTimeout(hTypes, CB_GETCOUNT, 0, 0));
        for (int n = 0; n < nTypes; ++n) {
            pView->types.push_back(ComboText(hTypes, n));
        }
        HWND hReadOnly = GetDlgItem(hDialog, READ_ONLY_BOX);
        pView->bReadOnlyBox = hReadOnly != nullptr && IsWindowVisible(hReadOnly);
    }
    if (nType > 0) {
        // The selection as the user makes it: the box changes, then tells the dialog that the
        // selection changed and was accepted.
        SendWithTimeout(hTypes, CB_SETCURSEL, static_cast<WPARAM>(nType - 1), 0);
        for (WORD wCode : {CBN_SELCHANGE, CBN_SELENDOK}) {
            SendWithTimeout(hDialog, WM_COMMAND, MAKEWPARAM(FILE_TYPE_COMBO, wCode),
                            reinterpret_cast<LPARAM>(hTypes));
        }
    }
    // An empty name keeps the one the dialog proposes. The text is sent, not posted, so it is in
    // place before OK arrives.
    if (!typed.empty()) {
        SendWithTimeout(hEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    }
    PostMessageA(hDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDialog, IDOK)));
    if (bReplace) {
        // The question about replacing a file is a second window with a Yes button. If it doesn't
        // come, the call fails, so bReplace also checks that the program asked.
        HWND hQuestion =
            WaitForWindow([&](HWND h) { return h != hDialog && GetDlgItem(h, IDYES) != nullptr; });
        if (hQuestion == nullptr) {
            return false;
        }
        PostMessageA(hQuestion, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hQuestion, IDYES)));
    }
    // An unanswered question from the dialog (replace, missing folder) keeps it open.
    return WaitUntil([&] { return !IsWindow(hDialog); }, 10000);
}

bool Program::CancelFile(int nButtonId) {
    Click(nButtonId);
    HWND hDialog = WaitForWindow(IsFileDialog);
    if (hDialog == nullptr) {
        return false;
    }
    PostMessageA(hDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDialog, IDCANCEL)));
    return WaitUntil([&] { return !IsWindow(hDialog); }, 10000);
}

// The request carries no pointer, so unlike Cell it needs no memory in the program. No answer
// reads as 0 items.
int Program::ItemCount(int nListId) const {
    return static_cast<int>(SendWithTimeout(Item(nListId), LVM_GETITEMCOUNT, 0, 0));
}

void* Program::RemoteAlloc(size_t n) const {
    return VirtualAllocEx(m_pi.hProcess, nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void Program::RemoteFree(void* p) const {
    // MEM_RELEASE gives back the whole reservation and requires a size of 0.
    VirtualFreeEx(m_pi.hProcess, p, 0, MEM_RELEASE);
}

// List-view requests that carry pointers are not carried across processes: the structure and
// its text buffer are placed in the program's own memory.
std::string Program::Cell(int nListId, int nRow, int nColumn) const {
    // One remote block holds the LVITEMA followed by its text buffer. pszText is an address in the
    // program, meaningless in this process, so the text comes back through ReadProcessMemory. The
    // structure contains a pointer, so the driver and the program must have the same pointer size
    // for the layout to agree.
    constexpr int TEXT_MAX = 1024;
    auto* pRemote = static_cast<uint8_t*>(RemoteAlloc(sizeof(LVITEMA) + TEXT_MAX));
    if (pRemote == nullptr) {
        return "<no remote memory>";
    }
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = nRow;
    item.iSubItem = nColumn;
    item.pszText = reinterpret_cast<char*>(pRemote + sizeof(LVITEMA));
    item.cchTextMax = TEXT_MAX;
    char sz[TEXT_MAX] = {};
    WriteProcessMemory(m_pi.hProcess, pRemote, &item, sizeof item, nullptr);
    // The zeroed buffer is written first, so that a request that fills in nothing reads back as an
    // empty text.
    WriteProcessMemory(m_pi.hProcess, pRemote + sizeof(LVITEMA), sz, sizeof sz, nullptr);
    SendWithTimeout(Item(nListId), LVM_GETITEMTEXTA, static_cast<WPARAM>(nRow),
                    reinterpret_cast<LPARAM>(pRemote));
    ReadProcessMemory(m_pi.hProcess, pRemote + sizeof(LVITEMA), sz, sizeof sz, nullptr);
    RemoteFree(pRemote);
    sz[TEXT_MAX - 1] = '\0';
    return sz;
}

bool Program::Column(int nListId, int nColumn, ListColumn* pColumn) const {
    constexpr int TEXT_MAX = 256;
    auto* pRemote = static_cast<uint8_t*>(RemoteAlloc(sizeof(LVCOLUMNA) + TEXT_MAX));
    if (pRemote == nullptr) {
        return false;
    }
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.pszText = reinterpret_cast<char*>(pRemote + sizeof(LVCOLUMNA));
    column.cchTextMax = TEXT_MAX;
    char sz[TEXT_MAX] = {};
    WriteProcessMemory(m_pi.hProcess, pRemote, &column, sizeof column, nullptr);
    WriteProcessMemory(m_pi.hProcess, pRemote + sizeof(LVCOLUMNA), sz, sizeof sz, nullptr);
    const bool bOk = SendWithTimeout(Item(nListId), LVM_GETCOLUMNA, static_cast<WPARAM>(nColumn),
                                     reinterpret_cast<LPARAM>(pRemote)) != 0;
    // The width and format arrive in the structure itself and the title in the buffer behind it,
    // so both are read back. *pColumn is changed only when the request succeeded.
    ReadProcessMemory(m_pi.hProcess, pRemote, &column, sizeof column, nullptr);
    ReadProcessMemory(m_pi.hProcess, pRemote + sizeof(LVCOLUMNA), sz, sizeof sz, nullptr);
    RemoteFree(pRemote);
    sz[TEXT_MAX - 1] = '\0';
    if (bOk) {
        pColumn->text = sz;
        pColumn->nWidth = column.cx;
        pColumn->nFormat = column.fmt;
    }
    return bOk;
}

// The snapshot covers the threads of the whole system, so they are sorted out by owner. dwSize has
// to be set before the first call, or Thread32First fails. A failed snapshot gives an empty set.
std::set<DWORD> Program::Threads() const {
    std::set<DWORD> threads;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return threads;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL b = Thread32First(hSnapshot, &entry); b; b = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == Pid()) {
            threads.insert(entry.th32ThreadID);
        }
    }
    CloseHandle(hSnapshot);
    return threads;
}

// Waits for the threads that are running now but are not in earlier, a set taken with Threads()
// beforehand: with {10, 14} earlier and {10, 14, 22} now, it waits for 22. The limit applies to
// each thread by itself, not to the sum. With no new thread the result is true at once.
bool Program::AwaitThreadsBeyond(const std::set<DWORD>& earlier, DWORD dwMilliseconds) const {
    bool bAllEnded = true;
    for (DWORD dwThread : Threads()) {
        if (earlier.count(dwThread) != 0) {
            continue;
        }
        HANDLE hThread = OpenThread(SYNCHRONIZE, FALSE, dwThread);
        if (hThread == nullptr) {
            continue;  // already gone
        }
        // The wait stands before the &&, so a thread is still waited for after an earlier one ran
        // out of time.
        bAllEnded = WaitForSingleObject(hThread, dwMilliseconds) == WAIT_OBJECT_0 && bAllEnded;
        CloseHandle(hThread);
    }
    return bAllEnded;
}

// False when the limit passes, with *pdwExitCode untouched. The exit code is asked for only after
// the process has ended, since a running one reports STILL_ACTIVE instead.
bool Program::WaitForExit(DWORD dwMilliseconds, DWORD* pdwExitCode) {
    if (WaitForSingleObject(m_pi.hProcess, dwMilliseconds) != WAIT_OBJECT_0) {
        return false;
    }
    GetExitCodeProcess(m_pi.hProcess, pdwExitCode);
    return true;
}
