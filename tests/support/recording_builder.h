// Recordings for the tests, made by the tools' recording writer so that every test reads the
// layout the writer makes: blocks of either kind in order, then a tail, written to a file or
// kept in memory. And the blocks themselves: filler without start codes, codes put in at offsets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/memory_io.h"
#include "tools/recording_writer.h"

// The stream ids the tests put in; any id of the prefix would do.
constexpr uint8_t VIDEO_ID = 0xE0;
constexpr uint8_t AUDIO_ID = 0xC0;

// 00 00 01 and the stream id at pby.
inline void PutStartCode(uint8_t* pby, uint8_t byStreamId) {
    pby[0] = 0x00;
    pby[1] = 0x00;
    pby[2] = 0x01;
    pby[3] = byStreamId;
}

inline void PutStartCode(std::vector<uint8_t>& block, int k, uint8_t byStreamId) {
    PutStartCode(block.data() + k, byStreamId);
}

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

// n bytes of 2..251 (no 00 and no 01, so no start code but the ones a test puts in), the same for
// the same seed.
inline std::vector<uint8_t> FillerBytes(size_t n, uint32_t uSeed) {
    std::vector<uint8_t> b(n);
    uint32_t u = uSeed * 2654435761u + 7;
    for (auto& by : b) {
        u = u * 1664525u + 1013904223u;
        by = static_cast<uint8_t>(2 + (u >> 24) % 250);
    }
    return b;
}

// A block of byFill with a start code of byStreamId at each offset. A fill that differs from
// block to block shows misplaced bytes.
inline std::vector<uint8_t> CodeBlock(uint8_t byFill, uint8_t byStreamId,
                                      std::initializer_list<int> offsets) {
    std::vector<uint8_t> block(BLOCK_SIZE, byFill);
    for (int k : offsets) {
        PutStartCode(block, k, byStreamId);
    }
    return block;
}

class RecordingBuilder {
public:
    RecordingBuilder& Video(std::vector<uint8_t> block) { return Block(std::move(block), true); }
    RecordingBuilder& Audio(std::vector<uint8_t> block) { return Block(std::move(block), false); }
    RecordingBuilder& Block(std::vector<uint8_t> block, bool bVideo) {
        m_blocks.push_back(std::move(block));
        m_kinds.push_back(bVideo);
        return *this;
    }
    // 1 to 8191 bytes after the last whole block.
    RecordingBuilder& Tail(std::vector<uint8_t> tail) {
        m_tail = std::move(tail);
        return *this;
    }

    size_t Blocks() const { return m_blocks.size(); }
    const std::vector<uint8_t>& BlockAt(size_t n) const { return m_blocks[n]; }

    // The recording as a file; false when the writer refused or failed.
    bool Write(const std::string& path) const { return WriteThrough(FileIo::Default(), path); }
    // The same bytes in memory. Throws when the writer refuses a block or the tail.
    std::vector<uint8_t> Bytes() const {
        MemoryIo io;
        if (!WriteThrough(io, "memory")) {
            throw std::invalid_argument("the recording writer refused the recording");
        }
        return std::move(io.data);
    }

private:
    bool WriteThrough(FileIo& io, const std::string& path) const {
        RecordingWriter writer(io);
        if (!writer.Open(path.c_str())) {
            return false;
        }
        bool bOk = true;
        for (size_t n = 0; bOk && n < m_blocks.size(); ++n) {
            bOk = m_blocks[n].size() == static_cast<size_t>(BLOCK_SIZE) &&
                  writer.AddBlock(m_blocks[n].data(), m_kinds[n]);
        }
        if (bOk && !m_tail.empty()) {
            bOk = writer.AddTail(m_tail.data(), m_tail.size());
        }
        return writer.Close() && bOk;
    }

    std::vector<std::vector<uint8_t>> m_blocks;
    std::vector<bool> m_kinds;
    std::vector<uint8_t> m_tail;
};

// nBlocks video blocks, each with a start code at its front and a fill of its own (0x30 + n % 64):
// every block but the last gives one packet of a whole block.
inline RecordingBuilder PacketRecording(int nBlocks) {
    RecordingBuilder builder;
    for (int i = 0; i < nBlocks; ++i) {
        builder.Video(CodeBlock(static_cast<uint8_t>(0x30 + i % 64), VIDEO_ID, {0}));
    }
    return builder;
}
