// The PES header parser over header byte strings: both forms, what each field says, and how a
// header that is cut, malformed or longer than its packet fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/pes_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "00 00 01 e0" to bytes; "*16 ff" stands for 16 bytes ff.
Bytes Hex(const char* psz) {
    Bytes b;
    const char* p = psz;
    // Spaces between items are skipped here, so how the cases group their bytes makes no
    // difference. An empty string gives an empty vector.
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        int nRepeat = 1;
        char* pEnd = nullptr;
        // For "*16 ff", strtol reads 16 and leaves pEnd on the space, and the + 1 steps over it to
        // the first hex digit. So exactly one space must stand between the count and its byte.
        if (*p == '*') {
            nRepeat = static_cast<int>(std::strtol(p + 1, &pEnd, 10));
            p = pEnd + 1;
        }
        // The two-character copy keeps strtol to one byte. Each byte must be written with two
        // digits, because p moves on by two whatever was converted.
        const long lByte = std::strtol(std::string(p, 2).c_str(), &pEnd, 16);
        b.insert(b.end(), static_cast<size_t>(nRepeat), static_cast<uint8_t>(lByte));
        p += 2;
    }
    return b;
}

const char* StatusName(PesHeaderStatus nStatus) {
    switch (nStatus) {
        case PES_HEADER_VALID:
            return "valid";
        case PES_HEADER_NO_START_CODE:
            return "no start code";
        case PES_HEADER_TRUNCATED:
            return "truncated";
        case PES_HEADER_MALFORMED:
            return "malformed";
        case PES_HEADER_BAD_MARKER:
            return "bad marker";
        case PES_HEADER_PAST_END:
            return "past end";
    }
    // Reached only by a value outside the cases above. No expected text is "?", so such a status
    // fails its comparison.
    return "?";
}

std::string Hex2(int n) {
    // Room for two digits and the terminating zero; the mask below keeps a negative or larger n
    // from needing more.
    char sz[3];
    std::snprintf(sz, sizeof sz, "%02x", n & 0xFF);
    return sz;
}

// One line for what a parse found: the status alone when it failed, else every field that is
// not at its default.
std::string Describe(PesHeaderStatus nStatus, const PesHeader& h) {
    // After a failure the fields of h are not read, so the tests say nothing about what the parser
    // leaves in them.
    if (nStatus != PES_HEADER_VALID) {
        return StatusName(nStatus);
    }
    // The order of the parts below is part of each expected text: a field moved or renamed here
    // must be changed in the cases too.
    std::string s = h.bMpeg2 ? "mpeg2" : "mpeg1";
    // The packet size counts the six bytes up to and including the length: 00 0d is 13, shown as
    // packet=19, and ff ff gives 65541. A length of zero is shown as packet=0, not 6.
    s += " id=" + Hex2(h.byStreamId) + " header=" + std::to_string(h.nHeaderSize) +
         " packet=" + std::to_string(h.nPacketSize);
    // Byte 84 is expected as 04 and bf as 3f, so the leading bits 10 of the MPEG-2 form are not
    // part of the flags; a plain 80 prints nothing.
    if (h.byFlags != 0) {
        s += " flags=" + Hex2(h.byFlags);
    }
    // An overrun leaves the header valid. A PTS takes 5 bytes and a CRC 2, so data length 05 with
    // both announced overruns, while 07 has room.
    if (h.bFieldsOverrun) {
        s += " overrun";
    }
    // Counts the ff bytes that open an MPEG-1 header. Those at the end of an MPEG-2 header are
    // expected to add only to the header size.
    if (h.nStuffing != 0) {
        s += " stuffing=" + std::to_string(h.nStuffing);
    }
    if (h.bStdBuffer) {
        // Scale, then size: 60 2e gives 1/46 and 5f ff gives 0/8191, the size being the low 13
        // bits and the scale the bit above them.
        s += " std=" + std::to_string(h.nStdBufferScale) + "/" + std::to_string(h.nStdBufferSize);
    }
    // Presence has its own flag because zero is a real timestamp: the longest MPEG-1 case expects
    // pts=0.
    if (h.bPts) {
        s += " pts=" + std::to_string(h.llPts);
    }
    if (h.bDts) {
        s += " dts=" + std::to_string(h.llDts);
    }
    if (h.bPrefixMismatch) {
        s += " prefix-mismatch";
    }
    return s;
}

// n must lie between 0 and b.size(). At 0 the copy is empty and its data() may be null, so the
// parser has to accept that pair.
std::string Parse(const Bytes& b, int n) {
    // Exactly n bytes on the heap, so that a read past them is the sanitizer's finding.
    const Bytes given(b.begin(), b.begin() + n);
    PesHeader h;
    const PesHeaderStatus nStatus = PesHeaderParse(given.data(), n, &h);
    return Describe(nStatus, h);
}

