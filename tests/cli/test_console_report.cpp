// The texts of a conversion's outcome: the --json object of a run that never began and of one that
// wrote a program stream, a name that is not UTF-8 in it, the --stats lines and their plurals, the
// summary and message lines with their names shown safely.
#include <gtest/gtest.h>

#include <string>

#include "cli/console_report.h"

namespace {

// Each test fills a FileReport and RunCounters by hand and compares the text the formatters
// return, with no file or conversion involved. ContainerRun supplies the filled counters that the
// JSON, stats and plural tests start from, and these tests then change single fields or flags.
// Most comparisons take the whole text, so a changed word, space or field order fails them as much
// as a wrong number; those that search for a part or cut the text short look at one detail only.
TEST(ConsoleReport, JsonOfARunThatNeverBeganHasNullCountersAndEveryMessage) {
    FileReport report;
    report.strOutput = "-";
    report.messages = {"Invalid file! (No such file or directory)", "second \"one\""};
    // The report sets neither a result nor an input size, so this also pins what an untouched one
    // shows: "failed", and null for the input bytes but 0 for the output bytes. The line break in
    // the input name and the quotes in the second message must come out escaped, leaving the
    // closing line break as the only real one.
    EXPECT_EQ(FormatReportJson("in\n.yvl", report, RunCounters{}, "mpg"),
              "{\"input\":\"in\\n.yvl\",\"output\":\"-\",\"result\":\"failed\","
              "\"input_bytes\":null,\"output_bytes\":0,\"video\":null,\"audio\":null,"
              "\"format\":\"mpg\",\"container\":null,"
              "\"messages\":[\"Invalid file! (No such file or directory)\","
              "\"second \\\"one\\\"\"]}\n");
}

// Counters that differ from one another, so that a field that shows another's value shows.
RunCounters ContainerRun() {
    RunCounters counters;
    counters.bRan = true;
    // Tens tell the streams apart and units the fields: 13 is video's cut packets, 23 audio's.
    // Designated initializers must keep the order in which the struct declares its members.
    counters.statsVideo = {.llBlocksFed = 11,
                           .llPacketsWritten = 12,
                           .llPacketsCut = 13,
                           .llBytesWritten = 14,
                           .llBytesLeftOut = 15};
    counters.statsAudio = {.llBlocksFed = 21,
                           .llPacketsWritten = 22,
                           .llPacketsCut = 23,
                           .llBytesWritten = 24,
                           .llBytesLeftOut = 25};
    counters.bWroteContainer = true;
    // A reference, so the values land in the counters that are returned. They run from 31 to 46 in
    // the order the JSON lists them, which is why the recovery, mux and streams parts alternate
    // here.
    ContainerStats& s = counters.statsContainer;
    s.recovery.llPacketsOut = 31;
    s.recovery.llSplit = 32;
    s.recovery.llJoined = 33;
    s.recovery.invalid.llBytes = 34;
    s.recovery.junk.llBytes = 35;
    s.recovery.incomplete.llBytes = 36;
    s.mux.allUnitsOut[STREAM_VIDEO] = 37;
    s.mux.allUnitsOut[STREAM_AUDIO] = 38;
    s.streams.llVideoBytesSkipped = 39;
    s.streams.llAudioBytesSkipped = 40;
    s.mux.llAudioBeforeStart = 41;
    s.streams.llDerivedTimes = 42;
    s.streams.llRestarts = 43;
    s.streams.llWraps = 44;
    // The rates are the one pair not shown as stored: both reports multiply them by 8 to give bits
    // per second, so 45 and 46 appear as 360 and 368.
    s.mux.llRate = 45;
    s.mux.llPeakRate = 46;
    return counters;
}

TEST(ConsoleReport, JsonOfAContainerRunNamesEveryCounter) {
    FileReport report;
    report.strOutput = "show.mpg";
    report.pszResult = "converted";
    // 1 << 20 is the 1048576 expected below, written without digit grouping.
    report.llInputBytes = 1 << 20;
    report.llOutputBytes = 40;
    EXPECT_EQ(FormatReportJson("show.yvl", report, ContainerRun(), "mpg"),
              "{\"input\":\"show.yvl\",\"output\":\"show.mpg\",\"result\":\"converted\","
              "\"input_bytes\":1048576,\"output_bytes\":40,"
              "\"video\":{\"blocks_fed\":11,\"packets_written\":12,\"packets_cut\":13,"
              "\"bytes_written\":14,\"bytes_left_out\":15},"
              "\"audio\":{\"blocks_fed\":21,\"packets_written\":22,\"packets_cut\":23,"
              "\"bytes_written\":24,\"bytes_left_out\":25},\"format\":\"mpg\","
              "\"container\":{\"pes_packets\":31,\"pes_split\":32,\"pes_joined\":33,"
              "\"invalid_bytes\":34,\"junk_bytes\":35,\"incomplete_bytes\":36,"
              "\"pictures\":37,\"audio_frames\":38,\"video_bytes_skipped\":39,"
              "\"audio_bytes_skipped\":40,\"audio_frames_before_start\":41,"
              "\"times_derived\":42,\"restarts\":43,\"wraps\":44,\"mux_rate\":360,"
              "\"peak_rate\":368},\"messages\":[]}\n");
}

TEST(ConsoleReport, StatsLinesShowTheContainerOnlyWhenOneWasWritten) {
    RunCounters counters = ContainerRun();
    const std::string strExtractors =
        "  video: 11 blocks fed, 12 packets written, 13 packets cut, 14 bytes written, "
        "15 bytes left out\n"
        "  audio: 21 blocks fed, 22 packets written, 23 packets cut, 24 bytes written, "
        "25 bytes left out\n";
    // The text is a selection: derived times, restarts and wraps (42 to 44) are in the JSON but
    // not in these lines. The left-out line gathers its byte counts from both recovery and
    // streams, and ends with a count of frames, not bytes.
    EXPECT_EQ(FormatStatsLines(counters),
              strExtractors +
                  "  container: 31 PES packets (32 found after another's end, 33 joined across "
                  "a false start code), 37 pictures and 38 audio frames written, mux rate 360 "
                  "bit/s (peak 368 bit/s)\n"
                  "  left out: no valid PES header 34 bytes, after a packet's declared end 35 "
                  "bytes, incomplete 36 bytes, video before the first sequence header 39 bytes, "
                  "audio in no whole frame 40 bytes, audio before the first picture 41 frames\n");
    // The container's counters keep their values; clearing the flag alone must drop both container
    // lines and leave the extractor lines as they were.
    counters.bWroteContainer = false;
    EXPECT_EQ(FormatStatsLines(counters), strExtractors);
}

TEST(ConsoleReport, JsonKeepsTheBytesOfANameThatIsNotUtf8) {
    FileReport report;
    report.strOutput = "out/\xe9t\xe9.mvp";  // Latin-1
    const std::string strJson = FormatReportJson("\xe9t\xe9.yvl", report, RunCounters{}, "mvp");
    // Only the part before the result is compared. Each byte 0xE9 becomes the replacement
    // character, written as a six-character escape, so the readable name loses information; the
    // hex field beside it keeps the exact bytes: e9 74 e9 for the first three, then 2e79766c for
    // ".yvl". The first test's names are valid UTF-8 and get no hex field.
    EXPECT_EQ(strJson.substr(0, strJson.find(",\"result\"")),
              "{\"input\":\"\\ufffdt\\ufffd.yvl\",\"input_hex\":\"e974e92e79766c\","
              "\"output\":\"out/\\ufffdt\\ufffd.mvp\",\"output_hex\":\"6f75742fe974e92e6d7670\"");
}

TEST(ConsoleReport, CountsOfOneAreSingular) {
    // Fields not set to 1 below keep their larger values, so singular and plural stand side by
    // side in one line, as in 37 pictures and 1 audio frame.
    RunCounters counters = ContainerRun();
    counters.statsVideo = {.llBlocksFed = 1,
                           .llPacketsWritten = 1,
                           .llPacketsCut = 1,
                           .llBytesWritten = 1,
                           .llBytesLeftOut = 1};
    counters.statsContainer.recovery.llPacketsOut = 1;
    counters.statsContainer.mux.allUnitsOut[STREAM_AUDIO] = 1;
    counters.statsContainer.recovery.junk.llBytes = 1;
    counters.statsContainer.mux.llAudioBeforeStart = 1;
    const std::string strLines = FormatStatsLines(counters);
    EXPECT_NE(strLines.find("  video: 1 block fed, 1 packet written, 1 packet cut, 1 byte written, "
                            "1 byte left out\n"),
              std::string::npos)
        << strLines;
    // The character after the noun is part of the search, since "1 PES packet" alone would also
    // match "1 PES packets". The comma and the line break in the searches below do the same.
    EXPECT_NE(strLines.find("container: 1 PES packet ("), std::string::npos) << strLines;
    EXPECT_NE(strLines.find("37 pictures and 1 audio frame written"), std::string::npos)
        << strLines;
    EXPECT_NE(strLines.find("after a packet's declared end 1 byte,"), std::string::npos)
        << strLines;
    EXPECT_NE(strLines.find("audio before the first picture 1 frame\n"), std::string::npos)
        << strLines;
    FileReport report;
    report.strOutput = "one.mvp";
    report.llOutputBytes = 1;
    EXPECT_EQ(FormatSummaryLine("one.yvl", report), "one.yvl -> one.mvp (1 byte)\n");
}

TEST(ConsoleReport, SummaryAndMessageLinesNameTheirInput) {
    FileReport report;
    report.llOutputBytes = 1234;
    report.strOutput = "-";
    // The same "-" is shown differently by side: as the input it stays as it is, as the output it
    // reads "standard output".
    EXPECT_EQ(FormatSummaryLine("-", report), "- -> standard output (1234 bytes)\n");
    // Only a name that is "-" as a whole means standard output; a file of that name in a directory
    // is shown by its path.
    report.strOutput = "out/-";
    EXPECT_EQ(FormatSummaryLine("rec.yvl", report), "rec.yvl -> out/- (1234 bytes)\n");
    EXPECT_EQ(FormatInputMessage("rec.yvl", "Output file exists!"),
              "yvlconv: rec.yvl: Output file exists!\n");
    // Names that would forge a second message or recolour the line.
    report.strOutput = "\x1b[31mred.mvp";
    // The quoting is the shell's: plain stretches stand in '...' and control characters in $'...',
    // with the pieces joined. The escape byte 0x1b is 27, octal 033. Names without such
    // characters, as above, stay unquoted.
    EXPECT_EQ(FormatSummaryLine("a\nb.yvl", report),
              "'a'$'\\n''b.yvl' -> $'\\033''[31mred.mvp' (1234 bytes)\n");
    // Name and message are treated differently: the name is quoted like a shell word, while the
    // line break inside the message just becomes a backslash and an n. Either way the output stays
    // one line, ended by its own line break.
    EXPECT_EQ(
        FormatInputMessage("a\nyvlconv: b", "Output file written by an earlier input! (x\ny)"),
        "yvlconv: 'a'$'\\n''yvlconv: b': Output file written by an earlier input! (x\\ny)\n");
}

}  // namespace
