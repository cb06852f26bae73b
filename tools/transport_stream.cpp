// Transport stream reading: 188-byte packets, each PID's PES packets put back together.
#include "tools/transport_stream.h"

#include <algorithm>

namespace {

constexpr uint8_t SYNC_BYTE = 0x47;
constexpr int NULL_PID = 0x1FFF;
// Sync bytes looked at to tell the packet size; a file shorter than this many packets needs
// at least MIN_SYNC_PACKETS of them in a row.
constexpr int SYNC_PACKETS = 8;
constexpr int MIN_SYNC_PACKETS = 3;

// Whether the bytes hold sync bytes every nSize bytes from nFirst on, as far as they reach.
bool SyncBytesEvery(const uint8_t* pby, size_t n, size_t nFirst, size_t nSize) {
    size_t nFound = 0;
    for (size_t k = nFirst; k < n; k += nSize) {
        if (pby[k] != SYNC_BYTE) {
            return false;
        }
        ++nFound;
    }
    return nFound >= static_cast<size_t>(MIN_SYNC_PACKETS);
}

}  // namespace

int TransportPacketSize(const std::string& path) {
    std::FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr) {
        return 0;
    }
    uint8_t aby[SYNC_PACKETS * TIMESTAMPED_PACKET_SIZE];
    const size_t n = std::fread(aby, 1, sizeof(aby), pFile);
    std::fclose(pFile);
    if (SyncBytesEvery(aby, n, 0, TS_PACKET_SIZE)) {
        return TS_PACKET_SIZE;
    }
    const size_t nTimestamp = TIMESTAMPED_PACKET_SIZE - TS_PACKET_SIZE;
    return SyncBytesEvery(aby, n, nTimestamp, TIMESTAMPED_PACKET_SIZE) ? TIMESTAMPED_PACKET_SIZE
                                                                       : 0;
}

TransportStreamReader::~TransportStreamReader() {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool TransportStreamReader::Open(const std::string& path) {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
    const int nSize = TransportPacketSize(path);
    m_nPacketSize = nSize != 0 ? nSize : TS_PACKET_SIZE;
    m_pFile = std::fopen(path.c_str(), "rb");
    return m_pFile != nullptr && Rewind();
}

bool TransportStreamReader::Rewind() {
    if (m_pFile == nullptr || std::fseek(m_pFile, 0, SEEK_SET) != 0) {
        return false;
    }
    m_bReadFailed = m_bEof = false;
    m_llOffset = m_llSkipped = 0;
    m_llTruncatedAt = -1;
    m_open.clear();
    m_ready.clear();
    m_nReady = 0;
    return true;
}

void TransportStreamReader::Complete(Open_* pOpen) {
    std::vector<uint8_t>& ab = pOpen->abData;
    if (ab.size() >= 6 && ab[0] == 0 && ab[1] == 0 && ab[2] == 1 &&
        PesKindOf(ab[3]) != PesKind::Other) {
        // Big-endian count of the bytes after the six-byte header: 0x01, 0x02 gives 258, so the
        // packet is 264 bytes in all. Zero declares no length, and everything gathered is kept.
        const size_t nDeclared = ((size_t{ab[4]} << 8) | ab[5]);
        if (nDeclared == 0 || 6 + nDeclared <= ab.size()) {
            PesPacket packet;
            packet.kind = PesKindOf(ab[3]);
            packet.byStreamId = ab[3];
            packet.llOffset = pOpen->llOffset;
            if (nDeclared > 0) {
                ab.resize(6 + nDeclared);  // the rest of the last TS packet is not the PES's
            }
            packet.abData = std::move(ab);
            m_ready.push_back(std::move(packet));
        } else if (m_llTruncatedAt < 0) {
            // Only the first packet found short is recorded; later ones leave the offset alone.
            m_llTruncatedAt = pOpen->llOffset;
        }
    }
    // Tables and streams of other kinds are no data of ours, and no fault either.
    ab.clear();
    // Marks the PID as idle, so its payloads are ignored until the next unit start.
    pOpen->llOffset = -1;
}

bool TransportStreamReader::Next(PesPacket* pPacket) {
    if (m_pFile == nullptr) {
        return false;
    }
    for (;;) {
        if (m_nReady < m_ready.size()) {
            *pPacket = std::move(m_ready[m_nReady++]);
            if (m_nReady == m_ready.size()) {
                m_ready.clear();
                m_nReady = 0;
            }
            return true;
        }
        if (m_bEof) {
            return false;
        }
        uint8_t abyUnit[TIMESTAMPED_PACKET_SIZE];
        const size_t nUnit = static_cast<size_t>(m_nPacketSize);
        const size_t n = std::fread(abyUnit, 1, nUnit, m_pFile);
        const int64_t llAt = m_llOffset;
        m_llOffset += static_cast<int64_t>(n);
        // The timestamp before a packet says when it arrived, which a recording has no place for.
        const uint8_t* aby = abyUnit + (nUnit - TS_PACKET_SIZE);
        if (n < nUnit) {
            m_bEof = true;
            m_bReadFailed = std::ferror(m_pFile) != 0;
            m_llSkipped += static_cast<int64_t>(n);
            // What is still open ends here, oldest first.
            std::vector<Open_*> open;
            for (auto& entry : m_open) {
                if (entry.second.llOffset >= 0) {
                    open.push_back(&entry.second);
                }
            }
            std::sort(open.begin(), open.end(),
                      [](const Open_* a, const Open_* b) { return a->llOffset < b->llOffset; });
            for (Open_* pOpen : open) {
                Complete(pOpen);
            }
            continue;
        }
        // sync_byte, transport_error_indicator, payload_unit_start_indicator, priority,
        // PID (13), scrambling (2), adaptation_field_control (2), continuity_counter (4)
        const int nPid = (aby[1] & 0x1F) << 8 | aby[2];
        const bool bStart = (aby[1] & 0x40) != 0;
        const int nAdaptation = aby[3] >> 4 & 0x3;
        if (aby[0] != SYNC_BYTE || (aby[1] & 0x80) != 0) {
            m_llSkipped += m_nPacketSize;
            continue;
        }
        if (nPid == NULL_PID || (nAdaptation & 0x1) == 0) {
            continue;
        }
        int k = 4;
        if (nAdaptation & 0x2) {
            k += 1 + aby[4];  // adaptation_field_length and the field
        }
        if (k > TS_PACKET_SIZE) {
            m_llSkipped += m_nPacketSize;
            continue;
        }
        Open_& open = m_open[nPid];
        if (bStart) {
            if (open.llOffset >= 0) {
                Complete(&open);
            }
            open.llOffset = llAt;
        }
        if (open.llOffset >= 0) {
            open.abData.insert(open.abData.end(), aby + k, aby + TS_PACKET_SIZE);
        }
    }
}