// Timestamps written out by hand: 2b 24 69 ac f1 is prefix 0010, [32..30] = 5, [29..15] =
// 0x1234, [14..0] = 0x5678; 3b.. is the same after prefix 0011; 11 00 05 bf 21 is 90000, DTS.
const std::string PTS_HIGH = std::to_string((int64_t{5} << 30) | (0x1234 << 15) | 0x5678);

// Some names occur in both the MPEG-2 and the MPEG-1 group, so a name in a failure trace may fit
// two cases. The expected text is a std::string because some entries are joined with PTS_HIGH at
// run time.
struct HeaderCase {
    const char* pszName;
    const char* pszBytes;
    std::string expected;
};

// Must stay below PTS_HIGH, since both are initialized at run time in order of definition. An
// MPEG-2 header is 9 bytes plus its data length: c8 is 200, giving 209, valid though only 14 bytes
// are there. An MPEG-1 header is 6 bytes plus its fields: 2 stuffing, 2 std and 5 PTS give 15.
// Where a header both passes its packet's end and has clear marker bits, "past end" is the
// expected answer.
const HeaderCase CASES[] = {
    // MPEG-2
    {"pts", "00 00 01 e0 00 0d 84 80 05 2b 24 69 ac f1 aa bb cc dd ee",
     "mpeg2 id=e0 header=14 packet=19 flags=04 pts=" + PTS_HIGH},
    {"pts and dts", "00 00 01 e1 00 0f 80 c0 0a 3b 24 69 ac f1 11 00 05 bf 21 aa bb",
     "mpeg2 id=e1 header=19 packet=21 pts=" + PTS_HIGH + " dts=90000"},
    {"no timestamps, header stuffing", "00 00 01 c0 00 08 bf 00 03 ff ff ff aa bb",
     "mpeg2 id=c0 header=12 packet=14 flags=3f"},
    {"unbounded", "00 00 01 e0 00 00 84 80 05 21 00 05 bf 21 aa",
     "mpeg2 id=e0 header=14 packet=0 flags=04 pts=90000"},
    {"longest length", "00 00 01 e0 ff ff 80 00 00 aa", "mpeg2 id=e0 header=9 packet=65541"},
    {"header longer than the bytes given", "00 00 01 e0 00 00 80 80 c8 21 00 05 bf 21",
     "mpeg2 id=e0 header=209 packet=0 pts=90000"},
    {"header ends at the packet's end", "00 00 01 e0 00 08 80 80 05 21 00 05 bf 21",
     "mpeg2 id=e0 header=14 packet=14 pts=90000"},
    {"pts prefix 0011 without dts", "00 00 01 e0 00 08 80 80 05 3b 24 69 ac f1",
     "mpeg2 id=e0 header=14 packet=14 pts=" + PTS_HIGH + " prefix-mismatch"},
    {"dts prefix 0010", "00 00 01 e0 00 0d 80 c0 0a 3b 24 69 ac f1 21 00 05 bf 21",
     "mpeg2 id=e0 header=19 packet=19 pts=" + PTS_HIGH + " dts=90000 prefix-mismatch"},
    {"crc announced, no room", "00 00 01 e0 00 08 80 82 05 21 00 05 bf 21",
     "mpeg2 id=e0 header=14 packet=14 overrun pts=90000"},
    {"crc announced, room", "00 00 01 e0 00 0a 80 82 07 21 00 05 bf 21 12 34",
     "mpeg2 id=e0 header=16 packet=16 pts=90000"},
    {"fields after the timestamps, no room", "00 00 01 e0 00 11 80 3f 0d *13 ff aa",
     "mpeg2 id=e0 header=22 packet=23 overrun"},
    {"fields after the timestamps, room", "00 00 01 e0 00 11 80 3f 0e *14 ff",
     "mpeg2 id=e0 header=23 packet=23"},
    {"pts_dts_flags 01", "00 00 01 e0 00 0d 84 40 05 2b 24 69 ac f1", "malformed"},
    {"dts without room", "00 00 01 e0 00 0d 84 c0 05 3b 24 69 ac f1", "malformed"},
    {"pts without room", "00 00 01 e0 00 0d 84 80 04 2b 24 69 ac f1", "malformed"},
    {"pts first marker", "00 00 01 e0 00 0d 84 80 05 2a 24 69 ac f1", "bad marker"},
    {"pts second marker", "00 00 01 e0 00 0d 84 80 05 2b 24 68 ac f1", "bad marker"},
    {"pts third marker", "00 00 01 e0 00 0d 84 80 05 2b 24 69 ac f0", "bad marker"},
    {"dts marker", "00 00 01 e0 00 0d 80 c0 0a 3b 24 69 ac f1 11 00 05 bf 20", "bad marker"},
    {"header past the packet's end", "00 00 01 e0 00 07 84 80 05 21 00 05 bf 21 aa bb", "past end"},
    {"past the end, markers unread", "00 00 01 e0 00 03 84 80 05 20 00 04 be 20", "past end"},
    {"cut in the pts", "00 00 01 e0 00 0d 84 80 05 2b 24 69 ac", "truncated"},
    {"cut before the data length", "00 00 01 e0 00 0d 84 80", "truncated"},
    {"cut before the form", "00 00 01 e0 00 0d", "truncated"},
    {"no start code", "00 00 02 e0 00 0d 84 80 05 2b 24 69 ac f1", "no start code"},
    {"start code shifted", "00 01 01 e0 00 0d 84 80 05 2b 24 69 ac f1", "no start code"},
    // MPEG-1
    {"stuffing, std, pts", "00 00 01 c0 00 0d ff ff 60 2e 2b 24 69 ac f1 aa bb cc dd",
     "mpeg1 id=c0 header=15 packet=19 stuffing=2 std=1/46 pts=" + PTS_HIGH},
    {"std scale 0, largest size", "00 00 01 c0 00 08 5f ff 21 00 05 bf 21 aa",
     "mpeg1 id=c0 header=13 packet=14 std=0/8191 pts=90000"},
    {"pts and dts", "00 00 01 e0 00 0c 3b 24 69 ac f1 11 00 05 bf 21 aa bb",
     "mpeg1 id=e0 header=16 packet=18 pts=" + PTS_HIGH + " dts=90000"},
    {"dts prefix 0010", "00 00 01 e0 00 0a 3b 24 69 ac f1 21 00 05 bf 21",
     "mpeg1 id=e0 header=16 packet=16 pts=" + PTS_HIGH + " dts=90000 prefix-mismatch"},
    {"no timestamps", "00 00 01 c0 00 03 0f aa bb", "mpeg1 id=c0 header=7 packet=9"},
    {"longest: 16 stuffing, std, pts and dts",
     "00 00 01 e0 00 1d *16 ff 40 01 31 00 01 00 01 11 00 05 bf 21 aa",
     "mpeg1 id=e0 header=34 packet=35 stuffing=16 std=0/1 pts=0 dts=90000"},
    {"unbounded", "00 00 01 e0 00 00 0f aa", "mpeg1 id=e0 header=7 packet=0"},
    {"17 stuffing bytes", "00 00 01 c0 00 13 *17 ff 0f aa", "malformed"},
    {"no field begins", "00 00 01 c0 00 05 ff 10 aa bb cc", "malformed"},
    {"mpeg-2 byte after stuffing", "00 00 01 c0 00 05 ff 80 00 00 aa", "malformed"},
    {"pts marker", "00 00 01 c0 00 08 2b 24 69 ac f0 aa bb cc", "bad marker"},
    {"dts marker", "00 00 01 e0 00 0a 3b 24 69 ac f1 11 00 04 bf 21", "bad marker"},
    {"header past the packet's end", "00 00 01 c0 00 02 ff ff 0f aa", "past end"},
    {"pts past the packet's end", "00 00 01 c0 00 04 21 00 05 bf 21 aa", "past end"},
    {"cut in the stuffing", "00 00 01 c0 00 20 ff ff", "truncated"},
    {"cut in the std field", "00 00 01 c0 00 20 ff 60 2e", "truncated"},
    {"cut in the pts", "00 00 01 c0 00 20 ff 21 00 05 bf", "truncated"},
    {"cut in the dts", "00 00 01 c0 00 20 31 00 05 bf 21 11 00", "truncated"},
};

