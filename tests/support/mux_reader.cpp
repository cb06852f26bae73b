// The readers of program and transport streams and the clock's checks (mux_reader.h).
#include "tests/support/mux_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "tests/support/program_stream_parse.h"

namespace {

// Clock points and arrival times count ticks of this 27 MHz clock; PTS and DTS count 90 kHz ticks,
// so they are multiplied by 300 before they are compared with a clock value.
constexpr int64_t CLOCK_27 = 27000000;
// The 33-bit 90 kHz base of a clock starts again at 0 after 2^33 ticks, which is about 26.5 hours.
constexpr int64_t WRAP_27 = (int64_t{1} << 33) * 300;
constexpr int MAX_ERRORS_OF_A_KIND = 3;
constexpr int TS_PACKET = 188;
constexpr int64_t SCR_SPACING_MAX = CLOCK_27 * 7 / 10;
constexpr int64_t PCR_SPACING_MAX = CLOCK_27 / 10;
constexpr int64_t EARLY_MAX = CLOCK_27 * 7 / 10;
constexpr int64_t PAT_SPACING_MAX = CLOCK_27 / 2;  // ours aim at 0.1 s; players want one soon
// A pack may begin this early against its predecessor's delivery: writers that keep the SCR in
// 90 kHz units (ffmpeg's) round each pack's delivery time down to a whole tick of that clock.
constexpr int64_t OVERLAP_SLACK = 300;
// PIDs 0x10-0x1F carry the tables of other standards (NIT, SDT, EIT...), which need no PMT entry.
constexpr int TABLE_PIDS_END = 0x20;

using ps_parse::IsAudioId;
using ps_parse::IsVideoId;
using ps_parse::Unwrap;

// Errors with a cap per kind, so that one fault repeated does not bury the rest.
class ErrorList {
public:
    // The list writes to pOut again in its destructor, so pOut must outlive it.
    explicit ErrorList(std::vector<std::string>* pOut) : m_pOut(pOut) {}
    ~ErrorList() {
        // The summaries come after the listed errors, one per kind that passed the cap: five
        // errors of kind "clock" give three lines and then "clock: 2 more".
        for (const auto& kind : m_counts) {
            if (kind.second > MAX_ERRORS_OF_A_KIND) {
                m_pOut->push_back(kind.first + ": " +
                                  std::to_string(kind.second - MAX_ERRORS_OF_A_KIND) + " more");
            }
        }
    }
    void Add(const std::string& kind, const std::string& text) {
        // The count goes up even when the text is dropped, because the destructor works out the
        // "more" figure from it.
        if (++m_counts[kind] <= MAX_ERRORS_OF_A_KIND) {
            m_pOut->push_back(kind + ": " + text);
        }
    }

private:
    std::vector<std::string>* m_pOut;
    std::map<std::string, int> m_counts;
};

std::string At(int64_t llOffset) {
    return " at offset " + std::to_string(llOffset);
}

std::string Seconds(int64_t ll27) {
    const double d = static_cast<double>(ll27) / CLOCK_27;
    char sz[32];
    snprintf(sz, sizeof sz, "%.4f s", d);
    return sz;
}

// A 5-byte PTS or DTS field; its 4-bit prefix is not checked (MPEG-1 and -2 differ in it).
bool ReadTimestamp(const uint8_t* p, int64_t* pll) {
    // The lowest bit of bytes 0, 2 and 4 is a marker that must be 1. On failure *pll is left as it
    // was. The value is put together from 3 + 8 + 7 + 8 + 7 bits: the bytes 21 00 05 BF 21 give
    // 65536 + 24448 + 16 = 90000, which is one second.
    if ((p[0] & p[2] & p[4] & 1) == 0) {
        return false;
    }
    *pll = (int64_t{p[0] >> 1 & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | int64_t{p[4] >> 1};
    return true;
}

// The header of a PES packet at p (n bytes of it at hand, the whole packet in a PS): its
// timestamps and where its payload begins; false with *pWhat set when it is malformed.
bool ParsePesHeader(const uint8_t* p, size_t n, MuxPes* pPes, size_t* pnHeader,
                    std::string* pWhat) {
    pPes->bPts = pPes->bDts = false;
    // Both forms of the header are told apart by byte 6, and the MPEG-2 form reads bytes 7 and 8
    // too, so nine bytes must be there before anything is looked at.
    if (n < 9) {
        *pWhat = "PES header cut short";
        return false;
    }
    // The top bits 10 settle the form: an MPEG-1 header goes on here with 0xFF stuffing, a byte
    // starting 01, a timestamp prefix of 2 or 3, or 0x0F, and none of these starts with 10.
    if ((p[6] & 0xC0) == 0x80) {  // MPEG-2: flags, header_data_length, the fields
        const int nPtsDts = p[7] >> 6;
        // The length byte covers the optional fields and any stuffing after them. With p[8] = 10
        // the header is 19 bytes: PTS in bytes 9 to 13, DTS in bytes 14 to 18.
        const size_t nHeader = 9 + size_t{p[8]};
        // Flag value 1 (a DTS without a PTS) is forbidden. The length must also hold the fields
        // that the flags promise, 5 bytes for a PTS and 10 for both, so that the reads at p + 9
        // and p + 14 stay inside the header.
        if (nPtsDts == 1 || nHeader > n || (nPtsDts == 2 && p[8] < 5) ||
            (nPtsDts == 3 && p[8] < 10)) {
            *pWhat = "MPEG-2 PES header fields";
            return false;
        }
        // The 4-bit prefix repeats the flags: 2 for a PTS alone, 3 for a PTS that a DTS follows.
        // The DTS itself has prefix 1.
        if (nPtsDts >= 2 && (!ReadTimestamp(p + 9, &pPes->llPts) || (p[9] >> 4) != nPtsDts)) {
            *pWhat = "PTS markers";
            return false;
        }
        pPes->bPts = nPtsDts >= 2;
        if (nPtsDts == 3 && (!ReadTimestamp(p + 14, &pPes->llDts) || (p[14] >> 4) != 1)) {
            *pWhat = "DTS markers";
            return false;
        }
        pPes->bDts = nPtsDts == 3;
        *pnHeader = nHeader;
        return true;
    }
    // MPEG-1: stuffing, an optional STD buffer field, then the timestamps or 0x0F.
    size_t k = 6;
    // At most 16 stuffing bytes are skipped. A seventeenth 0xFF matches none of the forms below
    // and makes the header malformed.
    while (k < n && p[k] == 0xFF && k < 6 + 16) {
        ++k;
    }
    if (k + 2 <= n && (p[k] >> 6) == 1) {
        k += 2;
    }
    // ReadTimestamp is part of the condition, so a field with a wrong marker bit falls through the
    // branches to the malformed case instead of giving a packet without a PTS.
    if (k < n && (p[k] >> 4) == 2 && k + 5 <= n && ReadTimestamp(p + k, &pPes->llPts)) {
        pPes->bPts = true;
        k += 5;
    } else if (k < n && (p[k] >> 4) == 3 && k + 10 <= n && ReadTimestamp(p + k, &pPes->llPts) &&
               ReadTimestamp(p + k + 5, &pPes->llDts)) {
        pPes->bPts = pPes->bDts = true;
        k += 10;
    } else if (k < n && p[k] == 0x0F) {
        // 0x0F stands in place of the timestamps when the packet has none, and the payload follows
        // it directly.
        k += 1;
    } else {
        *pWhat = "MPEG-1 PES header";
        return false;
    }
    *pnHeader = k;
    return true;
}

void CountStream(MuxReading* pReading, std::vector<uint8_t>* pSeen, uint8_t byId) {
    // A stream is counted at its first packet, so the totals are of distinct stream ids, not of
    // packets.
    if (std::find(pSeen->begin(), pSeen->end(), byId) != pSeen->end()) {
        return;
    }
    pSeen->push_back(byId);
    if (IsVideoId(byId)) {
        pReading->nVideoStreams += 1;
    } else {
        pReading->nAudioStreams += 1;
    }
}

}  // namespace

// Walks from start code to start code, using each packet's length to find the next. A packet's
// arrival is the SCR of the latest pack header before it, so all packets of one pack share one
// time.
MuxReading ReadProgramStreamMux(const uint8_t* p, size_t n) {
    MuxReading reading;
    std::vector<uint8_t> seen;
    {
        // The inner block ends the ErrorList before the return, so that its "more" lines are in
        // reading.errors by the time the result is handed over.
        ErrorList errors(&reading.errors);
        size_t k = 0;
        bool bEnd = false;
        int64_t llRateUnits = 0;
        while (k < n && !bEnd) {
            // Codes below 0xB9 belong to the video data inside packets. Meeting one here means
            // that the packet boundaries are lost, and the walk cannot go on.
            if (n - k < 4 || p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1 || p[k + 3] < 0xB9) {
                errors.Add("structure", "no start code" + At(static_cast<int64_t>(k)));
                break;
            }
            const uint8_t byCode = p[k + 3];
            if (byCode == 0xB9) {
                bEnd = true;
                // The step past the end code lets the checks after the loop count what follows it;
                // these four bytes also go to the last pack's size.
                k += 4;
                break;
            }
            if (byCode == 0xBA) {
                const uint8_t* h = p + k;
                int64_t llScr = 0;
                size_t nSize = 0;
                int64_t llMux = 0;
                // The mask takes the two leading bits 01 and the first marker bit together; the
                // MPEG-1 header below has 0010 there and its own marker.
                if (n - k >= 14 && (h[4] & 0xC4) == 0x44) {  // MPEG-2
                    if ((h[6] & 0x04) == 0 || (h[8] & 0x04) == 0 || (h[9] & 0x01) == 0 ||
                        (h[12] & 0x03) != 0x03) {
                        errors.Add("structure", "pack header markers" + At(k));
                    }
                    int nExt = 0;
                    llScr = ps_parse::ReadMpeg2Scr(h + 4, &nExt);
                    // The extension counts 27 MHz ticks within one 90 kHz tick, so it runs from 0
                    // to 299.
                    if (nExt >= 300) {
                        errors.Add("structure", "SCR extension above 299" + At(k));
                    }
                    // 22 bits in units of 50 bytes/s, above two marker bits. The bytes 01 89 C3
                    // give 16384 + 8768 + 48 = 25200, which is 1,260,000 bytes/s.
                    llMux = int64_t{h[10]} << 14 | h[11] << 6 | h[12] >> 2;
                    // The low three bits of the last byte say how many stuffing bytes, 0 to 7,
                    // follow the fixed 14.
                    nSize = 14 + (h[13] & 7);
                } else if (n - k >= 12 && (h[4] & 0xF1) == 0x21) {  // MPEG-1
                    int64_t llBase = 0;
                    ReadTimestamp(h + 4, &llBase);
                    // An MPEG-1 SCR has no extension, so its 90 kHz value only needs scaling.
                    llScr = llBase * 300;
                    llMux = int64_t{h[9] & 0x7F} << 15 | h[10] << 7 | h[11] >> 1;
                    nSize = 12;
                } else {
                    errors.Add("structure", "pack header" + At(k));
                    break;
                }
                if (llMux == 0) {
                    errors.Add("structure", "program_mux_rate 0" + At(k));
                }
                // The highest rate of the pack headers is kept as the stream's declared rate.
                llRateUnits = std::max(llRateUnits, llMux);
                if (!reading.clock.empty()) {
                    MuxClockPoint& last = reading.clock.back();
                    // A pack's size is known only when the next header turns up, so the previous
                    // point is completed here and the new one starts with 0 bytes.
                    last.llBytes = static_cast<int64_t>(k) - last.llOffset;
                    // A raw SCR falls back to near 0 at the wrap, which CheckMuxClock would see as
                    // a step back of many hours; unwrapping against the previous value keeps the
                    // clock running on.
                    llScr = Unwrap(llScr, last.llClock, WRAP_27);
                }
                reading.clock.push_back({static_cast<int64_t>(k), llScr, 0});
                k += nSize;
                continue;
            }
            if (reading.clock.empty()) {
                errors.Add("structure", "no pack header first");
            }
            if (n - k < 6) {
                errors.Add("structure", "packet cut short" + At(k));
                break;
            }
            // The length counts the bytes after the first six, so the whole packet is 6 + nLength
            // bytes.
            const size_t nLength = size_t{p[k + 4]} << 8 | p[k + 5];
            if (n - k < 6 + nLength) {
                errors.Add("structure", "packet runs past the end" + At(k));
                break;
            }
            if (IsVideoId(byCode) || IsAudioId(byCode)) {
                MuxPes pes{};
                pes.byStreamId = byCode;
                pes.bVideo = IsVideoId(byCode);
                pes.llOffset = static_cast<int64_t>(k);
                pes.nLength = static_cast<int>(nLength);
                // -1 marks an arrival that is not known; CheckMuxClock and MuxPeakRate test for
                // it.
                pes.llArrival = reading.clock.empty() ? -1 : reading.clock.back().llClock;
                size_t nHeader = 0;
                std::string what;
                if (!ParsePesHeader(p + k, 6 + nLength, &pes, &nHeader, &what)) {
                    // A packet with a malformed header is reported and left out of the reading,
                    // but its length still leads to the next start code.
                    errors.Add("structure", what + At(k));
                } else {
                    // With a length of 2028 and a header of 19 bytes, the payload is 2034 - 19 =
                    // 2015 bytes.
                    pes.llPayload = static_cast<int64_t>(6 + nLength - nHeader);
                    reading.pes.push_back(pes);
                    CountStream(&reading, &seen, byCode);
                }
            }
            // Packets of other kinds, such as system headers and padding, are passed over by their
            // length without being recorded.
            k += 6 + nLength;
        }
        if (!reading.clock.empty()) {
            MuxClockPoint& last = reading.clock.back();
            // No header follows the last pack, so it is closed at the point the walk reached.
            last.llBytes = static_cast<int64_t>(k) - last.llOffset;
        }
        if (!bEnd) {
            errors.Add("structure", "no end code");
        } else if (k != n) {
            errors.Add("structure", std::to_string(n - k) + " bytes after the end code");
        }
        reading.llDeclaredRate = llRateUnits * 50;
    }
    return reading;
}

namespace {

// A PES packet being put together from the transport packets of one PID; llOffset is the file
// offset of the transport packet that started it.
struct TsPesBuilder {
    bool bOpen = false;
    int64_t llOffset = 0;
    std::vector<uint8_t> bytes;
};

// A section's bytes from a payload that starts it (pointer_field first); empty when it does not
// fit one packet, which our writers and ffmpeg's never need for PAT and PMT.
std::vector<uint8_t> SectionOf(const uint8_t* pPayload, size_t nPayload) {
    // The pointer_field says how many bytes to skip before the section; the section's first three
    // bytes, which hold its length, must lie in the payload too.
    if (nPayload < 1 || 1 + size_t{pPayload[0]} + 3 > nPayload) {
        return {};
    }
    const uint8_t* s = pPayload + 1 + pPayload[0];
    const size_t nLeft = nPayload - 1 - pPayload[0];
    const size_t nSection = 3 + ((size_t{s[1]} & 0x0F) << 8 | s[2]);
    // Twelve bytes are the 8-byte section head and the 4-byte CRC. The PMT reader relies on this
    // minimum when it reads bytes 8 to 11 without a check of its own.
    if (nSection > nLeft || nSection < 12) {
        return {};
    }
    return std::vector<uint8_t>(s, s + nSection);
}

}  // namespace

// One pass over the packets reads the tables, collects the PCRs and rebuilds the PES packets of
// each PID. Arrival times and the rate come after it, because the time of a byte depends on the
// PCR that follows it too.
MuxReading ReadTransportStreamMux(const uint8_t* p, size_t n) {
    MuxReading reading;
    reading.bTransport = true;
    std::vector<uint8_t> seen;
    {
        ErrorList errors(&reading.errors);
        if (n % TS_PACKET != 0) {
            errors.Add("structure", "size not a multiple of 188");
        }
        int nPmtPid = -1;
        int nPcrPid = -1;
        std::map<int, bool> streams;  // PID: video
        std::map<int, int> continuity;
        std::map<int, TsPesBuilder> builders;
        std::vector<int64_t> patOffsets;
        std::vector<int64_t> pmtOffsets;
        bool bPesBeforeTables = false;

        // Takes the collected bytes as one whole PES packet. It runs when the next packet of the
        // PID starts or the file ends, since a video PES may have length 0 and then nothing else
        // tells where it ends.
        auto finish = [&](int nPid, TsPesBuilder& b) {
            if (!b.bOpen) {
                return;
            }
            // Closed before the checks, so that an early return cannot leave the packet open to be
            // finished twice.
            b.bOpen = false;
            const std::vector<uint8_t>& d = b.bytes;
            if (d.size() < 6 || d[0] != 0 || d[1] != 0 || d[2] != 1) {
                errors.Add("structure", "PES without a start code on PID " + std::to_string(nPid) +
                                            At(b.llOffset));
                return;
            }
            const size_t nLength = size_t{d[4]} << 8 | d[5];
            // Builders are made only for PIDs already in streams, so this lookup adds no entry.
            const bool bVideo = streams[nPid];
            // In a transport stream only video may leave its length at 0; an audio packet must
            // state it.
            if (nLength == 0 && !bVideo) {
                errors.Add("structure", "unbounded audio PES" + At(b.llOffset));
            } else if (nLength != 0 && 6 + nLength != d.size()) {
                errors.Add("structure", "PES length " + std::to_string(nLength) + " against " +
                                            std::to_string(d.size() - 6) + " bytes carried" +
                                            At(b.llOffset));
            }
            MuxPes pes{};
            pes.byStreamId = d[3];
            pes.bVideo = bVideo;
            pes.llOffset = b.llOffset;
            pes.nLength = static_cast<int>(nLength);
            pes.llArrival = -1;
            size_t nHeader = 0;
            std::string what;
            if ((bVideo && !IsVideoId(d[3])) || (!bVideo && !IsAudioId(d[3]))) {
                errors.Add("structure", "stream id against the PMT's type" + At(b.llOffset));
            }
            if (!ParsePesHeader(d.data(), d.size(), &pes, &nHeader, &what)) {
                errors.Add("structure", what + At(b.llOffset));
                return;
            }
            pes.llPayload = static_cast<int64_t>(d.size() - nHeader);
            reading.pes.push_back(pes);
            CountStream(&reading, &seen, d[3]);
        };

        for (size_t k = 0; k + TS_PACKET <= n; k += TS_PACKET) {
            const uint8_t* t = p + k;
            const int64_t llAt = static_cast<int64_t>(k);
            if (t[0] != 0x47) {
                errors.Add("structure", "no sync byte" + At(llAt));
                break;
            }
            const bool bStart = (t[1] & 0x40) != 0;
            const int nPid = (t[1] & 0x1F) << 8 | t[2];
            // The two bits are separate flags: 1 is a payload alone, 2 an adaptation field alone,
            // 3 both.
            const int nControl = t[3] >> 4 & 3;
            const int nCc = t[3] & 0x0F;
            if ((t[1] & 0x80) != 0) {
                errors.Add("structure", "transport_error_indicator set" + At(llAt));
            }
            // Null packets are padding and have no counter to check. Their bytes still count in
            // the offsets, so they are part of the rate and of the interpolated times.
            if (nPid == 0x1FFF) {
                continue;
            }
            if (nControl == 0) {
                errors.Add("structure", "adaptation_field_control 0" + At(llAt));
                continue;
            }
            size_t nPayloadAt = 4;
            bool bDiscontinuity = false;
            if (nControl & 2) {
                const size_t nField = t[4];
                // After the 4-byte head and the length byte 183 bytes are left. With a payload the
                // field may take at most 182, which leaves the payload at least one byte.
                if (nField > 183 || (nControl == 3 && nField > 182)) {
                    errors.Add("structure", "adaptation field length" + At(llAt));
                    continue;
                }
                if (nField > 0) {
                    bDiscontinuity = (t[5] & 0x80) != 0;
                    // Seven bytes are the flags byte and the six bytes of the PCR.
                    if ((t[5] & 0x10) != 0 && nField >= 7) {
                        const int64_t llBase = int64_t{t[6]} << 25 | int64_t{t[7]} << 17 |
                                               int64_t{t[8]} << 9 | int64_t{t[9]} << 1 | t[10] >> 7;
                        const int nExt = (t[10] & 1) << 8 | t[11];
                        // The PCR PID is -1 until a PMT is read, so a PCR ahead of the first PMT
                        // is reported here as well.
                        if (nPid != nPcrPid) {
                            errors.Add("structure", "PCR on PID " + std::to_string(nPid) +
                                                        ", not the PCR PID" + At(llAt));
                        } else {
                            int64_t llPcr = llBase * 300 + nExt;
                            if (!reading.clock.empty()) {
                                llPcr = Unwrap(llPcr, reading.clock.back().llClock, WRAP_27);
                            }
                            // A PCR gives the time at which the byte with the last bit of its base
                            // arrives; that is t[10], hence the offset of 10.
                            reading.clock.push_back({llAt + 10, llPcr, 0});
                        }
                    }
                }
                nPayloadAt = 5 + nField;
            }
            // A payload advances the counter; a packet without one, or a single repeat, does not.
            if (nControl & 1) {
                auto it = continuity.find(nPid);
                // The counter has four bits, so 0 is the right value after 15. A signalled
                // discontinuity excuses a jump.
                if (it != continuity.end() && !bDiscontinuity && nCc != ((it->second + 1) & 15) &&
                    nCc != it->second) {
                    errors.Add("continuity", "PID " + std::to_string(nPid) + " counter " +
                                                 std::to_string(nCc) + " after " +
                                                 std::to_string(it->second) + At(llAt));
                }
                continuity[nPid] = nCc;
            }
            if (!(nControl & 1)) {
                continue;
            }
            const uint8_t* pPayload = t + nPayloadAt;
            const size_t nPayload = TS_PACKET - nPayloadAt;
            if (nPid == 0) {
                patOffsets.push_back(llAt);
                const std::vector<uint8_t> s =
                    bStart ? SectionOf(pPayload, nPayload) : std::vector<uint8_t>{};
                if (s.empty() || s[0] != 0) {
                    errors.Add("structure", "PAT" + At(llAt));
                    continue;
                }
                // Entries of four bytes start after the 8-byte head, and the last four bytes are
                // the CRC. In a 16-byte section the entry at 8 is read (8 + 4 + 4 = 16) and the
                // loop ends at 12. Program 0 names the network table's PID and is passed over.
                for (size_t e = 8; e + 4 + 4 <= s.size(); e += 4) {
                    const int nProgram = s[e] << 8 | s[e + 1];
                    if (nProgram != 0) {
                        const int nPid2 = (s[e + 2] & 0x1F) << 8 | s[e + 3];
                        if (nPmtPid >= 0 && nPmtPid != nPid2) {
                            errors.Add("structure", "PMT PID changes" + At(llAt));
                        }
                        nPmtPid = nPid2;
                        break;
                    }
                }
                continue;
            }
            if (nPid == nPmtPid) {
                pmtOffsets.push_back(llAt);
                const std::vector<uint8_t> s =
                    bStart ? SectionOf(pPayload, nPayload) : std::vector<uint8_t>{};
                if (s.empty() || s[0] != 2) {
                    errors.Add("structure", "PMT" + At(llAt));
                    continue;
                }
                nPcrPid = (s[8] & 0x1F) << 8 | s[9];
                const size_t nInfo = (size_t{s[10]} & 0x0F) << 8 | s[11];
                // Each entry has five fixed bytes and then its own descriptors, so the step is
                // taken at the end of the body; the bound keeps the 4-byte CRC from being read as
                // an entry.
                for (size_t e = 12 + nInfo; e + 5 + 4 <= s.size();) {
                    const int nType = s[e];
                    const int nPid2 = (s[e + 1] & 0x1F) << 8 | s[e + 2];
                    const size_t nEsInfo = (size_t{s[e + 3]} & 0x0F) << 8 | s[e + 4];
                    // Types 1 and 2 are MPEG-1 and MPEG-2 video, 3 and 4 are MPEG-1 and MPEG-2
                    // audio.
                    if (nType == 0x01 || nType == 0x02) {
                        streams[nPid2] = true;
                    } else if (nType == 0x03 || nType == 0x04) {
                        streams[nPid2] = false;
                    } else {
                        errors.Add("structure", "stream type " + std::to_string(nType) +
                                                    " in the PMT" + At(llAt));
                    }
                    e += 5 + nEsInfo;
                }
                continue;
            }
            if (streams.count(nPid) == 0 && nPid >= TABLE_PIDS_END) {
                // Until both tables are read an unknown PID may yet be named by them, so it is
                // only noted, and reported once after the pass. Later the one PID allowed outside
                // the stream list is the PCR's, which may have packets of its own.
                if (nPmtPid < 0 || nPcrPid < 0) {
                    bPesBeforeTables = true;
                } else if (nPid != nPcrPid) {
                    errors.Add("structure", "packet of PID " + std::to_string(nPid) +
                                                ", which the PMT does not name" + At(llAt));
                }
                continue;
            }
            if (streams.count(nPid) == 0) {
                continue;
            }
            TsPesBuilder& b = builders[nPid];
            if (bStart) {
                // The start of a new packet is what ends the previous one, so finish must run
                // before the builder is filled again.
                finish(nPid, b);
                b.bOpen = true;
                b.llOffset = llAt;
                b.bytes.assign(pPayload, pPayload + nPayload);
            } else if (b.bOpen) {
                b.bytes.insert(b.bytes.end(), pPayload, pPayload + nPayload);
            } else {
                // A builder is closed only before the first start on its PID, because finish is
                // followed at once by a new opening.
                errors.Add("structure", "payload before the first PES start on PID " +
                                            std::to_string(nPid) + At(llAt));
            }
        }
        // The last packet of each PID has no successor to end it.
        for (auto& entry : builders) {
            finish(entry.first, entry.second);
        }
        if (bPesBeforeTables) {
            errors.Add("structure", "packets before the PAT and PMT");
        }
        if (patOffsets.empty() || pmtOffsets.empty()) {
            errors.Add("structure", "no PAT or no PMT");
        }
        // Packets were added in the order in which they ended, and a long video packet ends after
        // audio that began later. The checks name the first offender in the file, and timeOf runs
        // fastest on rising offsets.
        std::sort(reading.pes.begin(), reading.pes.end(),
                  [](const MuxPes& a, const MuxPes& b) { return a.llOffset < b.llOffset; });

        // Arrival by interpolation between the PCRs around a byte (extrapolated at the ends).
        if (reading.clock.size() < 2) {
            errors.Add("clock", "fewer than two PCRs");
            // A single PCR gives no rate to interpolate with. With the clock emptied timeOf
            // answers -1, and the packets' arrivals count as not known.
            reading.clock.clear();
        }
        const std::vector<MuxClockPoint>& c = reading.clock;
        // The PCRs are in the order of their offsets and the offsets asked mostly come in order
        // too: the search goes on from where the last one ended, and from the start only when
        // the offset lies before that.
        size_t iAt = 1;
        auto timeOf = [&c, &iAt](int64_t llOffset) {
            if (c.empty()) {
                return int64_t{-1};
            }
            if (iAt >= c.size() || c[iAt - 1].llOffset >= llOffset) {
                iAt = 1;
            }
            // Stops at the last pair of PCRs, so an offset beyond them is extrapolated from that
            // pair; one before the first PCR uses the first pair in the same way.
            while (iAt + 1 < c.size() && c[iAt].llOffset < llOffset) {
                ++iAt;
            }
            const size_t i = iAt;
            const MuxClockPoint& a = c[i - 1];
            const MuxClockPoint& b = c[i];
            if (b.llOffset == a.llOffset) {
                return a.llClock;
            }
            // With PCRs of 0 and 2,700,000 at offsets 1,000 and 19,000, offset 10,000 lies
            // halfway: 9,000 * 2,700,000 / 18,000 = 1,350,000, or 0.05 s.
            return a.llClock +
                   (llOffset - a.llOffset) * (b.llClock - a.llClock) / (b.llOffset - a.llOffset);
        };
        for (MuxPes& pes : reading.pes) {
            pes.llArrival = timeOf(pes.llOffset);
        }
        auto checkRepeat = [&](const std::vector<int64_t>& offsets, const char* pszName) {
            // The first gap is measured from the start of the file, so a table that first appears
            // too late is reported as well.
            int64_t llLast = timeOf(0);
            for (int64_t llOffset : offsets) {
                const int64_t llTime = timeOf(llOffset);
                if (!c.empty() && llTime - llLast > PAT_SPACING_MAX) {
                    errors.Add("repetition", std::string(pszName) + " " + Seconds(llTime - llLast) +
                                                 " after the last" + At(llOffset));
                }
                llLast = llTime;
            }
        };
        checkRepeat(patOffsets, "PAT");
        checkRepeat(pmtOffsets, "PMT");

        // The rate between the PCRs, the median of the bytes.
        std::vector<std::pair<int64_t, int64_t>> rates;  // bytes per second, bytes
        int64_t llBytes = 0;
        for (size_t i = 1; i < c.size(); ++i) {
            const int64_t llSpan = c[i].llClock - c[i - 1].llClock;
            const int64_t llBetween = c[i].llOffset - c[i - 1].llOffset;
            // A pair of PCRs without a step forward in time has no rate and would divide by zero
            // or give a negative one.
            if (llSpan > 0 && llBetween > 0) {
                rates.emplace_back(llBetween * CLOCK_27 / llSpan, llBetween);
                llBytes += llBetween;
            }
        }
        std::sort(rates.begin(), rates.end());
        int64_t llSum = 0;
        for (const auto& rate : rates) {
            llSum += rate.second;
            // The rates are sorted and weighted by their bytes: for rates 100, 200 and 900 over
            // 10, 50 and 40 bytes the sums are 10 and then 60, which passes half of 100, so the
            // result is 200. A short burst or pause does not move it.
            if (2 * llSum >= llBytes) {
                // A transport stream states no rate in its headers; this measured one takes that
                // place in CheckMuxClock's rate check.
                reading.llDeclaredRate = rate.first;
                break;
            }
        }
    }
    return reading;
}

namespace {

// The peak of payload bytes per second over sliding 1 s windows of DTS (PTS without one;
// packets without a timestamp count at their stream's last one).
int64_t MuxPeakRate(const MuxReading& reading) {
    std::vector<std::pair<int64_t, int64_t>> events;  // 27 MHz time, bytes
    std::map<bool, int64_t> last;                     // by kind: the last unwrapped time
    for (const MuxPes& pes : reading.pes) {
        int64_t llTime = -1;
        if (pes.bPts && pes.llArrival >= 0) {
            // PTS and DTS wrap too, so the time is unwrapped next to the packet's arrival, which
            // already runs on across the wrap.
            llTime = Unwrap((pes.bDts ? pes.llDts : pes.llPts) * 300, pes.llArrival, WRAP_27);
            last[pes.bVideo] = llTime;
        } else if (last.count(pes.bVideo) != 0) {
            llTime = last[pes.bVideo];
        }
        // Packets ahead of their kind's first usable timestamp have no time to count at and are
        // left out.
        if (llTime >= 0) {
            events.emplace_back(llTime, pes.llPayload);
        }
    }
    // Video and audio are interleaved by arrival, not by DTS, and the sliding window needs rising
    // times.
    std::sort(events.begin(), events.end());
    int64_t llPeak = 0;
    int64_t llWindow = 0;
    size_t nFirst = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        llWindow += events[i].second;
        // An event exactly one second older drops out. Events of 100, 200 and 300 bytes at 0, 0.5
        // and 1 s give windows of 100, 300 and 500, so the peak is 500. nFirst cannot pass i,
        // since an event is 0 from itself.
        while (events[i].first - events[nFirst].first >= CLOCK_27) {
            llWindow -= events[nFirst++].second;
        }
        llPeak = std::max(llPeak, llWindow);
    }
    return llPeak;
}

}  // namespace

std::vector<std::string> CheckMuxClock(const MuxReading& reading) {
    std::vector<std::string> out;
    {
        ErrorList errors(&out);
        const char* pszClock = reading.bTransport ? "PCR" : "SCR";
        const std::vector<MuxClockPoint>& c = reading.clock;
        if (c.empty()) {
            errors.Add("clock", std::string("no ") + pszClock);
        }
        for (size_t i = 1; i < c.size(); ++i) {
            const int64_t llStep = c[i].llClock - c[i - 1].llClock;
            // Two packs may not share an SCR, while a PCR equal to the one before it is let
            // through.
            if (llStep < 0 || (!reading.bTransport && llStep == 0)) {
                errors.Add("clock", std::string(pszClock) + " goes back by " + Seconds(-llStep) +
                                        At(c[i].llOffset));
            }
            if (llStep > (reading.bTransport ? PCR_SPACING_MAX : SCR_SPACING_MAX)) {
                errors.Add("clock spacing", std::string(pszClock) + " step of " + Seconds(llStep) +
                                                At(c[i].llOffset));
            }
            if (!reading.bTransport && reading.llDeclaredRate > 0) {
                // The previous pack's bytes take this long at the rate its header declares.
                const int64_t llDelivery = c[i - 1].llBytes * CLOCK_27 / reading.llDeclaredRate;
                // At 1,260,000 bytes/s a pack of 2048 bytes takes 43,885 ticks, so with the slack
                // a step of 43,585 passes and 43,584 does not. The rate is the highest of the
                // stream's pack headers, which makes this the shortest delivery time.
                if (llStep >= 0 && llStep + OVERLAP_SLACK < llDelivery) {
                    errors.Add("clock", "pack begins " + Seconds(llDelivery - llStep) +
                                            " before the previous one is delivered" +
                                            At(c[i].llOffset));
                }
            }
        }
        // Late and early packets are gathered into one error each, with their number, the worst
        // case and the first offset, because one shift of the clock would otherwise repeat for
        // packet after packet.
        int64_t llLate = 0;
        int64_t llEarly = 0;
        int64_t llWorstLate = 0;
        int64_t llWorstEarly = 0;
        int64_t llLateAt = -1;
        int64_t llEarlyAt = -1;
        // A packet without a timestamp carries more of the unit the last timestamp of its
        // stream belongs to: its bytes too are due by then.
        std::map<bool, int64_t> lastDue;
        for (const MuxPes& pes : reading.pes) {
            // Without an arrival, or before the stream's first timestamp, there is nothing to
            // compare.
            if (pes.llArrival < 0 || (!pes.bPts && lastDue.count(pes.bVideo) == 0)) {
                continue;
            }
            const int64_t llDue =
                pes.bPts ? Unwrap((pes.bDts ? pes.llDts : pes.llPts) * 300, pes.llArrival, WRAP_27)
                         : lastDue[pes.bVideo];
            lastDue[pes.bVideo] = llDue;
            const int64_t llAhead = llDue - pes.llArrival;
            if (llAhead < 0) {
                // The count is tested before it goes up, so the offset is stored at the first late
                // packet and kept from then on.
                llLateAt = llLate++ == 0 ? pes.llOffset : llLateAt;
                llWorstLate = std::max(llWorstLate, -llAhead);
            } else if (llAhead > EARLY_MAX && pes.bPts) {
                llEarlyAt = llEarly++ == 0 ? pes.llOffset : llEarlyAt;
                llWorstEarly = std::max(llWorstEarly, llAhead);
            }
        }
        if (llLate > 0) {
            errors.Add("clock", std::to_string(llLate) +
                                    " packets arrive after their DTS, by up to " +
                                    Seconds(llWorstLate) + ", the first" + At(llLateAt));
        }
        if (llEarly > 0) {
            errors.Add("clock", std::to_string(llEarly) +
                                    " packets arrive more than 0.7 s before their DTS, up to " +
                                    Seconds(llWorstEarly) + ", the first" + At(llEarlyAt));
        }
        const int64_t llPeak = MuxPeakRate(reading);
        // This is rate > 1.5 * peak in whole numbers: for a peak of 1,000,000 bytes/s a rate of
        // 1,500,000 passes and 1,500,001 is an error. Without timed packets the peak is 0 and the
        // check is left out.
        if (llPeak > 0 && reading.llDeclaredRate * 2 > llPeak * 3) {
            errors.Add("rate", "declared " + std::to_string(reading.llDeclaredRate) +
                                   " bytes/s, over 1.5 times the peak of " +
                                   std::to_string(llPeak) + " bytes/s");
        }
    }
    return out;
}
