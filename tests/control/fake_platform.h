// Fakes for driving the commands and the worker natively: a platform that counts what a run
// acquires and can fail on demand. It writes its steps into the front end's log (see
// logging_front_end.h), beside the view's operations:
//   open-read P | open-write P truncate | close P | alloc N | free N              (run resources)
//   remove P | volume P | debug LINE | worker                                     (platform)
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control/posix_platform.h"
#include "engine/block_walk.h"
#include "tests/control/logging_front_end.h"
#include "tests/support/recording_builder.h"
#include "tests/support/temp_dir.h"

// The runtime's file calls, counted, logged by path, failed or cut short on demand, with hooks
// before the opens and the block reads.
class CountingFileIo : public FileIo {
public:
    explicit CountingFileIo(EventLog* pLog) : m_pLog(pLog) {}

    int OpenRead(const char* pszPath) override {
        const int nCall = ++m_nOpenReadCalls;
        if (m_fnBeforeOpenRead) {
            m_fnBeforeOpenRead(nCall, pszPath);
        }
        if (nCall == m_nFailOpenReadAt) {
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
            if (m_fnBeforeChunkRead) {
                m_fnBeforeChunkRead((llOffset - DATA_FIRST_BYTE) / BLOCK_SIZE);
            }
        }
        return FileIo::ReadAt(fd, llOffset, pBuf, nSize);
    }
    int Write(int fd, const void* pBuf, int nSize) override {
        switch (NextWrite()) {
            case WRITE_FAILS:
                return -1;
            case WRITE_SHORT:
                return FileIo::Write(fd, pBuf, nSize / 2);  // half of it reaches the file
            case WRITE_WHOLE:
                break;
        }
        return FileIo::Write(fd, pBuf, nSize);
    }
    // One write however many parts it gathers, through the runtime's gathered write; a short one
    // stops halfway, inside whichever part that falls in.
    int WriteGather(int fd, const FileRange* pRanges, int nRanges) override {
        const WriteFault nFault = NextWrite();
        if (nFault == WRITE_FAILS) {
            return -1;
        }
        if (nFault == WRITE_SHORT) {
            int nTotal = 0;
            for (int i = 0; i < nRanges; ++i) {
                nTotal += pRanges[i].nSize;
            }
            std::vector<FileRange> half;
            for (int i = 0, nLeft = nTotal / 2; i < nRanges && nLeft > 0; ++i) {
                half.push_back({pRanges[i].pData, std::min(pRanges[i].nSize, nLeft)});
                nLeft -= half.back().nSize;
            }
            m_nPartsInShortWrite = nRanges;
            return FileIo::Default().WriteGather(fd, half.data(), static_cast<int>(half.size()));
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
    int m_nShortWriteAt = 0;
    int m_nFailOpenReadAt = 0;
    int m_nPartsInShortWrite = 0;  // set by a gathered write that stopped halfway
    // Hooks, on the worker's thread: before each open for reading (with its call number), before
    // each chunk's read (with the number of its first block) and before each write (with its
    // call number).
    std::function<void(int nCall, const char* pszPath)> m_fnBeforeOpenRead;
    std::function<void(int64_t llFirstBlock)> m_fnBeforeChunkRead;
    std::function<void(int nCall)> m_fnOnWrite;

private:
    enum WriteFault { WRITE_WHOLE, WRITE_FAILS, WRITE_SHORT };
    // Counts the write, calls its hook, and tells what becomes of it.
    WriteFault NextWrite() {
        const int nCall = ++m_nWrites;
        if (m_fnOnWrite) {
            m_fnOnWrite(nCall);
        }
        return nCall == m_nFailWriteAt    ? WRITE_FAILS
               : nCall == m_nShortWriteAt ? WRITE_SHORT
                                          : WRITE_WHOLE;
    }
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

// ---- Files -------------------------------------------------------------------------------------

// A recording of llLength bytes (at least the header and map area): whole video blocks, each
// opening with a video start code so that every block but the last is written as one packet,
// then the bytes that do not make a whole block.
inline bool WriteVideoRecording(const std::string& path, int64_t llLength) {
    const std::vector<uint8_t> block = CodeBlock(0x00, VIDEO_ID, {0});
    RecordingBuilder builder;
    for (int64_t n = 0; n < (llLength - DATA_FIRST_BYTE) / BLOCK_SIZE; ++n) {
        builder.Video(block);
    }
    const int64_t llTail = (llLength - DATA_FIRST_BYTE) % BLOCK_SIZE;
    if (llTail > 0) {
        builder.Tail(std::vector<uint8_t>(static_cast<size_t>(llTail), 0x55));
    }
    return builder.Write(path);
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
