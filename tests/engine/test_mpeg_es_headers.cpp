// The one reading of the MPEG audio frame header and the video sequence header that the
// elementary-stream layer and the recording summary share.
#include "engine/mpeg_es_headers.h"

#include <gtest/gtest.h>

namespace {

// These two name the expected return value, so each row below states its outcome before its
// numbers.
constexpr bool TAKEN = true;
constexpr bool REFUSED = false;

// Rows that are refused stop after bValid. The default initialisers leave the rest at 0, and the
// test doesn't compare those fields.
struct AudioCase {
    const char* pszName;
    uint8_t aby[4];
    bool bValid;
    // What a header that is taken gives: version, layer, Hz, channels, bit/s, samples, bytes.
    int nVersion = 0;
    int nLayer = 0;
    int nSampleRate = 0;
    int nChannels = 0;
    // 0 stands for free format, where the header names no rate; nFrameBytes is then 0 too.
    int nBitRate = 0;
    int nSamples = 0;
    int nFrameBytes = 0;
};

TEST(MpegAudioHeader, TablesGiveEachVersionAndLayerItsRatesAndFrameSize) {
    // Each refused row is the mp2_48k header with a single field changed, so a refusal can only
    // come from that field: 0xA4 to 0xF4 sets the bit rate index to 15, and 0xA4 to 0xAC sets the
    // frequency index to 3.
    const AudioCase CASES[] = {
        // MPEG-1 layer II, 192 kbit/s, 48 kHz, stereo: 144 * 192000 / 48000.
        {"mp2_48k", {0xFF, 0xFD, 0xA4, 0x00}, TAKEN, 1, 2, 48000, 2, 192000, 1152, 576},
        // MPEG-1 layer I, 32 kbit/s, 44.1 kHz, padded, single channel: 4-byte slots.
        {"mp1_padded", {0xFF, 0xFF, 0x12, 0xC0}, TAKEN, 1, 1, 44100, 1, 32000, 384, 36},
        // MPEG-1 layer III, 320 kbit/s, 32 kHz.
        {"mp3_32k", {0xFF, 0xFB, 0xE8, 0x40}, TAKEN, 1, 3, 32000, 2, 320000, 1152, 1440},
        // MPEG-2 layer III, 64 kbit/s, 24 kHz: half the samples, 72 * 64000 / 24000.
        {"mpeg2_mp3", {0xFF, 0xF3, 0x84, 0x00}, TAKEN, 2, 3, 24000, 2, 64000, 576, 192},
        // MPEG-2.5 layer III, 8 kbit/s, 8 kHz.
        {"mpeg25", {0xFF, 0xE3, 0x18, 0xC0}, TAKEN, 25, 3, 8000, 1, 8000, 576, 72},
        // Free format: a header, but no size of its own.
        {"free_format", {0xFF, 0xFD, 0x04, 0x00}, TAKEN, 1, 2, 48000, 2, 0, 1152, 0},
        {"no_sync", {0xFF, 0x7D, 0xA4, 0x00}, REFUSED},
        {"reserved_version", {0xFF, 0xED, 0xA4, 0x00}, REFUSED},
        {"reserved_layer", {0xFF, 0xF9, 0xA4, 0x00}, REFUSED},
        {"bad_bitrate_index", {0xFF, 0xFD, 0xF4, 0x00}, REFUSED},
        {"reserved_frequency", {0xFF, 0xFD, 0xAC, 0x00}, REFUSED},
        {"reserved_emphasis", {0xFF, 0xFD, 0xA4, 0x02}, REFUSED},
    };
    for (const AudioCase& c : CASES) {
        SCOPED_TRACE(c.pszName);
        MpegAudioHeader h{};
        // An unexpected result ends the whole test here, so the fields below are compared only for
        // a header that was parsed.
        ASSERT_EQ(MpegAudioHeaderParse(c.aby, &h), c.bValid);
        if (!c.bValid) {
            continue;
        }
        EXPECT_EQ(h.nVersion, c.nVersion);
        EXPECT_EQ(h.nLayer, c.nLayer);
        EXPECT_EQ(h.nSampleRate, c.nSampleRate);
        EXPECT_EQ(h.nChannels, c.nChannels);
        EXPECT_EQ(h.nBitRate, c.nBitRate);
        EXPECT_EQ(h.nSamples, c.nSamples);
        EXPECT_EQ(h.nFrameBytes, c.nFrameBytes);
    }
}

TEST(MpegAudioHeader, FramesOfOneStreamShareTheirKindWhateverTheirRateAndPadding) {
    const uint8_t abyFirst[4] = {0xFF, 0xFD, 0xA4, 0x00};
    // Byte 2 is 0x86: rate index 8, the same frequency index 1 as 0xA4, and the padding bit set.
    // The cleared low bit of 0xFC announces the CRC.
    const uint8_t abyOtherRate[4] = {0xFF, 0xFC, 0x86, 0x00};  // 128 kbit/s, padded, CRC
    const uint8_t abyMono[4] = {0xFF, 0xFD, 0xA4, 0xC0};
    const uint8_t abyOtherFrequency[4] = {0xFF, 0xFD, 0xA0, 0x00};
    MpegAudioHeader a{}, b{}, c{}, d{};
    ASSERT_TRUE(MpegAudioHeaderParse(abyFirst, &a));
    ASSERT_TRUE(MpegAudioHeaderParse(abyOtherRate, &b));
    ASSERT_TRUE(MpegAudioHeaderParse(abyMono, &c));
    ASSERT_TRUE(MpegAudioHeaderParse(abyOtherFrequency, &d));
    // Keys are only compared with each other, so their layout may change as long as channel count
    // and sampling frequency still tell streams apart.
    EXPECT_EQ(a.uKindKey, b.uKindKey);
    EXPECT_NE(a.uKindKey, c.uKindKey);
    EXPECT_NE(a.uKindKey, d.uKindKey);
}

// The 8 bytes after 00 00 01 B3: sizes, aspect and frame rate code, bit_rate (18 bits), marker,
// vbv_buffer_size (10 bits), no matrices.
void SequenceBytes(uint8_t* pby, int nWidth, int nHeight, int nAspect, int nRateCode, int nBitRate,
                   bool bMarker, int nVbv) {
    // Nothing is masked to its field width here, so callers must keep sizes below 4096 and the
    // codes below 16. 720 x 576 is 0x2D0 x 0x240 and packs as 2D 02 40.
    pby[0] = static_cast<uint8_t>(nWidth >> 4);
    pby[1] = static_cast<uint8_t>((nWidth & 0xF) << 4 | nHeight >> 8);
    pby[2] = static_cast<uint8_t>(nHeight);
    pby[3] = static_cast<uint8_t>(nAspect << 4 | nRateCode);
    // The 18 bits are split 8, 8 and 2; the casts drop the higher bits already written. 20000
    // gives 0x13, 0x88 and 0.
    pby[4] = static_cast<uint8_t>(nBitRate >> 10);
    pby[5] = static_cast<uint8_t>(nBitRate >> 2);
    // An nVbv of 1024 or more would spill into the marker bit. 112 is split into 3 here and 16 in
    // the next byte, whose low three flag bits stay 0.
    pby[6] = static_cast<uint8_t>((nBitRate & 3) << 6 | (bMarker ? 0x20 : 0) | nVbv >> 5);
    pby[7] = static_cast<uint8_t>((nVbv & 0x1F) << 3);
}

// The 6 bytes after 00 00 01 B5 of a sequence extension: 4:2:0, interlaced.
void ExtensionBytes(uint8_t* pby, int nProfileLevel, int nBitRateExt, int nVbvExt, int nRateN,
                    int nRateD) {
    // The high nibble 1 is the identifier that marks a sequence extension among the other
    // extensions. A profile and level of 0x48 straddles two bytes, giving 0x14 and 0x82.
    pby[0] = static_cast<uint8_t>(0x10 | nProfileLevel >> 4);
    pby[1] = static_cast<uint8_t>((nProfileLevel & 0xF) << 4 | 1 << 1);
    // The size extension bits above the rate bits stay 0, so the width and height of the header
    // stand. The 12 rate bits are split 5 and 7, with a marker bit after them.
    pby[2] = static_cast<uint8_t>(nBitRateExt >> 7);
    pby[3] = static_cast<uint8_t>((nBitRateExt & 0x7F) << 1 | 1);
    pby[4] = static_cast<uint8_t>(nVbvExt);
    // The frame rate is multiplied by (nRateN + 1) / (nRateD + 1), so 0 and 0 leave it unchanged.
    pby[5] = static_cast<uint8_t>(nRateN << 5 | nRateD);
}

TEST(MpegSequenceHeader, ReadsTheHeaderAndTheExtensionsHighBits) {
    uint8_t aby[MPEG_SEQUENCE_HEADER_SIZE];
    SequenceBytes(aby, 720, 576, 2, 3, 20000, true, 112);  // 8 Mbit/s, 224 KiB
    MpegSequence s{};
    ASSERT_TRUE(MpegSequenceHeaderRead(aby, &s));
    EXPECT_EQ(s.video.nWidth, 720);
    EXPECT_EQ(s.video.nHeight, 576);
    EXPECT_EQ(s.video.nAspectCode, 2);
    EXPECT_EQ(s.video.nFrameRateNum, 25);
    EXPECT_EQ(s.video.nFrameRateDen, 1);
    EXPECT_EQ(s.video.llBitRate, 8000000);
    EXPECT_EQ(s.video.nVbvBufferBytes, 112 * 2048);
    // With the header alone the stream counts as MPEG-1, which has only progressive pictures; the
    // extension read below must turn both answers round.
    EXPECT_FALSE(s.video.bMpeg2);
    EXPECT_TRUE(s.video.bProgressive);

    uint8_t abyExt[MPEG_SEQUENCE_EXTENSION_SIZE];
    ExtensionBytes(abyExt, 0x48, 1, 2, 1, 0);  // MP@ML; doubled frame rate
    ASSERT_TRUE(MpegIsSequenceExtension(abyExt));
    // The extension goes into the same s because its values are the high bits of what the header
    // left there.
    MpegSequenceExtensionRead(abyExt, &s);
    EXPECT_TRUE(s.video.bMpeg2);
    EXPECT_EQ(s.video.nProfileLevel, 0x48);
    EXPECT_FALSE(s.video.bProgressive);
    EXPECT_EQ(s.video.nChromaFormat, 1);
    // The extension's 1 sits above the header's 18 bits: (262144 + 20000) * 400 = 112857600 bit/s.
    EXPECT_EQ(s.video.llBitRate, (int64_t{1} << 18 | 20000) * 400);
    // The 10 header bits lie below the extension's: 2048 + 112 = 2160 units of 2048 bytes.
    EXPECT_EQ(s.video.nVbvBufferBytes, (2 << 10 | 112) * 2048);
    EXPECT_EQ(s.video.nFrameRateNum, 50);
    EXPECT_EQ(s.video.nFrameRateDen, 1);
}

TEST(MpegSequenceHeader, AllOnesStatesNoBitRateOnlyWithoutExtensionBits) {
    uint8_t aby[MPEG_SEQUENCE_HEADER_SIZE];
    SequenceBytes(aby, 352, 288, 1, 3, MPEG_BIT_RATE_NOT_STATED, true, 20);
    uint8_t abyExt[MPEG_SEQUENCE_EXTENSION_SIZE];
    MpegSequence s{};
    ASSERT_TRUE(MpegSequenceHeaderRead(aby, &s));
    // 0 means that no rate is stated, and an extension with zero rate bits must leave it so.
    EXPECT_EQ(s.video.llBitRate, 0);
    ExtensionBytes(abyExt, 0x48, 0, 0, 0, 0);
    MpegSequenceExtensionRead(abyExt, &s);
    EXPECT_EQ(s.video.llBitRate, 0);

    // Reading the header again starts a new sequence in the same s, so the rate expected below
    // comes from this header and the next extension alone.
    ASSERT_TRUE(MpegSequenceHeaderRead(aby, &s));
    ExtensionBytes(abyExt, 0x48, 3, 0, 0, 0);
    MpegSequenceExtensionRead(abyExt, &s);
    // Once the extension adds bits, all ones in the low 18 are an ordinary part of the number:
    // 1048575 * 400 = 419430000 bit/s.
    EXPECT_EQ(s.video.llBitRate, (int64_t{3} << 18 | MPEG_BIT_RATE_NOT_STATED) * 400);
}

TEST(MpegSequenceHeader, AHeaderNoStreamCouldHaveIsReadButNotTaken) {
    struct Case {
        const char* pszName;
        int nWidth, nHeight, nAspect, nRateCode;
        bool bMarker;
    };
    // Each row spoils one field of an otherwise acceptable header, so each check is seen to refuse
    // by itself.
    const Case CASES[] = {
        {"no_width", 0, 576, 2, 3, true},          {"no_height", 720, 0, 2, 3, true},
        {"no_aspect", 720, 576, 0, 3, true},       {"reserved_rate_0", 720, 576, 2, 0, true},
        {"reserved_rate_9", 720, 576, 2, 9, true}, {"no_marker", 720, 576, 2, 3, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.pszName);
        uint8_t aby[MPEG_SEQUENCE_HEADER_SIZE];
        SequenceBytes(aby, c.nWidth, c.nHeight, c.nAspect, c.nRateCode, 20000, c.bMarker, 112);
        MpegSequence s{};
        // A refusal still fills s, so a caller has to go by the return value and not by whether
        // the fields look set.
        EXPECT_FALSE(MpegSequenceHeaderRead(aby, &s));
        EXPECT_EQ(s.video.nWidth, c.nWidth);
        // Only codes 1 to 8 stand for a frame rate; for 0 and 9 both parts stay 0, so a caller
        // must not divide by nFrameRateDen after a refusal.
        if (c.nRateCode < 1 || c.nRateCode > 8) {
            EXPECT_EQ(s.video.nFrameRateNum, 0);
            EXPECT_EQ(s.video.nFrameRateDen, 0);
        }
    }
}

}  // namespace
