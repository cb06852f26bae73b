// One in-memory file behind the FileIo interface. Every read is logged; writes go to `data` at
// the file position and can be made to fail or come short on the n-th call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/file_io.h"
#include "engine/output_buffer.h"

class MemoryIo : public FileIo {
public:
    struct ReadCall {
        int64_t llOffset;
        int nSize;
    };
    static constexpr int FD = 7;

    std::vector<uint8_t> data;
    std::vector<ReadCall> reads;
    int nWriteCalls = 0;
    int nFailWriteCall = -1;  // 1-based call that fails (-1: none)
    int nShortBy = 0;         // when > 0, that call writes this many bytes less instead of failing

    int OpenRead(const char*) override { return FD; }
    int OpenWrite(const char*, bool) override { return FD; }
    int Close(int) override { return 0; }
    int64_t Seek(int, int64_t llOffset, int nWhence) override {
        int64_t llBase = nWhence == SEEK_SET ? 0 : nWhence == SEEK_END ? Size() : m_llPos;
        m_llPos = llBase + llOffset;
        return m_llPos;
    }
    int64_t Tell(int) override { return m_llPos; }
    int Read(int fd, void* pBuf, int nSize) override {
        int n = ReadAt(fd, m_llPos, pBuf, nSize);
        m_llPos += n > 0 ? n : 0;
        return n;
    }
    int ReadAt(int, int64_t llOffset, void* pBuf, int nSize) override {
        reads.push_back(ReadCall{llOffset, nSize});
        int64_t llAvail = Size() - llOffset;
        int n = llAvail <= 0 ? 0 : llAvail < nSize ? static_cast<int>(llAvail) : nSize;
        if (n > 0) {  // an empty file has no bytes to point into
            std::memcpy(pBuf, data.data() + llOffset, static_cast<size_t>(n));
        }
        return n;
    }
    int Write(int, const void* pBuf, int nSize) override {
        ++nWriteCalls;
        int n = nSize;
        if (nWriteCalls == nFailWriteCall) {
            if (nShortBy <= 0) {
                return -1;
            }
            n = nSize > nShortBy ? nSize - nShortBy : 0;
        }
        if (n <= 0) {
            return n;
        }
        const auto* pby = static_cast<const uint8_t*>(pBuf);
        if (data.size() < static_cast<size_t>(m_llPos) + static_cast<size_t>(n)) {
            data.resize(static_cast<size_t>(m_llPos) + static_cast<size_t>(n));
        }
        std::memcpy(data.data() + m_llPos, pby, static_cast<size_t>(n));
        m_llPos += n;
        return n;
    }

private:
    int64_t Size() const { return static_cast<int64_t>(data.size()); }

    int64_t m_llPos = 0;
};

// An output buffer of nCapacity bytes over one MemoryIo: what a writer under test writes into.
struct Buffered {
    MemoryIo io;
    std::vector<uint8_t> buf;
    OutputBuffer out{};
    explicit Buffered(int nCapacity = OUTPUT_BUFFER_SIZE) : buf(static_cast<size_t>(nCapacity)) {
        OutputBufferInit(&out, MemoryIo::FD, buf.data(), nCapacity, &io);
    }
    Buffered(const Buffered&) = delete;  // out points into this one's buf and io
    Buffered& operator=(const Buffered&) = delete;
};
