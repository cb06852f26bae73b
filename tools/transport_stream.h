// Reads the video and audio PES packets out of an MPEG transport stream (188-byte packets, or
// 192-byte ones that put a 4-byte arrival timestamp before each): each PID's payload from one
// payload_unit_start to the next is one PES packet. Tables and other streams are stepped over;
// packets that cannot be read are skipped and counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/program_stream.h"

constexpr int TS_PACKET_SIZE = 188;
// A timestamped transport stream's packet: the arrival timestamp, then the 188 bytes.
constexpr int TIMESTAMPED_PACKET_SIZE = 192;

// The packet size of the transport stream the file begins with, told by its sync bytes alone:
// TS_PACKET_SIZE, TIMESTAMPED_PACKET_SIZE, or 0 when it is none (or cannot be read).
int TransportPacketSize(const std::string& path);
inline bool LooksLikeTransportStream(const std::string& path) {
    return TransportPacketSize(path) != 0;
}

class TransportStreamReader {
public:
    TransportStreamReader() = default;
    ~TransportStreamReader();
    TransportStreamReader(const TransportStreamReader&) = delete;
    TransportStreamReader& operator=(const TransportStreamReader&) = delete;

    // Reads packets of the size TransportPacketSize finds, 188 bytes when it finds none.
    bool Open(const std::string& path);
    bool Rewind();
    // The next complete PES packet of a video or audio stream, in the order in which their
    // ends are found; false at the end of the file or on a read error.
    bool Next(PesPacket* pPacket);

    bool ReadFailed() const { return m_bReadFailed; }
    int64_t SkippedBytes() const { return m_llSkipped; }
    int64_t PackHeaders() const { return 0; }
    // A packet whose declared length the end of the file cuts short: where it starts, or -1.
    int64_t TruncatedAt() const { return m_llTruncatedAt; }

private:
    struct Open_ {
        int64_t llOffset = -1;  // of the TS packet where it began
        std::vector<uint8_t> abData;
    };
    // Hands the PID's gathered packet to m_ready when it is a video or audio PES packet.
    void Complete(Open_* pOpen);

    std::FILE* m_pFile = nullptr;
    int m_nPacketSize = TS_PACKET_SIZE;  // with the timestamp, if the packets carry one
    bool m_bReadFailed = false;
    bool m_bEof = false;
    int64_t m_llOffset = 0;
    int64_t m_llSkipped = 0;
    int64_t m_llTruncatedAt = -1;
    std::map<int, Open_> m_open;
    std::vector<PesPacket> m_ready;  // complete, oldest first
    size_t m_nReady = 0;
};
