// Reads the PES packets out of an MPEG program stream, or out of a bare sequence of PES packets
// such as the converter writes. Pack headers (MPEG-1 and MPEG-2 forms), system headers and end
// codes are stepped over; bytes that belong to nothing are skipped and counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class PesKind { Video, Audio, Other };

struct PesPacket {
    PesKind kind;
    uint8_t byStreamId;
    int64_t llOffset;             // of its start code in the file
    std::vector<uint8_t> abData;  // the whole packet: start code, length field, contents
};

// Video packets carry stream ids 0xE0-0xEF and audio packets 0xC0-0xDF.
PesKind PesKindOf(uint8_t byStreamId);
const char* PesKindName(PesKind kind);
uint32_t Crc32(const uint8_t* pby, size_t n);

class ProgramStreamReader {
public:
    ProgramStreamReader();
    ~ProgramStreamReader();
    ProgramStreamReader(const ProgramStreamReader&) = delete;
    ProgramStreamReader& operator=(const ProgramStreamReader&) = delete;

    bool Open(const std::string& path);
    // Back to the first byte, for another pass over the same packets.
    bool Rewind();
    // The next PES packet of any stream id; false at the end of the file or on a read error.
    bool Next(PesPacket* pPacket);

    bool ReadFailed() const { return m_bReadFailed; }
    int64_t SkippedBytes() const { return m_llSkipped; }
    int64_t PackHeaders() const { return m_llPacks; }
    // A packet or header that the end of the file cuts short: where it starts, or -1.
    int64_t TruncatedAt() const { return m_llTruncatedAt; }

private:
    size_t Fill(size_t nWanted);  // bytes available from m_nPos, at most nWanted
    void Skip(size_t n, bool bJunk);

    std::FILE* m_pFile;
    std::vector<uint8_t> m_abBuf;
    size_t m_nPos;
    size_t m_nEnd;
    bool m_bEof;
    bool m_bReadFailed;
    int64_t m_llOffset;  // file offset of m_abBuf[m_nPos]
    int64_t m_llSkipped;
    int64_t m_llPacks;
    int64_t m_llTruncatedAt;
};
