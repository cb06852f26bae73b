// Fakes for driving the commands and the worker natively: a platform that counts what a run
// acquires and can fail on demand, and a front end that writes down every dialog operation.
// Everything they see goes into one log, in order, as short text lines:
//   range 0 100 | pos 50 | text 50.0%  | cell 1 1234 | message Invalid file!     (front end)
//   open-read P | open-write P truncate | close P | alloc N | free N              (run resources)
//   remove P | volume P | debug LINE | worker                                     (platform)
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control/converter_commands.h"
#include "control/posix_platform.h"
#include "engine/block_walk.h"
#include "tools/recording_writer.h"

// Lines from the worker thread and the test's thread, in the order they happened.
class EventLog {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines whose first word is one of the kinds, e.g. Only({"text", "pos"}).
    std::vector<std::string> Only(std::initializer_list<const char*> kinds) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            const std::string kind = line.substr(0, line.find(' '));
            for (const char* pszKind : kinds) {
                if (kind == pszKind) {
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The runtime's file calls, counted, logged by path, and failed on demand.
class CountingFileIo : public FileIo {
public:
    explicit CountingFileIo(EventLog* pLog) : m_pLog(pLog) {}

    int OpenRead(const char* pszPath) override {
        if (++m_nOpenReadCalls == m_nFailOpenReadAt) {
            return -1;
        }
        return Opened(FileIo::OpenRead(pszPath), std::string("open-read ") + pszPath, pszPath);
    }
    int OpenWrite(const char* pszPath, bool bTruncate) override {
        return Opened(FileIo::OpenWrite(pszPath, bTruncate),
                      std::string("open-write ") + pszPath + (bTruncate ? " truncate" : ""),
                      pszPath);
    }
    int Close(int fd) override {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            path = m_paths[fd];
            m_paths.erase(fd);
        }
        ++m_nCloses;
        m_pLog->Add("close " + path);
        return FileIo::Close(fd);
    }
    int ReadAt(int fd, int64_t llOffset, void* pBuf, int nSize) override {
        if (nSize >= BLOCK_SIZE) {
            ++m_nChunkReads;
        }
        return FileIo::ReadAt(fd, llOffset, pBuf, nSize);
    }
    int Write(int fd, const void* pBuf, int nSize) override {
        if (++m_nWrites == m_nFailWriteAt) {
            return -1;
        }
        return FileIo::Write(fd, pBuf, nSize);
    }
    // One write however many parts it gathers, through the runtime's gathered write.
    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override {
        if (++m_nWrites == m_nFailWriteAt) {
            return -1;
        }
        return FileIo::Default().WriteGather(fd, pRanges, nRanges);
    }

    int OpenCount() const { return m_nOpens - m_nCloses; }

    // Counters; read them once the worker has ended.
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nCloses{0};
    std::atomic<int> m_nWrites{0};
    std::atomic<int> m_nChunkReads{0};  // reads of data blocks, a chunk of them each
    std::atomic<int> m_nOpenReadCalls{0};
    // Faults, 1-based call numbers; 0 fails nothing. Set them before the run.
    int m_nFailWriteAt = 0;
    int m_nFailOpenReadAt = 0;

private:
    int Opened(int fd, const std::string& line, const char* pszPath) {
        if (fd >= 0) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paths[fd] = pszPath;
            }
            ++m_nOpens;
            m_pLog->Add(line);
        }
        return fd;
    }

    EventLog* m_pLog;
    std::mutex m_mutex;
    std::map<int, std::string> m_paths;
};

// The POSIX platform with counted memory, a volume of given size, and faults on demand.
class FakePlatform : public CPosixPlatform {
public:
    FakePlatform() {
        m_fnDebugLine = [this](const char* pszLine) { m_log.Add(std::string("debug ") + pszLine); };
    }

    FileIo& Io() override { return m_io; }

