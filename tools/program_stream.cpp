// Program stream reading, one header at a time from a buffered file.
#include "tools/program_stream.h"

#include <cstring>

namespace {

// Walks a file from header to header through a sliding buffer. Next has Fill bring in enough bytes
// to recognise a header, works out its full size, asks for the rest, and then copies the packet
// out or steps past it with Skip. Skip moves the buffer position and the file offset together, so
// reported offsets stay right while Fill shifts the contents. The end of the file is remembered
// until Rewind, which Open also uses to reset the counters.
constexpr size_t BUFFER_SIZE = 0x100000;  // holds the largest PES packet many times over

constexpr uint8_t END_CODE = 0xB9;
constexpr uint8_t PACK_HEADER = 0xBA;
constexpr uint8_t SYSTEM_HEADER = 0xBB;

bool IsPrefix(const uint8_t* pby) {
    return pby[0] == 0x00 && pby[1] == 0x00 && pby[2] == 0x01;
}

}  // namespace

// Ids outside both ranges, such as 0xBD or 0xBE, become Other: left out of recordings but still
// listed.
PesKind PesKindOf(uint8_t byStreamId) {
    if (byStreamId >= 0xE0 && byStreamId <= 0xEF) {
        return PesKind::Video;
    }
    if (byStreamId >= 0xC0 && byStreamId <= 0xDF) {
        return PesKind::Audio;
    }
    return PesKind::Other;
}

const char* PesKindName(PesKind kind) {
    switch (kind) {
        case PesKind::Video:
            return "video";
        case PesKind::Audio:
            return "audio";
        case PesKind::Other:
            break;
    }
    return "other";
}

// The common reflected CRC-32, with its table built on the first call. The ASCII digits 123456789
// give 0xCBF43926, and empty input gives 0.
uint32_t Crc32(const uint8_t* pby, size_t n) {
    static const auto s_table = [] {
        std::vector<uint32_t> table(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
        return table;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc = s_table[(crc ^ pby[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

ProgramStreamReader::ProgramStreamReader()
    : m_pFile(nullptr),
      m_abBuf(BUFFER_SIZE),
      m_nPos(0),
      m_nEnd(0),
      m_bEof(false),
      m_bReadFailed(false),
      m_llOffset(0),
      m_llSkipped(0),
      m_llPacks(0),
      m_llTruncatedAt(-1) {}

ProgramStreamReader::~ProgramStreamReader() {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool ProgramStreamReader::Open(const std::string& path) {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
    m_pFile = std::fopen(path.c_str(), "rb");
    return m_pFile != nullptr && Rewind();
}

bool ProgramStreamReader::Rewind() {
    if (m_pFile == nullptr || std::fseek(m_pFile, 0, SEEK_SET) != 0) {
        return false;
    }
    // Buffered bytes belong to the old position, so they are dropped.
    m_nPos = m_nEnd = 0;
    m_bEof = m_bReadFailed = false;
    m_llOffset = m_llSkipped = m_llPacks = 0;
    m_llTruncatedAt = -1;
    return true;
}

// May move the unread bytes to the front, so pointers taken into the buffer earlier are stale
// afterwards. nWanted must fit the buffer; the largest request is 65541 bytes. A result below
// nWanted means that the file has no more to give.
size_t ProgramStreamReader::Fill(size_t nWanted) {
    if (m_nEnd - m_nPos < nWanted && !m_bEof) {
        std::memmove(m_abBuf.data(), m_abBuf.data() + m_nPos, m_nEnd - m_nPos);
        m_nEnd -= m_nPos;
        m_nPos = 0;
        while (m_nEnd < nWanted && !m_bEof) {
            size_t n = std::fread(m_abBuf.data() + m_nEnd, 1, m_abBuf.size() - m_nEnd, m_pFile);
            m_nEnd += n;
            if (n == 0) {
                m_bEof = true;
                m_bReadFailed = std::ferror(m_pFile) != 0;
            }
        }
    }
    size_t nHave = m_nEnd - m_nPos;
    return nHave < nWanted ? nHave : nWanted;
}

void ProgramStreamReader::Skip(size_t n, bool bJunk) {
    m_nPos += n;
    m_llOffset += static_cast<int64_t>(n);
    if (bJunk) {
        m_llSkipped += static_cast<int64_t>(n);
    }
}

bool ProgramStreamReader::Next(PesPacket* pPacket) {
    if (m_pFile == nullptr) {
        return false;
    }
    for (;;) {
        size_t nHave = Fill(6);
        // Four bytes are enough to go on, since an end code may be the last thing in the file.
        if (nHave < 4) {
            Skip(nHave, true);  // a few stray bytes at the very end
            return false;
        }
        const uint8_t* pby = m_abBuf.data() + m_nPos;
        if (!IsPrefix(pby) || pby[3] < END_CODE) {
            // Not at a header: step to the next 00 00 01 that could begin one.
            const void* pHit = std::memchr(pby + 1, 0x00, m_nEnd - m_nPos - 1);
            // The search starts one byte on, so each round makes progress. With 12 34 00 00 01 E0
            // two bytes are skipped and the header test runs again; without any zero the whole
            // buffer can go.
            size_t n = pHit == nullptr
                           ? m_nEnd - m_nPos
                           : static_cast<size_t>(static_cast<const uint8_t*>(pHit) - pby);
            Skip(n, true);
            continue;
        }
        const uint8_t byId = pby[3];
        if (byId == END_CODE) {
            Skip(4, false);
            continue;
        }
        size_t nSize;
        if (byId == PACK_HEADER) {
            if (nHave < 5) {
                m_llTruncatedAt = m_llOffset;
                Skip(nHave, true);
                return false;
            }
            if ((pby[4] & 0xC0) == 0x40) {
                // MPEG-2: 14 bytes, the low three bits of the last one count the stuffing.
                if (Fill(14) < 14) {
                    m_llTruncatedAt = m_llOffset;
                    Skip(m_nEnd - m_nPos, true);
                    return false;
                }
                // Indexed afresh because Fill may have moved the data. A last byte of 0xFA has 2
                // in its low bits, making 16 bytes.
                nSize = 14 + (m_abBuf[m_nPos + 13] & 0x07);
            } else if ((pby[4] & 0xF0) == 0x20) {
                nSize = 12;  // MPEG-1
            } else {
                // Neither form, so this is no pack header; the search resumes one byte further on.
                Skip(1, true);
                continue;
            }
        } else {
            // A system header and every PES packet: six bytes, the last two the length after them.
            if (nHave < 6) {
                m_llTruncatedAt = m_llOffset;
                Skip(nHave, true);
                return false;
            }
            // Length bytes 07 EC mean 2028, so the packet is 2034 bytes.
            nSize = 6 + ((static_cast<size_t>(pby[4]) << 8) | pby[5]);
        }
        if (Fill(nSize) < nSize) {
            m_llTruncatedAt = m_llOffset;
            Skip(m_nEnd - m_nPos, true);
            return false;
        }
        if (byId == PACK_HEADER || byId == SYSTEM_HEADER) {
            m_llPacks += byId == PACK_HEADER;
            Skip(nSize, false);
            continue;
        }
        pPacket->kind = PesKindOf(byId);
        pPacket->byStreamId = byId;
        pPacket->llOffset = m_llOffset;
        // A copy, because the next Fill may overwrite these bytes.
        pPacket->abData.assign(m_abBuf.data() + m_nPos, m_abBuf.data() + m_nPos + nSize);
        Skip(nSize, false);
        return true;
    }
}
