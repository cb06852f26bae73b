// The texts of a conversion's outcome: JSON strings, the --json object of a run that never began
// and of one that wrote a program stream, the --stats lines, the summary line of standard output.
#include <gtest/gtest.h>

#include <string>

#include "cli/console_report.h"

namespace {

// Pins the exact text of the console report, since other programs may parse the JSON and any
// changed byte fails a comparison. JsonString is checked alone through a table of cases, then the
// report formatters are checked against whole expected strings. ProgramStreamRun supplies the
// counters that the JSON test and the stats test share, so both outputs are held against the same
// numbers.
struct JsonCase {
    const char* pszName;
    // A std::string, because one case holds a NUL in the middle, where a C string would end.
    std::string strIn;
    const char* pszExpected;
};

TEST(ConsoleReport, JsonStringEscapesQuotesBackslashesAndControlCharactersOnly) {
    const JsonCase cases[] = {
        {"empty", "", "\"\""},
        {"plain", "rec/show.yvl", "\"rec/show.yvl\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line end and tab", "a\nb\tc\r", "\"a\\u000ab\\u0009c\\u000d\""},
        {"first and last control character", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"DEL and UTF-8 as they are", "\x7f\xed\x95\x9c", "\"\x7f\xed\x95\x9c\""},
        {"a byte that is no UTF-8", "\xff", "\"\xff\""},
    };
    for (const JsonCase& c : cases) {
        // EXPECT rather than ASSERT, so the remaining cases still run after a mismatch; the name
        // tells which one failed.
        EXPECT_EQ(JsonString(c.strIn), c.pszExpected) << c.pszName;
    }
}

TEST(ConsoleReport, JsonOfARunThatNeverBeganHasNullCountersAndEveryMessage) {
    FileReport report;
    report.strOutput = "-";
    report.messages = {"Invalid file! (No such file or directory)", "second \"one\""};
    // The result, the input size and the output size are left at the report's defaults, which must
    // print as failed, null and 0. The line feed in the input name shows that names are escaped
    // like messages, and the output "-" is printed as it is.
    EXPECT_EQ(FormatReportJson("in\n.yvl", report, RunCounters{}, "mpg"),
              "{\"input\":\"in\\u000a.yvl\",\"output\":\"-\",\"result\":\"failed\","
              "\"input_bytes\":null,\"output_bytes\":0,\"video\":null,\"audio\":null,"
              "\"format\":\"mpg\",\"program_stream\":null,"
              "\"messages\":[\"Invalid file! (No such file or directory)\","
              "\"second \\\"one\\\"\"]}\n");
}

// Counters that differ from one another, so that a field that shows another's value shows.
RunCounters ProgramStreamRun() {
    // Video counts from 11, audio from 21 and the program stream from 31 to 48. The values are
    // labels only and need not add up: 33 packets written out of 31 is intended.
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
    // The last four members are pairs of packets and bytes; the JSON flattens each pair, so junk
    // becomes junk_packets 41 and junk_bytes 42.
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
    // 1 << 20 is 1048576; a size that is set prints as a plain number where the run that never
    // began has null.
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
    // Kept apart because it is the start of the first expected text and the whole of the second.
    const std::string strExtractors =
        "  video: 11 blocks fed, 12 packets written, 13 packets cut, 14 bytes written, "
        "15 bytes left out\n"
        "  audio: 21 blocks fed, 22 packets written, 23 packets cut, 24 bytes written, "
        "25 bytes left out\n";
    // The left-out groups come in another order than in the JSON: before the start (45, 46),
    // invalid (43, 44), junk (41, 42), then incomplete (47, 48).
    EXPECT_EQ(FormatStatsLines(counters),
              strExtractors +
                  "  program stream: 33 of 31 packets written as 35 PES packets in 39 packs, "
                  "36 split, 37 joined, 38 with a new header, 40 bytes\n"
                  "  left out: before the clean start 45 packets (46 bytes), no valid PES "
                  "header 43 packets (44 bytes), junk after the declared end 41 packets "
                  "(42 bytes), incomplete 47 packets (48 bytes)\n");
    // The program stream's counters stay filled, so the flag alone must decide whether its lines
    // appear.
    counters.bWroteProgramStream = false;
    EXPECT_EQ(FormatStatsLines(counters), strExtractors);
}

TEST(ConsoleReport, SummaryAndMessageLinesNameTheirInput) {
    FileReport report;
    report.llOutputBytes = 1234;
    report.strOutput = "-";
    // Only the output "-" is spelled out as standard output; an input "-" stays as it is.
    EXPECT_EQ(FormatSummaryLine("-", report), "- -> standard output (1234 bytes)\n");
    // A path that merely ends in "-" is an ordinary file, so the whole name has to be compared.
    report.strOutput = "out/-";
    EXPECT_EQ(FormatSummaryLine("rec.yvl", report), "rec.yvl -> out/- (1234 bytes)\n");
    // The formatter adds the program's name in front and the line end itself; the message is
    // passed without either.
    EXPECT_EQ(FormatInputMessage("rec.yvl", "Output file exists!"),
              "yvlconv: rec.yvl: Output file exists!\n");
}

}  // namespace
