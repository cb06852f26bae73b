// --keep, --cut, --edl and --split read into ticks: good texts and the exact ticks, bad texts and
// what the refusal names; the kept ranges of a cut; the names of a split's parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/edit_ranges.h"

namespace {

constexpr int64_t S = 90000;  // ticks per second

// The ranges as text, so that a failure shows both lists.
std::string Show(const std::vector<EditRange>& ranges) {
    std::string s;
    for (const EditRange& r : ranges) {
        s += "[" + std::to_string(r.llStart) + "," +
             (r.llEnd == EDIT_OPEN_END ? "open" : std::to_string(r.llEnd)) + ") ";
    }
    return s;
}

struct TimeCase {
    const char* pszText;
    int64_t llTicks;
};

TEST(ParseEditTime, ReadsSecondsAndClockTimesToTheNearestTick) {
    const TimeCase cases[] = {
        {"0", 0},
        {"90", 90 * S},
        {"90.5", 90 * S + S / 2},
        {"0.001", 90},
        {"1:30", 90 * S},
        {"90:00", 5400 * S},  // minutes alone may pass 59
        {"01:02:03.250", 3723 * S + S / 4},
        {"100:00:00", 360000 * S},
        {"0.00001", 1},              // 0.9 ticks
        {"0.000005", 0},             // 0.45 ticks
        {"0.00005", 5},              // exactly 4.5 ticks: half up
        {"0.0000499999999999", 4},   // just below the half
        {"0.00005000000000001", 5},  // decimals past the ninth still count at the half
        {"1.1234567891234", 101111},
    };
    for (const TimeCase& c : cases) {
        int64_t llTicks = -1;
        std::string strError;
        EXPECT_TRUE(ParseEditTime(c.pszText, &llTicks, &strError)) << c.pszText << ": " << strError;
        EXPECT_EQ(llTicks, c.llTicks) << c.pszText;
    }
}

struct BadCase {
    const char* pszText;
    const char* pszMessage;  // a fragment of the refusal
};

TEST(ParseEditTime, RefusesWhatIsNoTimeAndSaysWhy) {
    const BadCase cases[] = {
        {"", "no time given"},
        {"-5", "cannot be negative"},
        {"abc", "\"abc\" is no time: use seconds"},
        {"1:60", "seconds must be below 60"},
        {"1:60:00", "minutes must be below 60"},
        {"1:5", "seconds after a colon take two digits"},
        {"1:005", "take two digits"},
        {"1:30:00:00", "[[HH:]MM:]SS"},
        {"1:", "[[HH:]MM:]SS"},
        {":30", "[[HH:]MM:]SS"},
        {"90.", "[[HH:]MM:]SS"},
        {".5", "[[HH:]MM:]SS"},
        {"1.5:30", "[[HH:]MM:]SS"},
        {"90s", "[[HH:]MM:]SS"},
        {" 90", "[[HH:]MM:]SS"},
        {"99999999999999999999", "too large"},
        {"999999999:00:00", "too large"},
    };
    for (const BadCase& c : cases) {
        int64_t llTicks = 0;
        std::string strError;
        EXPECT_FALSE(ParseEditTime(c.pszText, &llTicks, &strError)) << c.pszText;
        EXPECT_NE(strError.find(c.pszMessage), std::string::npos)
            << c.pszText << " gave: " << strError;
    }
}

TEST(ParseEditRanges, ReadsRangesInOrderWithAnOpenEnd) {
    std::vector<EditRange> ranges;
    std::string strError;
    ASSERT_TRUE(ParseEditRanges("0-30, 1:00-1:30.5,1:30.5-2:00 ,10:00-", &ranges, &strError))
        << strError;
    const std::vector<EditRange> expected = {
        {0, 30 * S}, {60 * S, 90 * S + S / 2}, {90 * S + S / 2, 120 * S}, {600 * S, EDIT_OPEN_END}};
    EXPECT_EQ(Show(ranges), Show(expected));
}

TEST(ParseEditRanges, RefusesBadRangesNamingThem) {
    const BadCase cases[] = {
        {"", "no ranges given"},
        {"  ", "no ranges given"},
        {"0-30,,60-90", "range 2 is empty"},
        {"0-30,", "range 2 is empty"},
        {"30", "range 1 (30): write START-END"},
        {"-30", "range 1 (-30): no START"},
        {"30-30", "range 1 (30-30): END must be after START"},
        {"60-30", "END must be after START"},
        {"0-30,1:x-2:00", "range 2 (1:x-2:00): \"1:x\" is no time"},
        {"0-1:75", "range 1 (0-1:75): \"1:75\" is no time: the seconds must be below 60"},
        {"60-90,0-30", "range 1 (60-90) and range 2 (0-30) are out of order"},
        {"0-60,30-90", "range 1 (0-60) and range 2 (30-90) overlap"},
        {"600-,700-800", "range 1 (600-) and range 2 (700-800) overlap"},
    };
    for (const BadCase& c : cases) {
        std::vector<EditRange> ranges;
        std::string strError;
        EXPECT_FALSE(ParseEditRanges(c.pszText, &ranges, &strError)) << c.pszText;
        EXPECT_NE(strError.find(c.pszMessage), std::string::npos)
            << c.pszText << " gave: " << strError;
    }
}

TEST(CheckRangesAgainstDuration, RefusesTimesPastTheEndWithTheDuration) {
    const int64_t llDuration = 600 * S;
    std::string strError;
    EXPECT_TRUE(CheckRangesAgainstDuration({{0, 600 * S}}, llDuration, &strError)) << strError;
    EXPECT_TRUE(CheckRangesAgainstDuration({{590 * S, EDIT_OPEN_END}}, llDuration, &strError));

    EXPECT_FALSE(
        CheckRangesAgainstDuration({{0, 10 * S}, {600 * S, EDIT_OPEN_END}}, llDuration, &strError));
    EXPECT_NE(strError.find("range 2 (10:00.000-) starts at or past the end of the recording "
                            "(10:00.000)"),
              std::string::npos)
        << strError;

    EXPECT_FALSE(CheckRangesAgainstDuration({{0, 600 * S + 1}}, llDuration, &strError));
    EXPECT_NE(strError.find("ends past the end of the recording (10:00.000)"), std::string::npos)
        << strError;
}

TEST(RangesKept, CutGivesTheComplementAndKeepGivesTheRanges) {
    struct KeptCase {
        const char* pszName;
        std::vector<EditRange> cut;
        std::vector<EditRange> kept;
    };
    const KeptCase cases[] = {
        {"nothing cut", {}, {{0, EDIT_OPEN_END}}},
        {"middle", {{10, 20}}, {{0, 10}, {20, EDIT_OPEN_END}}},
        {"from the start", {{0, 20}, {30, 40}}, {{20, 30}, {40, EDIT_OPEN_END}}},
        {"touching cuts", {{10, 20}, {20, 30}}, {{0, 10}, {30, EDIT_OPEN_END}}},
        {"to the end", {{10, 20}, {30, EDIT_OPEN_END}}, {{0, 10}, {20, 30}}},
        {"everything", {{0, EDIT_OPEN_END}}, {}},
    };
    for (const KeptCase& c : cases) {
        EXPECT_EQ(Show(RangesKept(c.cut, true)), Show(c.kept)) << c.pszName;
    }
    const std::vector<EditRange> keep = {{10, 20}, {30, EDIT_OPEN_END}};
    EXPECT_EQ(Show(RangesKept(keep, false)), Show(keep));

    const std::vector<EditRange> clipped = ClipRanges({{0, 10}, {20, 50}, {60, EDIT_OPEN_END}}, 40);
    EXPECT_EQ(Show(clipped), "[0,10) [20,40) ");
}

TEST(ParseEdl, TakesCutsAndBreaksSortedAndMerged) {
    // CRLF, tabs, blank lines, trailing blanks; a mute and a scene marker left alone; breaks out of
    // order and overlapping as detectors write them.
    const std::string strEdl =
        "\xEF\xBB\xBF"
        "600.5\t660\t3\r\n"
        "\r\n"
        "10 20.25 0   \r\n"
        "  15\t\t 30 3\r\n"
        "100 110 1\r\n"
        "200 200 2\r\n"
        "30 40 0\n"
        "50 50 0\n"
        "\n";
    std::vector<EditRange> cut;
    std::string strError;
    ASSERT_TRUE(ParseEdl(strEdl, &cut, &strError)) << strError;
    const std::vector<EditRange> expected = {{10 * S, 40 * S}, {600 * S + S / 2, 660 * S}};
    EXPECT_EQ(Show(cut), Show(expected));

    ASSERT_TRUE(ParseEdl("", &cut, &strError));
    EXPECT_TRUE(cut.empty());
}

TEST(ParseEdl, RefusesAMalformedLineByItsNumber) {
    const BadCase cases[] = {
        {"10 20 0\r\n30 40 3\r\n50 60\r\n",
         "EDL line 3: expected START END ACTION, found 2 fields"},
        {"10 20 0\n30 40 3\n50 60 0 1\n", "EDL line 3: expected START END ACTION, found 4"},
        {"10 20 0\n\n1:00 70 0\n", "EDL line 3: START \"1:00\" is no time"},
        {"10 20 0\n\n50 abc 0\n", "EDL line 3: END \"abc\" is no time"},
        {"10 20 0\n30 40 3\n60 50 0\n", "EDL line 3: END 50 is before START 60"},
        {"10 20 0\n30 40 3\n50 60 0.0\n", "EDL line 3: ACTION \"0.0\" is no whole number"},
        {"10 20 0\n30 40 3\n50 60 cut\n", "EDL line 3: ACTION \"cut\""},
    };
    for (const BadCase& c : cases) {
        std::vector<EditRange> cut;
        std::string strError;
        EXPECT_FALSE(ParseEdl(c.pszText, &cut, &strError)) << c.pszText;
        EXPECT_NE(strError.find(c.pszMessage), std::string::npos)
            << c.pszText << " gave: " << strError;
    }
}

TEST(ParseSplitSpec, ReadsSizesDurationsAndTimestamps) {
    struct SizeCase {
        const char* pszText;
        int64_t llBytes;
    };
    const SizeCase sizes[] = {
        {"size:1000", 1000},
        {"size:4k", 4096},
        {"size:700M", 700LL << 20},
        {"size:2g", 2LL << 30},
        {"size:10000000000", 10000000000},  // more than fits a 32-bit count
    };
    SplitSpec spec;
    std::string strError;
    for (const SizeCase& c : sizes) {
        ASSERT_TRUE(ParseSplitSpec(c.pszText, &spec, &strError)) << c.pszText << ": " << strError;
        EXPECT_EQ(spec.nKind, SPLIT_SIZE) << c.pszText;
        EXPECT_EQ(spec.llBytes, c.llBytes) << c.pszText;
    }

    ASSERT_TRUE(ParseSplitSpec("duration:15:00", &spec, &strError)) << strError;
    EXPECT_EQ(spec.nKind, SPLIT_DURATION);
    EXPECT_EQ(spec.llDuration, 900 * S);

    ASSERT_TRUE(ParseSplitSpec("timestamps:90.5,10:00,1:00:00", &spec, &strError)) << strError;
    EXPECT_EQ(spec.nKind, SPLIT_TIMESTAMPS);
    EXPECT_EQ(spec.times, (std::vector<int64_t>{90 * S + S / 2, 600 * S, 3600 * S}));
}

TEST(ParseSplitSpec, RefusesBadSpecs) {
    const BadCase cases[] = {
        {"size:0", "above 0"},
        {"size:0K", "above 0"},
        {"size:", "give whole bytes"},
        {"size:K", "give whole bytes"},
        {"size:1.5G", "give whole bytes"},
        {"size:10T", "give whole bytes"},
        {"size:10KB", "give whole bytes"},
        {"size:99999999999999999999", "too large"},
        {"size:9000000000G", "too large"},
        {"duration:0", "above 0"},
        {"duration:1:75", "\"1:75\" is no time"},
        {"timestamps:0,10", "timestamp 1 (0) must be after the start"},
        {"timestamps:10,10", "timestamp 2 (10) is not after timestamp 1 (10)"},
        {"timestamps:10:00,5:00", "timestamp 2 (5:00) is not after timestamp 1 (10:00)"},
        {"timestamps:10,", "timestamp 2: no time given"},
        {"timestamps:", "timestamp 1: no time given"},
        {"chunks:3", "\"chunks:3\" is no way to split"},
        {"", "is no way to split"},
    };
    for (const BadCase& c : cases) {
        SplitSpec spec;
        std::string strError;
        EXPECT_FALSE(ParseSplitSpec(c.pszText, &spec, &strError)) << c.pszText;
        EXPECT_NE(strError.find(c.pszMessage), std::string::npos)
            << c.pszText << " gave: " << strError;
    }
}

TEST(SplitPartName, NumbersThePartBeforeTheExtension) {
    struct PartCase {
        const char* pszOutput;
        int nPart;
        const char* pszExpected;
    };
    const PartCase cases[] = {
        {"/a/b/show.mkv", 2, "/a/b/show-002.mkv"},
        {"show.mkv", 1, "show-001.mkv"},
        {"show", 1, "show-001"},
        {"show.tar.ts", 12, "show.tar-012.ts"},
        {"rec.d/show", 3, "rec.d/show-003"},
        {".hidden", 1, ".hidden-001"},
        {"rec/.hidden.mpg", 1, "rec/.hidden-001.mpg"},
        {"show.mp4", 1000, "show-1000.mp4"},
    };
    for (const PartCase& c : cases) {
        EXPECT_EQ(SplitPartName(c.pszOutput, c.nPart), c.pszExpected) << c.pszOutput;
    }

    std::string strError;
    EXPECT_TRUE(CanSplitOutput("show.mkv", &strError));
    EXPECT_FALSE(CanSplitOutput("-", &strError));
    EXPECT_NE(strError.find("standard output cannot be split"), std::string::npos) << strError;
}

TEST(FormatEditTime, ShowsMinutesOrHoursAndJsonSeconds) {
    const struct {
        int64_t llTicks;
        const char* pszClock;
        const char* pszJson;
    } cases[] = {
        {0, "0:00.000", "0.000000"},
        {90 * S + S / 2, "1:30.500", "90.500000"},
        {3723 * S + S / 4, "1:02:03.250", "3723.250000"},
        {3599 * S + S - 1, "1:00:00.000", "3599.999989"},  // rounds up into the hour
        {1, "0:00.000", "0.000011"},
        {EDIT_OPEN_END, "end", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatEditTime(c.llTicks), c.pszClock) << c.llTicks;
        EXPECT_EQ(EditTimeJson(c.llTicks), c.pszJson) << c.llTicks;
    }
}

}  // namespace
