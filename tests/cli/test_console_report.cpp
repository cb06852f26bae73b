// The texts of a conversion's outcome: the --json object of a run that never began and of one that
// wrote a program stream, a name that is not UTF-8 in it, the --stats lines and their plurals, the
// summary and message lines with their names shown safely.
#include <gtest/gtest.h>

#include <string>

#include "cli/console_report.h"

namespace {

TEST(ConsoleReport, JsonOfARunThatNeverBeganHasNullCountersAndEveryMessage) {
    FileReport report;
    report.strOutput = "-";
    report.messages = {"Invalid file! (No such file or directory)", "second \"one\""};
    EXPECT_EQ(FormatReportJson("in\n.yvl", report, RunCounters{}, "mpg"),
              "{\"input\":\"in\\n.yvl\",\"output\":\"-\",\"result\":\"failed\","
              "\"input_bytes\":null,\"output_bytes\":0,\"video\":null,\"audio\":null,"
              "\"format\":\"mpg\",\"program_stream\":null,"
              "\"messages\":[\"Invalid file! (No such file or directory)\","
              "\"second \\\"one\\\"\"]}\n");
}

// Counters that differ from one another, so that a field that shows another's value shows.
RunCounters ProgramStreamRun() {
    RunCounters counters;
    counters.bRan = true;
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
    counters.bWroteProgramStream = true;
    counters.statsProgram = {.llPacketsIn = 31,
                             .llBytesIn = 32,
                             .llPacketsWritten = 33,
                             .llBytesKept = 34,
                             .llPesWritten = 35,
                             .llPacketsSplit = 36,
                             .llPacketsJoined = 37,
                             .llHeadersRewritten = 38,
                             .llPacks = 39,
                             .llBytesWritten = 40,
                             .junk = {.llPackets = 41, .llBytes = 42},
                             .invalid = {.llPackets = 43, .llBytes = 44},
                             .beforeStart = {.llPackets = 45, .llBytes = 46},
                             .incomplete = {.llPackets = 47, .llBytes = 48}};
    return counters;
}

TEST(ConsoleReport, JsonOfAProgramStreamRunNamesEveryCounter) {
    FileReport report;
    report.strOutput = "show.mpg";
    report.pszResult = "converted";
    report.llInputBytes = 1 << 20;
    report.llOutputBytes = 40;
    EXPECT_EQ(FormatReportJson("show.yvl", report, ProgramStreamRun(), "mpg"),
              "{\"input\":\"show.yvl\",\"output\":\"show.mpg\",\"result\":\"converted\","
              "\"input_bytes\":1048576,\"output_bytes\":40,"
              "\"video\":{\"blocks_fed\":11,\"packets_written\":12,\"packets_cut\":13,"
              "\"bytes_written\":14,\"bytes_left_out\":15},"
              "\"audio\":{\"blocks_fed\":21,\"packets_written\":22,\"packets_cut\":23,"
              "\"bytes_written\":24,\"bytes_left_out\":25},\"format\":\"mpg\","
              "\"program_stream\":{\"packets_in\":31,\"bytes_in\":32,\"packets_written\":33,"
              "\"bytes_kept\":34,\"pes_written\":35,\"packets_split\":36,\"packets_joined\":37,"
              "\"headers_rewritten\":38,\"packs\":39,\"bytes_written\":40,\"junk_packets\":41,"
              "\"junk_bytes\":42,\"invalid_packets\":43,\"invalid_bytes\":44,"
              "\"before_start_packets\":45,\"before_start_bytes\":46,"
              "\"incomplete_packets\":47,\"incomplete_bytes\":48},\"messages\":[]}\n");
}

TEST(ConsoleReport, StatsLinesShowTheProgramStreamOnlyWhenOneWasWritten) {
    RunCounters counters = ProgramStreamRun();
    const std::string strExtractors =
        "  video: 11 blocks fed, 12 packets written, 13 packets cut, 14 bytes written, "
        "15 bytes left out\n"
        "  audio: 21 blocks fed, 22 packets written, 23 packets cut, 24 bytes written, "
        "25 bytes left out\n";
    EXPECT_EQ(FormatStatsLines(counters),
              strExtractors +
                  "  program stream: 33 of 31 packets written as 35 PES packets in 39 packs, "
                  "36 split, 37 joined, 38 with a new header, 40 bytes\n"
                  "  left out: before the clean start 45 packets (46 bytes), no valid PES "
                  "header 43 packets (44 bytes), junk after the declared end 41 packets "
                  "(42 bytes), incomplete 47 packets (48 bytes)\n");
    counters.bWroteProgramStream = false;
    EXPECT_EQ(FormatStatsLines(counters), strExtractors);
}

TEST(ConsoleReport, JsonKeepsTheBytesOfANameThatIsNotUtf8) {
    FileReport report;
    report.strOutput = "out/\xe9t\xe9.mvp";  // Latin-1
    const std::string strJson = FormatReportJson("\xe9t\xe9.yvl", report, RunCounters{}, "mvp");
    EXPECT_EQ(strJson.substr(0, strJson.find(",\"result\"")),
              "{\"input\":\"\\ufffdt\\ufffd.yvl\",\"input_hex\":\"e974e92e79766c\","
              "\"output\":\"out/\\ufffdt\\ufffd.mvp\",\"output_hex\":\"6f75742fe974e92e6d7670\"");
}

TEST(ConsoleReport, CountsOfOneAreSingular) {
    RunCounters counters = ProgramStreamRun();
    counters.statsVideo = {.llBlocksFed = 1,
                           .llPacketsWritten = 1,
                           .llPacketsCut = 1,
                           .llBytesWritten = 1,
                           .llBytesLeftOut = 1};
    counters.statsProgram.llPacketsIn = 1;
    counters.statsProgram.llPesWritten = 1;
    counters.statsProgram.llPacks = 1;
    counters.statsProgram.llBytesWritten = 1;
    counters.statsProgram.junk = {.llPackets = 1, .llBytes = 1};
    const std::string strLines = FormatStatsLines(counters);
    EXPECT_NE(strLines.find("  video: 1 block fed, 1 packet written, 1 packet cut, 1 byte written, "
                            "1 byte left out\n"),
              std::string::npos)
        << strLines;
    EXPECT_NE(strLines.find("program stream: 33 of 1 packet written as 1 PES packet in 1 pack, "),
              std::string::npos)
        << strLines;
    EXPECT_NE(strLines.find(", 1 byte\n"), std::string::npos) << strLines;
    EXPECT_NE(strLines.find("junk after the declared end 1 packet (1 byte)"), std::string::npos)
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
    EXPECT_EQ(FormatSummaryLine("-", report), "- -> standard output (1234 bytes)\n");
    report.strOutput = "out/-";
    EXPECT_EQ(FormatSummaryLine("rec.yvl", report), "rec.yvl -> out/- (1234 bytes)\n");
    EXPECT_EQ(FormatInputMessage("rec.yvl", "Output file exists!"),
              "yvlconv: rec.yvl: Output file exists!\n");
    // Names that would forge a second message or recolour the line.
    report.strOutput = "\x1b[31mred.mvp";
    EXPECT_EQ(FormatSummaryLine("a\nb.yvl", report),
              "'a'$'\\n''b.yvl' -> $'\\033''[31mred.mvp' (1234 bytes)\n");
    EXPECT_EQ(
        FormatInputMessage("a\nyvlconv: b", "Output file written by an earlier input! (x\ny)"),
        "yvlconv: 'a'$'\\n''yvlconv: b': Output file written by an earlier input! (x\\ny)\n");
}

}  // namespace
