// Which format an output's name asks for.
#include <gtest/gtest.h>

#include "engine/output_format.h"

namespace {

// A name that is not recognised, even an empty one, is expected to give the packet stream instead
// of an error. The dot belongs to the ending: ".mpg" alone matches, while "mpg" and "out_mpg" do
// not.
TEST(OutputFormat, AnMpgEndingInAnyCaseAsksForTheProgramStream) {
    struct Case {
        const char* pszPath;
        OutputFormat nFormat;
    };
    const Case cases[] = {
        {"C:\\rec\\out.mpg", OUTPUT_PROGRAM_STREAM},
        {"/rec/OUT.MPG", OUTPUT_PROGRAM_STREAM},
        {"out.mPg", OUTPUT_PROGRAM_STREAM},
        {".mpg", OUTPUT_PROGRAM_STREAM},
        {"C:\\a.mpg\\out.mvp", OUTPUT_PACKET_STREAM},  // only the ending counts
        {"out.mpg.mvp", OUTPUT_PACKET_STREAM},
        {"out.mpeg", OUTPUT_PACKET_STREAM},
        {"out_mpg", OUTPUT_PACKET_STREAM},
        {"mpg", OUTPUT_PACKET_STREAM},
        {"out.mp", OUTPUT_PACKET_STREAM},
        {"", OUTPUT_PACKET_STREAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFormatOfPath(c.pszPath), c.nFormat) << c.pszPath;
    }
}

TEST(OutputFormat, TheTableAnswersByNameAndByExtensionInAnyCase) {
    struct Case {
        const char* pszText;
        // A null pointer here means that the lookup must find no row, so the strict lookups differ
        // from OutputFormatOfPath, which falls back to a format.
        const OutputFormatInfo* pByName;
        const OutputFormatInfo* pByPath;
    };
    // The lookups are compared with these by address, so they must return the table's own rows and
    // not copies.
    const OutputFormatInfo* pMvp = &OutputFormatRow(OUTPUT_PACKET_STREAM);
    const OutputFormatInfo* pMpg = &OutputFormatRow(OUTPUT_PROGRAM_STREAM);
    const OutputFormatInfo* pTs = &OutputFormatRow(OUTPUT_TRANSPORT_STREAM);
    const OutputFormatInfo* pMkv = &OutputFormatRow(OUTPUT_MATROSKA);
    const OutputFormatInfo* pMp4 = &OutputFormatRow(OUTPUT_MP4);
    const Case cases[] = {
        {"mvp", pMvp, nullptr},       {"MPG", pMpg, nullptr},     {"Ts", pTs, nullptr},
        {"mkv", pMkv, nullptr},       {"out.MKV", nullptr, pMkv}, {"/a.ts", nullptr, pTs},
        {"a.mpg.mvp", nullptr, pMvp}, {"mp4", pMp4, nullptr},     {"a.Mp4", nullptr, pMp4},
        {"", nullptr, nullptr},       {"a.mpeg", nullptr, nullptr}, {".mpg", nullptr, pMpg},
        {"a.m4v", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFormatByName(c.pszText), c.pByName) << c.pszText;
        EXPECT_EQ(OutputFormatByPath(c.pszText), c.pByPath) << c.pszText;
    }
    // Keeps a format usable as an index into the table: a row inserted out of enum order fails
    // here.
    for (int n = 0; n < OUTPUT_FORMAT_COUNT; ++n) {
        EXPECT_EQ(OUTPUT_FORMATS[n].nFormat, n) << "rows in the order of the enum";
    }
}

// "out.mkv" and "out.mp4" fall back to the packet stream here, although OutputFormatByPath finds a
// row for both extensions.
TEST(OutputFormat, TheWindowsRuleKnowsOnlyTheFormatsItsSaveDialogOffers) {
    EXPECT_EQ(OutputFormatOfPath("out.TS"), OUTPUT_TRANSPORT_STREAM);
    EXPECT_EQ(OutputFormatOfPath("out.mkv"), OUTPUT_PACKET_STREAM);
    EXPECT_EQ(OutputFormatOfPath("out.mp4"), OUTPUT_PACKET_STREAM);
}

}  // namespace
