// The recording summary as --info shows it: the text and the JSON of a summary with two streams
// and a jump, of one with counts of one, of one without packets, and of an input that failed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/summary_text.h"

namespace {

constexpr int64_t FRAME_25 = 3600;   // one picture at 25 fps, in 90 kHz ticks
// In 90 kHz ticks: 1152 * 90000 / 48000 = 2160, which is 0.024 s.
constexpr int64_t MP2_FRAME = 2160;  // 1152 samples at 48 kHz

// Owns a RecordingSummary on the heap and initialises it on construction, so a test sets just the
// fields it cares about. The unique_ptr makes it movable but not copyable, which is enough for
// TwoStreams to return it by value.
struct Summary {
    std::unique_ptr<RecordingSummary> p{new RecordingSummary};
    Summary() { RecordingSummaryInit(p.get()); }
    // Const applies to the pointer and not to what it points to, so fields can be written even
    // through a const Summary.
    RecordingSummary* operator->() const { return p.get(); }
    // The next stream in order of appearance, by its id.
    SummaryStream& Add(uint8_t byStreamId) {
        // The slots start at id 0xC0, so 0xC0 lands in slot 0 and 0xE0 in slot 32. An id below
        // 0xC0 would give a negative index.
        SummaryStream& s = p->aStreams[byStreamId - 0xC0];
        s.bSeen = true;
        s.byStreamId = byStreamId;
        // Takes the count before raising it: the first stream added gets order 0, the second 1.
        // Calling Add twice for one id would count that stream twice.
        s.nOrder = p->nStreams++;
        return s;
    }
};

// What the analysis makes of a recording of MPEG-1 audio and MPEG-2 video whose video jumps by
// 20 s after two pictures; the engine's own tests feed it the packets.
Summary TwoStreams() {
    Summary r;
    r->llSize = 1000000;
    r->llVideoBlocks = 50;
    r->llAudioBlocks = 10;
    r->llTrailingBytes = 7;
    r->llVideoCut = 1;
    // Deliberately not the sum of the streams' packets, which is 1 + 3 = 4: the JSON has to show 5
    // here, so the total must come from this field.
    r->llPackets = 5;
    // Index 1 is the video count; the expected outputs read "1 video, 0 audio".
    r->llBadHeaders[1] = 1;
    SummaryStream& a = r.Add(0xC0);
    a.audio = {.bFound = true,
               .nVersion = 10,
               .nLayer = 2,
               .nSampleRate = 48000,
               .nBitRate = 192000,
               .nChannels = 1,
               .nSamplesPerFrame = 1152};
    a.llPackets = 1;
    a.llPayloadBytes = 1152;
    a.bHasPts = true;
    // 44100 ticks / 90000 = 0.490 s, the start of the audio and, being the earlier of the two, of
    // the whole recording.
    a.llFirstPts = a.llLastPts = a.llStartPts = a.llSegmentStart = 44100;
    // With nothing in llEarlierSpans, the stream's duration is this one segment: 2160 ticks, or
    // 0.024 s.
    a.llSegmentEnd = 44100 + MP2_FRAME;
    SummaryStream& v = r.Add(0xE0);
    v.video = {.bFound = true,
               .bMpeg2 = true,
               .nWidth = 720,
               .nHeight = 576,
               .nFrameRateNum = 25,
               .nFrameRateDen = 1,
               .llBitRate = 8000000,
               .nAspectCode = 3};
    v.llPackets = 3;
    v.llPayloadBytes = 40;
    v.bHasPts = true;
    v.llFirstPts = v.llStartPts = 45000;
    // 45000 + 20 * 90000 = 1845000 ticks, shown as 0:00:20.500. The current segment begins again
    // at this PTS, so the gap does not count towards the duration.
    v.llLastPts = v.llSegmentStart = 45000 + 20 * PTS_CLOCK;
    v.llSegmentEnd = v.llSegmentStart + FRAME_25;
    // The two pictures before the jump, 7200 ticks. Together with the 3600 of the last segment
    // they make 10800 ticks, the 0.120 s expected for the stream.
    v.llEarlierSpans = 2 * FRAME_25;
    v.llJumps = 1;
    // The jump goes from the second picture's PTS, 48600 (0.540 s), to 1845000 (20.500 s). The
    // byte position 540000 merely resembles the first time and has nothing to do with it.
    r->aEvents[0] = {TS_EVENT_JUMP, 0xE0, 540000, 45000 + FRAME_25, 45000 + 20 * PTS_CLOCK};
    r->nEvents = 1;
    return r;
}

// Compares the whole text, so wording, line order and rounding are all fixed here. The 0.120 s of
// the recording leave the 20 s gap out, and the audio's lead of 0.010 s is (45000 - 44100) /
// 90000.
TEST(SummaryText, TextSaysWhatTheRecordingHolds) {
    const Summary s = TwoStreams();
    EXPECT_EQ(FormatSummaryText(s.p.get(), "show.yvl"),
              "show.yvl: 1000000 bytes, 50 video blocks and 10 audio blocks, 7 bytes after the "
              "last whole block\n"
              "  duration 0.120 s from PTS 0:00:00.490\n"
              "  stream 0xc0: MPEG-1 audio layer II, 48000 Hz, 192 kbit/s, mono; 1 packet; PTS "
              "0:00:00.490 to 0:00:00.490, 0.024 s\n"
              "  stream 0xe0: MPEG-2 video, 720x576, 25 fps, 8000 kbit/s; 3 packets; PTS "
              "0:00:00.500 to 0:00:20.500, 0.120 s\n"
              "  start codes without a valid PES header (inside a payload, or damage): 1 video, "
              "0 audio\n"
              "  audio starts 0.010 s before the video\n"
              "  timestamps: 1 jump over 1 s, 0 wraps\n"
              "    jump in 0xe0 at byte 540000: PTS 0:00:00.540 to 0:00:20.500\n"
              "  packets cut at the carry limit: 1 video, 0 audio\n");
}

// Covers the singular nouns, a file name that needs quoting, and a stream with neither a parsed
// header nor a PTS, which must still get its line.
TEST(SummaryText, CountsOfOneAndOddNamesInTheText) {
    Summary s;
    s->llSize = 1;
    s->llVideoBlocks = 1;
    s->llAudioBlocks = 1;
    s->llTrailingBytes = 1;
    SummaryStream& v = s.Add(0xE0);
    v.llPackets = 1;
    v.llShort = 1;
    const std::string strText = FormatSummaryText(s.p.get(), "\x1b[2Jx\n.yvl");
    // Cutting at the first line end works because the one inside the name is shown as an escape.
    // Were it printed raw, the cut would fall inside the name and the comparison would fail.
    EXPECT_EQ(strText.substr(0, strText.find('\n') + 1),
              "$'\\033''[2Jx'$'\\n''.yvl': 1 byte, 1 video block and 1 audio block, 1 byte after "
              "the last whole block\n");
    EXPECT_NE(strText.find("  stream 0xe0: video, no header found; 1 packet; no PTS\n"
                           "    1 packet shorter than declared\n"),
              std::string::npos)
        << strText;
}

TEST(SummaryText, JsonHoldsTheSameInOneObject) {
    const Summary s = TwoStreams();
    // The null third argument becomes "error":null. The offset is audio minus video, (44100 -
    // 45000) / 90000 = -0.010000, so a negative value means that the audio starts first. Times are
    // in seconds, while first_pts, last_pts and the event's PTS values stay in ticks.
    EXPECT_EQ(
        FormatSummaryJson(s.p.get(), "a \"b\".yvl", nullptr),
        "{\"file\":\"a \\\"b\\\".yvl\",\"size\":1000000,\"blocks\":{\"video\":50,\"audio\":10},"
        "\"trailing_bytes\":7,\"packets\":5,\"start\":0.490000,\"duration\":0.120000,"
        "\"audio_video_offset\":-0.010000,\"streams\":["
        "{\"id\":\"0xc0\",\"kind\":\"audio\",\"codec\":\"mp2\",\"version\":\"MPEG-1\","
        "\"layer\":2,\"sample_rate\":48000,\"bit_rate\":192000,\"channels\":1,\"packets\":1,"
        "\"short_packets\":0,\"without_pts\":0,\"payload_bytes\":1152,"
        "\"first_pts\":44100,\"last_pts\":44100,\"start\":0.490000,\"duration\":0.024000,"
        "\"jumps\":0,\"wraps\":0},"
        "{\"id\":\"0xe0\",\"kind\":\"video\",\"codec\":\"mpeg2video\",\"width\":720,"
        "\"height\":576,\"frame_rate\":\"25/1\",\"fps\":25,\"bit_rate\":8000000,"
        "\"packets\":3,\"short_packets\":0,\"without_pts\":0,"
        "\"payload_bytes\":40,\"first_pts\":45000,\"last_pts\":1845000,\"start\":0.500000,"
        "\"duration\":0.120000,\"jumps\":1,\"wraps\":0}],"
        "\"jumps\":1,\"wraps\":0,\"timestamp_events\":[{\"kind\":\"jump\",\"stream\":"
        "\"0xe0\",\"position\":540000,\"from_pts\":48600,\"to_pts\":1845000}],"
        "\"timestamp_events_left_out\":0,\"packets_cut\":{\"video\":1,\"audio\":0},"
        "\"bad_headers\":{\"video\":1,\"audio\":0},\"error\":null}\n");
}

TEST(SummaryText, JsonOfAFailureNamesItAndKeepsANamesBytes) {
    Summary s;
    s->llSize = 18;
    const std::string strJson = FormatSummaryJson(s.p.get(), "notes.txt", "no packets found");
    // Checks the two ends of the object and leaves the middle open, so fields added between them
    // do not break this test.
    EXPECT_EQ(strJson.substr(0, strJson.find(",\"blocks\"")),
              "{\"file\":\"notes.txt\",\"size\":18");
    EXPECT_EQ(strJson.substr(strJson.rfind(",\"error\"")), ",\"error\":\"no packets found\"}\n");
    // JSON text cannot carry the byte 0xff, so "file" shows U+FFFD in its place and "file_hex"
    // gives the name's real bytes, where ff stands between 65 (e) and 2e (the dot). A name that is
    // valid text, like the one above, goes without "file_hex".
    EXPECT_EQ(FormatSummaryFailureJson("gone\xff.yvl", "Invalid file! (No such file or directory)"),
              "{\"file\":\"gone\\ufffd.yvl\",\"file_hex\":\"676f6e65ff2e79766c\","
              "\"error\":\"Invalid file! (No such file or directory)\"}\n");
}

}  // namespace
