// Helpers for the engine's tests: recordings built in memory, an in-memory file with a read log
// and injectable write faults, temporary folders, and the engine's run over them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_walk.h"
#include "engine/conversion_run.h"
#include "engine/file_io.h"
#include "engine/output_buffer.h"
#include "engine/packet_extractor.h"
#include "tests/support/engine_run.h"

constexpr size_t RECORDING_DATA_START = 0x80000;
constexpr size_t RECORDING_MAP_START = 0x3000;

// Block contents without any 00 00 01, so that the only start codes are the ones a test puts in.
inline std::vector<uint8_t> FillerBlock(uint32_t uSeed) {
    std::vector<uint8_t> block(BLOCK_SIZE);
    uint32_t u = uSeed * 2654435761u + 1;
    for (auto& by : block) {
        u = u * 1664525u + 1013904223u;
        by = static_cast<uint8_t>(2 + (u >> 24) % 254);
    }
    return block;
}

inline void PutStartCode(std::vector<uint8_t>& block, int k, uint8_t byStreamId) {
    block[static_cast<size_t>(k)] = 0x00;
    block[static_cast<size_t>(k) + 1] = 0x00;
    block[static_cast<size_t>(k) + 2] = 0x01;
    block[static_cast<size_t>(k) + 3] = byStreamId;
}

// 0x80000 bytes of zero header with the kind bits set, the blocks, then the tail.
inline std::vector<uint8_t> BuildRecording(const std::vector<std::vector<uint8_t>>& blocks,
                                           const std::vector<bool>& kinds,
                                           const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> rec(RECORDING_DATA_START, 0);
    for (size_t n = 0; n < blocks.size(); ++n) {
        if (kinds[n]) {
            rec[RECORDING_MAP_START + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
        }
        rec.insert(rec.end(), blocks[n].begin(), blocks[n].end());
    }
    rec.insert(rec.end(), tail.begin(), tail.end());
    return rec;
}

// Empty when equal; otherwise the sizes and the first offset at which they differ.
inline std::string DescribeDifference(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected) {
    if (actual == expected) {
        return "";
    }
    size_t n = 0;
    while (n < actual.size() && n < expected.size() && actual[n] == expected[n]) {
        ++n;
    }
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(n);
}

// PacketStats against PacketStats or the reference model's counts.
template <class A, class B>
bool SameCounts(const A& a, const B& b) {
    return a.llBlocksFed == b.llBlocksFed && a.llPacketsWritten == b.llPacketsWritten &&
           a.llPacketsCut == b.llPacketsCut && a.llBytesWritten == b.llBytesWritten &&
           a.llBytesLeftOut == b.llBytesLeftOut;
}

// One in-memory file behind the FileIo interface. Every read is logged; writes go to `data` at
// the file position and can be made to fail or come short on the n-th call.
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
        Fill(llOffset, static_cast<uint8_t*>(pBuf), n);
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
        const auto* pby = static_cast<const uint8_t*>(pBuf);
        if (data.size() < static_cast<size_t>(m_llPos) + static_cast<size_t>(n)) {
            data.resize(static_cast<size_t>(m_llPos) + static_cast<size_t>(n));
        }
        std::memcpy(data.data() + m_llPos, pby, static_cast<size_t>(n));
        m_llPos += n;
        return n;
    }

protected:
    virtual int64_t Size() const { return static_cast<int64_t>(data.size()); }
    virtual void Fill(int64_t llOffset, uint8_t* pby, int n) {
        std::memcpy(pby, data.data() + llOffset, static_cast<size_t>(n));
    }

private:
    int64_t m_llPos = 0;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("yvl-engine-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(m_path)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FileIo& io = FileIo::Default();
    int fd = io.OpenWrite(path.c_str(), true);
    if (fd < 0) {
        return false;
    }
    bool bOk = bytes.empty() || io.Write(fd, bytes.data(), static_cast<int>(bytes.size())) ==
                                    static_cast<int>(bytes.size());
    return io.Close(fd) == 0 && bOk;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    FileIo& io = FileIo::Default();
    std::vector<uint8_t> bytes;
    int fd = io.OpenRead(path.c_str());
    if (fd < 0) {
        return bytes;
    }
    int64_t llSize = io.Seek(fd, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(llSize));
    if (llSize > 0) {
        bytes.resize(static_cast<size_t>(io.ReadAt(fd, 0, bytes.data(), static_cast<int>(llSize))));
    }
    io.Close(fd);
    return bytes;
}

struct EngineRun {
    bool bOk = false;  // every write reached the output
    int64_t llBlocks = 0;
    int64_t llLastPosition = -1;
    PacketStats video{};
    PacketStats audio{};
};

// The engine's run over open descriptors, counting the blocks it walks.
inline EngineRun RunEngine(FileIo& ioIn, int fdIn, FileIo& ioOut, int fdOut, bool bFlushLast,
                           int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    const RunMemory memory(nOutCapacity);
    ConversionRun conversion;
    ConversionRunInit(&conversion, fdIn, fdOut, memory.Buffers(), &ioIn, &ioOut);
    EngineRun run;
    const auto count = [](void* pContext, const ConversionRun* pConversion, const uint8_t*, bool) {
        EngineRun* pRun = static_cast<EngineRun*>(pContext);
        pRun->llBlocks += 1;
        pRun->llLastPosition = BlockWalkPosition(&pConversion->walk);
    };
    ConversionRunWalk(&conversion, RunHooks{nullptr, count, &run});
    run.bOk = ConversionRunFinish(&conversion, bFlushLast);
    run.video = conversion.video.stats;
    run.audio = conversion.audio.stats;
    return run;
}

// A recording in memory, converted into memory.
inline EngineRun ConvertInMemory(const std::vector<uint8_t>& recording, bool bFlushLast,
                                 std::vector<uint8_t>* pOutput,
                                 int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    MemoryIo in, out;
    in.data = recording;
    EngineRun run = RunEngine(in, MemoryIo::FD, out, MemoryIo::FD, bFlushLast, nOutCapacity);
    *pOutput = std::move(out.data);
    return run;
}

// A recording file converted to an output file, both through the platform's file functions.
inline EngineRun ConvertFile(const std::string& input, const std::string& output, bool bFlushLast,
                             int nOutCapacity = OUTPUT_BUFFER_SIZE) {
    FileIo& io = FileIo::Default();
    EngineRun run;
    int fdIn = io.OpenRead(input.c_str());
    int fdOut = io.OpenWrite(output.c_str(), true);
    if (fdIn >= 0 && fdOut >= 0) {
        run = RunEngine(io, fdIn, io, fdOut, bFlushLast, nOutCapacity);
    }
    if (fdIn >= 0) {
        io.Close(fdIn);
    }
    if (fdOut >= 0) {
        run.bOk = io.Close(fdOut) == 0 && run.bOk;
    }
    return run;
}
