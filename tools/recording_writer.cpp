// Recording writer: data blocks are gathered and written in large pieces; the map, which only
// grows, is written once at the end into the zeroed header area.
#include "tools/recording_writer.h"

#include <cstdio>

#include "engine/block_walk.h"
#include "engine/file_io.h"

namespace {

// Builds a recording front to back and then returns to fill in its map. Open puts down the zeroed
// header area, AddBlock notes each block's kind in memory and queues its bytes, and Close flushes
// the queue before seeking back to write the map. A failed write sets a flag that makes later
// additions and Close return false until the next Open.
constexpr size_t PENDING_LIMIT = 0x100000;

}  // namespace

RecordingWriter::RecordingWriter(FileIo& io)
    : m_io(io), m_fd(-1), m_bFailed(false), m_bTailWritten(false), m_llBlocks(0) {}

RecordingWriter::~RecordingWriter() {
    if (m_fd >= 0) {
        Close();
    }
}

bool RecordingWriter::Open(const char* pszPath) {
    if (m_fd >= 0) {
        return false;
    }
    m_bFailed = false;
    m_bTailWritten = false;
    m_llBlocks = 0;
    m_abMap.clear();
    m_abPending.clear();
    m_fd = m_io.OpenWrite(pszPath, true);
    if (m_fd < 0) {
        return false;
    }
    // The header area is written out rather than left as a hole, so that it reads as zeros
    // even where a file system does not zero-fill on extension.
    m_abPending.assign(static_cast<size_t>(DATA_FIRST_BYTE), 0);
    if (!FlushPending()) {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool RecordingWriter::Append(const uint8_t* pby, size_t n) {
    m_abPending.insert(m_abPending.end(), pby, pby + n);
    // Blocks of 8192 bytes reach the limit at 128, so that many go out in one write.
    if (m_abPending.size() >= PENDING_LIMIT) {
        return FlushPending();
    }
    return true;
}

bool RecordingWriter::FlushPending() {
    if (m_abPending.empty()) {
        return true;
    }
    int nSize = static_cast<int>(m_abPending.size());
    // A short write counts as a failure. The queue is cleared either way, so nothing is retried.
    bool bOk = m_io.Write(m_fd, m_abPending.data(), nSize) == nSize;
    m_abPending.clear();
    if (!bOk) {
        m_bFailed = true;
    }
    return bOk;
}

bool RecordingWriter::AddBlock(const uint8_t* pbyBlock, bool bVideo) {
    if (m_fd < 0 || m_bFailed || m_bTailWritten || pbyBlock == nullptr ||
        m_llBlocks >= MAX_RECORDING_BLOCKS) {
        return false;
    }
    size_t nByte = static_cast<size_t>(m_llBlocks / 8);
    // Blocks are added in order, so one more sector is always enough.
    if (nByte >= m_abMap.size()) {
        m_abMap.resize(m_abMap.size() + SECTOR_SIZE, 0);
    }
    if (bVideo) {
        // The highest bit comes first: video block 10 sets 0x20 in byte 1.
        m_abMap[nByte] |= static_cast<uint8_t>(0x80 >> (m_llBlocks % 8));
    }
    if (!Append(pbyBlock, BLOCK_SIZE)) {
        return false;
    }
    ++m_llBlocks;
    return true;
}

bool RecordingWriter::AddTail(const uint8_t* pby, size_t n) {
    if (m_fd < 0 || m_bFailed || m_bTailWritten || pby == nullptr || n < 1 ||
        n >= static_cast<size_t>(BLOCK_SIZE)) {
        return false;
    }
    // Blocks after a tail would be misaligned, so this shuts them out.
    m_bTailWritten = true;
    return Append(pby, n);
}

bool RecordingWriter::Close() {
    if (m_fd < 0) {
        return false;
    }
    bool bOk = FlushPending() && !m_bFailed;
    if (bOk && !m_abMap.empty()) {
        int nSize = static_cast<int>(m_abMap.size());
        bOk = m_io.Seek(m_fd, MAP_FIRST_BYTE, SEEK_SET) == MAP_FIRST_BYTE &&
              m_io.Write(m_fd, m_abMap.data(), nSize) == nSize;
    }
    // Runs even after a failure, so the descriptor is released in every case.
    if (m_io.Close(m_fd) != 0) {
        bOk = false;
    }
    m_fd = -1;
    m_abPending.clear();
    m_abPending.shrink_to_fit();
    return bOk;
}

int64_t RecordingWriter::Blocks() const {
    // Still valid after Close, as only Open resets it; the summary relies on this.
    return m_llBlocks;
}

bool WriteRecording(const std::string& path, const std::vector<std::vector<uint8_t>>& blocks,
                    const std::vector<bool>& kinds, const std::vector<uint8_t>& tail) {
    if (blocks.size() != kinds.size()) {
        return false;
    }
    RecordingWriter writer;
    if (!writer.Open(path.c_str())) {
        return false;
    }
    bool bOk = true;
    for (size_t i = 0; bOk && i < blocks.size(); ++i) {
        bOk = blocks[i].size() == static_cast<size_t>(BLOCK_SIZE) &&
              writer.AddBlock(blocks[i].data(), kinds[i]);
    }
    if (bOk && !tail.empty()) {
        bOk = writer.AddTail(tail.data(), tail.size());
    }
    // Close stands first so that it runs even when a block was rejected. The file is left in place
    // on failure.
    return writer.Close() && bOk;
}
