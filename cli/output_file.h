// Where one conversion's stream goes: standard output, a special file written in place, or a
// regular file replaced only once the whole stream is written. A regular output is written under
// a temporary name in its folder, ".NAME.yvlconv-partial-XXXXXX", which no output name and no
// recording name matches, and renamed over the final name at the end. The rename alone keeps a
// failed or stopped run from touching the final name; a crash of the system can still leave the
// new name on a file whose data never reached the disk, unless the commit syncs.
#pragma once

#include <string>

enum OutputKind {
    OUTPUT_NONE,
    OUTPUT_STDOUT,    // "-"
    OUTPUT_IN_PLACE,  // a device, a FIFO, a socket: opened and written, never removed
    OUTPUT_REPLACE,   // a regular file, or nothing yet: the temporary file, renamed at the end
};

constexpr char STDIO_PATH[] = "-";
constexpr char PARTIAL_TAG[] = ".yvlconv-partial-";

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();  // abandons what is still open
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Opens the output write-only. A symbolic link at the path is followed: the file it leads to
    // is what gets replaced, the link stays. False with Reason() set.
    bool Open(const std::string& strPath);
    // Ends a run that succeeded: the temporary file renamed over the target. With bSync the data
    // is on the disk before the rename and the rename before the return (on Windows the rename
    // is written through instead of its folder synced). False with Reason() set; a failure before
    // the rename leaves the target as it was and the temporary file gone, a failed sync of the
    // folder leaves the new file in place.
    bool Commit(bool bSync);
    // Ends a run that failed or was stopped: the temporary file is removed; nothing else is.
    void Abandon();

    int Descriptor() const { return m_fd; }
    OutputKind Kind() const { return m_nKind; }
    // The file the stream ends up in (links resolved); "-" for standard output.
    const std::string& TargetPath() const { return m_strTarget; }
    const std::string& Reason() const { return m_strReason; }

private:
    bool OpenTemporary();
    void CloseDescriptor();

    OutputKind m_nKind = OUTPUT_NONE;
    int m_fd = -1;
    int m_nMode = 0;  // permission bits the finished file gets
    std::string m_strTarget;
    std::string m_strTemporary;
    std::string m_strReason;
};

// The folder part of a path as the system opens it: "." for a bare name.
std::string FolderOfPath(const std::string& strPath);
