// The texts of yvlconv's command line, run as a program: usage errors that name what is wrong,
// options that mean nothing for a format refused alike, and a --help in our own words whose
// format list is the format table's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/output_format.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct UsageCase {
    const char* pszWhat;
    std::vector<std::string> args;
    const char* pszStderr;  // a part of stderr
};

TEST(YvlconvHelp, UsageErrorsNameWhatIsWrongAndWriteNothing) {
    const TempDir temp("yvlconv-help");
    ASSERT_TRUE(PacketRecording(8).Write(temp / "show.yvl"));
    const std::vector<UsageCase> cases = {
        {"unknown option that looks like a file", {"-x.yvl"}, "-x.yvl"},
        {"unknown option beside an input", {"--bogus", "show.yvl"}, "--bogus"},
        {"no input", {"-f"}, "INPUT"},
        {"--flush-last with mpg", {"--flush-last", "-o", "out.mpg", "show.yvl"}, "--flush-last"},
        {"--flush-last with --format ts",
         {"--flush-last", "--format", "ts", "show.yvl"},
         "--flush-last"},
        {"--keep-all with mvp", {"--keep-all", "-o", "out.mvp", "show.yvl"}, "--keep-all"},
        {"unknown format", {"--format", "avi", "show.yvl"}, "'avi' is no format"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<std::string> argv = {YVLCONV_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.strDirectory = temp.Path();
        const ProgramResult r = RunProgram(argv, options);
        EXPECT_EQ(r.nExit, 2) << r.strErr;
        EXPECT_NE(r.strErr.find(c.pszStderr), std::string::npos) << r.strErr;
        EXPECT_EQ(r.strErr.find("is required"), std::string::npos) << r.strErr;
        for (const char* pszOutput : {"out.mpg", "out.mvp", "show.mvp", "show.ts"}) {
            EXPECT_FALSE(fs::exists(temp / pszOutput)) << pszOutput;
            fs::remove(temp / pszOutput);  // so that the next case starts clean
        }
    }
    // The choices of an unknown format are the table's.
    const ProgramResult r = RunProgram({YVLCONV_PATH, "--format", "avi", "show.yvl"});
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        EXPECT_EQ(r.strErr.find(row.pszName) != std::string::npos, row.bBuiltIn) << row.pszName;
    }
}

TEST(YvlconvHelp, HelpHasNoParserAnnotationsAndListsTheTable) {
    for (const char* pszProgram : {YVLCONV_PATH, YVL_MKYVL}) {
        SCOPED_TRACE(pszProgram);
        const ProgramResult r = RunProgram({pszProgram, "--help"});
        EXPECT_EQ(r.nExit, 0);
        for (const char* pszAnnotation : {"REQUIRED", "Excludes", "Needs", "TEXT", "DIR:DIR",
                                          "INT:", "UINT", "kb(=1024b)", "Positionals"}) {
            EXPECT_EQ(r.strOut.find(pszAnnotation), std::string::npos) << pszAnnotation;
        }
        for (size_t nStart = 0, nEnd; (nEnd = r.strOut.find('\n', nStart)) != std::string::npos;
             nStart = nEnd + 1) {
            EXPECT_LE(nEnd - nStart, 79u) << r.strOut.substr(nStart, nEnd - nStart);
        }
    }
    const ProgramResult r = RunProgram({YVLCONV_PATH, "--help"});
    // One entry a line under "Formats:", which the completion and the manual page read.
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        const std::string strEntry =
            "\n  " + std::string(row.pszName) + " (" + row.pszExtension + ")  ";
        EXPECT_EQ(r.strOut.find(strEntry) != std::string::npos, row.bBuiltIn) << strEntry;
    }
    EXPECT_NE(r.strOut.find("Usage: yvlconv [OPTIONS] INPUT...\n"), std::string::npos);
}

}  // namespace