TEST(PesHeader, ReadsEachCase) {
    for (const HeaderCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const Bytes b = Hex(c.pszBytes);
        // The whole byte string is given, so "truncated" here means the case itself is cut short.
        EXPECT_EQ(Parse(b, static_cast<int>(b.size())), c.expected);
    }
}

// Cut short anywhere, a header is truncated until the bytes hold what it needs, then reads as
// it does whole; PES_HEADER_READ_SIZE bytes are always enough.
TEST(PesHeader, CutBytesReadTruncatedOrAsWhole) {
    for (const HeaderCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const Bytes b = Hex(c.pszBytes);
        const int nSize = static_cast<int>(b.size());
        const std::string whole = Parse(b, nSize);
        bool bEnough = false;
        // Starts with no bytes and includes nSize, so the last pass repeats the whole parse.
        for (int n = 0; n <= nSize; ++n) {
            SCOPED_TRACE(n);
            const std::string cut = Parse(b, n);
            // Once set, this stays set for the case, so a longer cut may not fall back to
            // "truncated". The first other answer must already equal the whole one, which rules
            // out a passing "bad marker" before "past end". A case that is truncated when whole
            // never sets it.
            if (cut != "truncated") {
                bEnough = true;
            }
            EXPECT_EQ(cut, bEnough ? whole : "truncated");
        }
        // The loop alone would let a header still be truncated at this size; this check does not.
        // The condition keeps Parse from copying past the end of b, and shorter cases were already
        // read whole above.
        if (nSize > PES_HEADER_READ_SIZE) {
            EXPECT_EQ(Parse(b, PES_HEADER_READ_SIZE), whole);
        }
    }
}

}  // namespace
