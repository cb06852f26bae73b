// Drives YVL_Converter.exe from outside its process, the way a user sees it: its windows, their
// texts and rectangles, its list rows, its message boxes and file dialogs, and the lines it
// writes to the debug-output channel.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// ---- Where things are ----------------------------------------------------------------------

// The harness hands over Unix paths; Z: is the whole Unix tree in every prefix.
std::string WindowsPath(const std::string& unixPath);
std::string ProgramPath();  // YVL_Converter.exe
std::string YvlconvPath();  // yvlconv.exe, empty when the build has none
// The run's fresh folder as drive Y:, which the harness maps to it, so that a file can sit at
// a drive's root: "Y:\" + relative.
std::string WorkPath(const std::string& relative = "");
DWORD ExpectedLcid();

// Polls until pred() holds; false when the time ran out.
bool WaitUntil(const std::function<bool()>& pred, DWORD dwMilliseconds = 20000);

// ---- Files ---------------------------------------------------------------------------------

bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing
std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The name as stored in its folder, so that letter case can be checked; empty when missing.
std::string StoredName(const std::string& path);
// A recording of the given length whose data blocks are all zeros and all audio: nothing to
// write, but every block is read. Made sparse so that its size costs no disk.
bool MakeSparseRecording(const std::string& path, int64_t llLength);
// A recording with video and audio packets that run across blocks of their kind, nBlocks data
// blocks long (192 blocks make 2 MiB).
bool MakeContentRecording(const std::string& path, int nBlocks);
// What yvlconv.exe writes for the recording; false with the reason in *pError.
bool RunYvlconv(const std::string& input, const std::string& output, std::string* pError);
// mkyvl.exe, empty when the build has none.
std::string MkyvlPath();
// A Windows program run to its end: its exit code, or -1 (with the reason in *pError) when it
// could not be started or did not end.
int RunWindowsProgram(const std::string& exe, const std::string& arguments, std::string* pError);

// ---- Programs of the host system -----------------------------------------------------------

// The Unix path of a path on Y: (the run's folder) or Z: (the whole tree).
std::string HostPath(const std::string& windowsPath);
// The text in single quotes for the host's shell.
std::string HostQuote(const std::string& text);
// Runs a command line of the host's shell, such as ffmpeg or ffprobe, to its end: its exit
// status, with its standard output and error in *pOutput; -1 when it did not end in time.
int RunHostCommand(const std::string& command, std::string* pOutput, DWORD dwMilliseconds = 120000);

// The volume's total and free bytes, as the program queries them.
bool QueryVolume(const std::string& root, uint64_t* pullTotal, uint64_t* pullFree);

// ---- The debug-output channel --------------------------------------------------------------

// Reads DBWIN_BUFFER as a debug viewer does; must exist before the program starts, since
// OutputDebugStringA looks for a reader at each call.
class DebugMonitor {
public:
    static DebugMonitor& Instance();
    // The lines of one process, in the order they came.
    std::vector<std::string> LinesOf(DWORD dwPid);

private:
    DebugMonitor();
    static DWORD WINAPI ThreadProc(void* pParam);
    void Run();

    HANDLE m_hBufferReady = nullptr;
    HANDLE m_hDataReady = nullptr;
    HANDLE m_hMapping = nullptr;
    const char* m_pView = nullptr;
    std::mutex m_mutex;
    std::vector<std::pair<DWORD, std::string>> m_lines;
};

// ---- Windows of any process ----------------------------------------------------------------

std::string WindowText(HWND hwnd);  // WM_GETTEXT, which the platform carries across processes
std::string ClassOf(HWND hwnd);
// The child's window rectangle in its parent's client coordinates.
RECT ChildRect(HWND hChild);
std::vector<HWND> ChildrenOf(HWND hParent);
// Visible top-level windows of the process, optionally of one class.
std::vector<HWND> TopLevelWindows(DWORD dwPid, const char* pszClass = nullptr);

// ---- The program ---------------------------------------------------------------------------

