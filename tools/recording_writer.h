// Builds recordings: the header area with its block-kind map, then the 8192-byte data blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_io.h"

// The map area's 1000 sectors of 4096 bits each describe at most this many blocks.
constexpr int64_t MAX_RECORDING_BLOCKS = 4096000;

// Writes a recording: 0x80000 bytes of header and map, then 8192-byte blocks, through io (the
// runtime's files unless a test gives another).
class RecordingWriter {
public:
    explicit RecordingWriter(FileIo& io = FileIo::Default());
    ~RecordingWriter();  // closes as Close would, when still open
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates or truncates the file; the header area reads as zeros.
    bool Open(const char* pszPath);
    // Appends one 8192-byte block and sets its map bit; refused past MAX_RECORDING_BLOCKS
    // and after AddTail.
    bool AddBlock(const uint8_t* pbyBlock, bool bVideo);
    // Trailing bytes after the last whole block (1..8191), once.
    bool AddTail(const uint8_t* pby, size_t n);
    // Writes the map sectors and closes; false on any failure since Open.
    bool Close();
    int64_t Blocks() const;

private:
    bool Append(const uint8_t* pby, size_t n);
    bool FlushPending();

    FileIo& m_io;
    int m_fd;
    bool m_bFailed;
    bool m_bTailWritten;
    int64_t m_llBlocks;
    std::vector<uint8_t> m_abMap;      // grows a sector at a time
    std::vector<uint8_t> m_abPending;  // data bytes not yet written, so writes stay large
};

// Convenience: one call; kinds[i] true = video.
bool WriteRecording(const std::string& path, const std::vector<std::vector<uint8_t>>& blocks,
                    const std::vector<bool>& kinds, const std::vector<uint8_t>& tail = {});