    void* Allocate(size_t nSize) override {
        if (++m_nAllocateCalls == m_nFailAllocateAt) {
            return nullptr;
        }
        void* p = std::malloc(nSize);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sizes[p] = nSize;
        }
        m_log.Add("alloc " + std::to_string(nSize));
        return p;
    }
    void Release(void* p) override {
        size_t nSize = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_sizes.find(p);
            nSize = it == m_sizes.end() ? 0 : it->second;
            if (it != m_sizes.end()) {
                m_sizes.erase(it);
            }
        }
        m_log.Add("free " + std::to_string(nSize));
        std::free(p);
    }
    size_t Outstanding() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes.size();
    }

    bool QueryFileSize(const char* pszPath, int64_t* pllSize) override {
        if (m_bFailFileSize) {
            return false;
        }
        if (m_llFakeFileSize >= 0) {
            *pllSize = m_llFakeFileSize;
            return true;
        }
        return CPosixPlatform::QueryFileSize(pszPath, pllSize);
    }
    void RemoveFile(const char* pszPath) override {
        m_log.Add(std::string("remove ") + pszPath);
        if (!m_bRemoveFails) {
            CPosixPlatform::RemoveFile(pszPath);
        }
    }
    bool QueryVolumeSpace(const char* pszPath, char* pszRoot, int nRootSize, uint64_t* pullTotal,
                          uint64_t* pullFree) override {
        m_log.Add(std::string("volume ") + pszPath);
        if (m_bFailVolume) {
            return false;
        }
        std::snprintf(pszRoot, static_cast<size_t>(nRootSize), "%s", m_volumeRoot.c_str());
        *pullTotal = m_ullVolumeTotal;
        *pullFree = m_ullVolumeFree;
        return true;
    }
    bool StartWorker(int (*pfnProc)(void*), void* pArg) override {
        m_log.Add("worker");
        return CPosixPlatform::StartWorker(pfnProc, pArg);
    }

    EventLog m_log;
    CountingFileIo m_io{&m_log};
    std::atomic<int> m_nAllocateCalls{0};

    // Set before the run.
    int m_nFailAllocateAt =
        0;  // 1-based: the audio carry area, the video one, the buffer, the chunk
    bool m_bFailFileSize = false;
    int64_t m_llFakeFileSize = -1;  // >= 0: every size query reports it
    bool m_bRemoveFails = false;    // the file stays, as one held open elsewhere would
    bool m_bFailVolume = false;
    std::string m_volumeRoot = "/fake";
    uint64_t m_ullVolumeTotal = uint64_t{1} << 40;
    uint64_t m_ullVolumeFree = uint64_t{1} << 39;

private:
    mutable std::mutex m_mutex;
    std::map<void*, size_t> m_sizes;
};

// A front end that writes down every operation on its view; m_fnOnOperation then runs on the
// same thread, inside the operation, as the user-interface thread would while the worker waits.
class RecordingFrontEnd : public IConversionView, public CConverterCommands {
public:
    explicit RecordingFrontEnd(FakePlatform* pPlatform)
        : CConverterCommands(pPlatform, this), m_pPlatform(pPlatform), m_pLog(&pPlatform->m_log) {}
    ~RecordingFrontEnd() override { m_pPlatform->AwaitWorker(); }

    void SetProgressRange(int nLower, int nUpper) override {
        Record("range " + std::to_string(nLower) + " " + std::to_string(nUpper));
    }
    void SetProgressPos(int nPos) override { Record("pos " + std::to_string(nPos)); }
    void SetPercentText(const char* pszText, double) override {
        Record(std::string("text ") + pszText);
    }
    void SetOutputCell(int nColumn, const char* pszText) override {
        Record("cell " + std::to_string(nColumn) + " " + pszText);
    }
    void ShowMessage(const char* pszText) override { Record(std::string("message ") + pszText); }

    void SetPaths(const std::string& input, const std::string& output) {
        CopyJobText(m_job.m_szInputPath, input.c_str());
        CopyJobText(m_job.m_szOutputPath, output.c_str());
    }

    std::function<void(const std::string& op)> m_fnOnOperation;

private:
    void Record(const std::string& op) {
        m_pLog->Add(op);
        if (m_fnOnOperation) {
            m_fnOnOperation(op);
        }
    }

    FakePlatform* m_pPlatform;
    EventLog* m_pLog;
};

// ---- Files -------------------------------------------------------------------------------------

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yvl-ctl-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            m_path = buf.data();
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A recording of llLength bytes (at least the 0x80000 of its header): whole video blocks, each
// opening with a video start code so that every block but the last is written as one packet,
// then the bytes that do not make a whole block.
inline bool WriteVideoRecording(const std::string& path, int64_t llLength) {
    constexpr int64_t DATA_FIRST_BYTE = DATA_FIRST_SECTOR * SECTOR_SIZE;
    std::vector<uint8_t> block(BLOCK_SIZE, 0);
    block[2] = 0x01;
    block[3] = 0xE0;
    RecordingWriter writer;
    if (!writer.Open(path.c_str())) {
        return false;
    }
    const int64_t llBlocks = (llLength - DATA_FIRST_BYTE) / BLOCK_SIZE;
    const int64_t llTail = (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE;
    bool bOk = true;
    for (int64_t i = 0; i < llBlocks && bOk; ++i) {
        bOk = writer.AddBlock(block.data(), true);
    }
    if (bOk && llTail > 0) {
        std::vector<uint8_t> tail(static_cast<size_t>(llTail), 0x55);
        bOk = writer.AddTail(tail.data(), tail.size());
    }
    return writer.Close() && bOk;
}

inline int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

inline bool WriteBytes(const std::string& path, size_t nSize, char c) {
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr) {
        return false;
    }
    std::string bytes(nSize, c);
    const bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    return std::fclose(pFile) == 0 && bOk;
}