// What a file dialog showed before the name was typed.
struct FileDialogView {
    std::string name;                // the file-name field
    std::string type;                // the file-type box: the filter's description
    std::vector<std::string> types;  // every description the file-type box offers
    bool bReadOnlyBox = false;       // the read-only check box is shown
};

struct ListColumn {
    std::string text;
    int nWidth = 0;
    int nFormat = 0;
};

class Program {
public:
    Program() = default;
    ~Program();  // never leaves the process behind
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the program in the run's folder, with arguments after its name, and waits for
    // its main window; false (with the reason in Failure()) when it does not appear.
    bool Start(const std::string& arguments = "");
    const std::string& Failure() const { return m_failure; }

    DWORD Pid() const { return m_pi.dwProcessId; }
    DWORD UiThread() const { return m_pi.dwThreadId; }  // the main thread runs the dialog
    HWND Main() const { return m_hMain; }
    HWND Item(int nId) const { return GetDlgItem(m_hMain, nId); }
    std::string Text(int nId) const { return WindowText(Item(nId)); }
    bool Running() const;

    // A button's click as the button reports it to the dialog (BN_CLICKED), posted: commands
    // that open modal windows must not be sent.
    void Click(int nId) const;
    // Keys go to the window with the focus, as the keyboard would send them.
    void PressKey(UINT vk) const;
    HWND Focus() const;
    bool FocusOn(int nId) const;  // moves the focus through the dialog manager, as Tab does

    // Windows of the program other than the main one.
    HWND WaitForWindow(const std::function<bool(HWND)>& pred, DWORD dwMilliseconds = 20000) const;
    // Waits for a message box, reads its text and presses OK; empty when none came.
    std::string CloseMessageBox(DWORD dwMilliseconds = 20000) const;
    bool AnyMessageBox() const;

    // The open or save dialog that Read or Save opens: types the name (none when typed is
    // empty) and presses OK, or cancels. What the dialog showed at first goes to *pView. The
    // save dialog's question whether to replace a file is answered Yes when bReplace.
    bool ChooseFile(int nButtonId, const std::string& typed, FileDialogView* pView = nullptr,
                    bool bReplace = false);
    bool CancelFile(int nButtonId);
    // The same, choosing the nType-th file type of the dialog (counted from 1) before the name
    // is typed, as a user picks it in the file-type box.
    bool ChooseFileOfType(int nButtonId, int nType, const std::string& typed,
                          FileDialogView* pView = nullptr);

    // List views, read across the process boundary.
    int ItemCount(int nListId) const;
    std::string Cell(int nListId, int nRow, int nColumn) const;
    bool Column(int nListId, int nColumn, ListColumn* pColumn) const;

    // The process's threads. A run's end shows in the window before its worker has let go of
    // the job; the worker's thread ending is what says that the next command will be taken.
    std::set<DWORD> Threads() const;
    // Waits for every thread that is not in the earlier set to end.
    bool AwaitThreadsBeyond(const std::set<DWORD>& earlier, DWORD dwMilliseconds = 20000) const;

    // Waits for the process to end; its exit code in *pdwExitCode.
    bool WaitForExit(DWORD dwMilliseconds, DWORD* pdwExitCode);

private:
    bool AnswerFileDialog(int nButtonId, int nType, const std::string& typed, FileDialogView* pView,
                          bool bReplace);
    void* RemoteAlloc(size_t n) const;
    void RemoteFree(void* p) const;

    PROCESS_INFORMATION m_pi{};
    HWND m_hMain = nullptr;
    std::string m_failure;
};

// Ids of the main dialog's controls.
enum : int {
    ID_EXIT = IDCANCEL,
    ID_READ = 1001,
    ID_INPUT_LIST = 1002,
    ID_INPUT_FOLDER = 1003,
    ID_OUTPUT_FOLDER = 1004,
    ID_SAVE = 1005,
    ID_OUTPUT_LIST = 1006,
    ID_PROGRESS = 1007,
    ID_START = 1008,
    ID_PERCENT = 1009,
    ID_INPUT_GROUP = 1011,
    ID_OUTPUT_GROUP = 1012,
};
