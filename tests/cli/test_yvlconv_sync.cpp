// How yvlconv leaves a finished output, as strace sees it: by default renamed into place and
// nothing synced, with --sync the file synced before the rename and its folder after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sample_stream.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// More than one write-back step of output, so that --sync hands a range to the disk on the way.
constexpr char RECORDING_SIZE[] = "12M";

constexpr char TRACED_CALLS[] = "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2";

// Whether strace can trace a child here at all (a container may forbid ptrace); asked once.
bool StraceWorks() {
    static const bool s_bWorks = [] {
        if (!HaveProgram("strace")) {
            return false;
        }
        const ProgramResult r = RunProgram({"strace", "-f", "-o", "/dev/null", "true"});
        return r.nExit == 0;
    }();
    return s_bWorks;
}

// The traced calls' lines that name the call, with or without strace's pid prefix.
std::vector<std::string> CallsOf(const std::string& strTrace, const std::string& strCall) {
    std::vector<std::string> lines;
    std::istringstream in(strTrace);
    for (std::string line; std::getline(in, line);) {
        const size_t n = line.find(strCall + "(");
        if (n != std::string::npos && (n == 0 || line[n - 1] == ' ')) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool AnyNames(const std::vector<std::string>& lines, const std::string& strText) {
    for (const std::string& line : lines) {
        if (line.find(strText) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct SyncCase {
    const char* pszOutput;
    bool bSyncOption;
    // What the trace must show, beside the rename that every case has.
    bool bWritebackHints;  // sync_file_range on the temporary file
};

const SyncCase SYNC_CASES[] = {
    {.pszOutput = "show.mvp", .bSyncOption = false, .bWritebackHints = false},
    {.pszOutput = "show.mvp", .bSyncOption = true, .bWritebackHints = true},
    // libavformat's muxer writes the file through the same writes: handed to the disk as well.
    {.pszOutput = "show.mkv", .bSyncOption = false, .bWritebackHints = false},
    {.pszOutput = "show.mkv", .bSyncOption = true, .bWritebackHints = true},
    {.pszOutput = "show.ts", .bSyncOption = true, .bWritebackHints = true},
};

TEST(YvlconvSync, SyncsOnlyWhenAskedAndAlwaysRenames) {
    if (!StraceWorks()) {
        GTEST_SKIP() << "strace cannot trace a program here";
    }
    TempDir temp("yvlconv-sync");
    // strace -y names each descriptor by the path the kernel resolved.
    const std::string strFolder = fs::canonical(temp.Path()).string();
    // Real streams, which the container outputs take, repeated past the size.
    std::vector<std::string> ffmpeg = SampleStreamCommand();
    ffmpeg.insert(ffmpeg.end(), {"-f", "vob", temp / "source.mpg"});
    ProgramResult r = RunProgram(ffmpeg);
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    r = RunProgram({YVL_MKYVL, "-q", "--min-size", RECORDING_SIZE, "--from", temp / "source.mpg",
                    temp / "show.yvl"});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    for (const SyncCase& c : SYNC_CASES) {
        SCOPED_TRACE(std::string(c.pszOutput) + (c.bSyncOption ? " --sync" : ""));
        const std::string strTraceFile = temp / "trace";
        std::vector<std::string> args = {"strace", "-f",         "-y", "-s",         "4096",
                                         "-e",     TRACED_CALLS, "-o", strTraceFile, YVLCONV_PATH,
                                         "-f",     "-q",         "-o", c.pszOutput};
        if (c.bSyncOption) {
            args.push_back("--sync");
        }
        args.push_back("show.yvl");
        RunOptions options;
        options.strDirectory = temp.Path();
        // A sanitizer build's leak check cannot run under ptrace: it would fail the traced run.
        options.strExtraEnv = "ASAN_OPTIONS=detect_leaks=0";
        r = RunProgram(args, options);
        ASSERT_EQ(r.nExit, 0) << r.strErr;
        EXPECT_GT(fs::file_size(temp / c.pszOutput), uintmax_t{8} << 20);
        const std::string strTrace = ReadFileText(strTraceFile);

        std::vector<std::string> renames = CallsOf(strTrace, "rename");
        for (const char* pszCall : {"renameat", "renameat2"}) {
            const std::vector<std::string> more = CallsOf(strTrace, pszCall);
            renames.insert(renames.end(), more.begin(), more.end());
        }
        ASSERT_EQ(renames.size(), 1u) << strTrace;
        EXPECT_NE(renames[0].find(std::string(c.pszOutput) + ".yvlconv-partial-"),
                  std::string::npos)
            << renames[0];
        EXPECT_NE(renames[0].find("= 0"), std::string::npos) << renames[0];

        const std::vector<std::string> fsyncs = CallsOf(strTrace, "fsync");
        EXPECT_TRUE(CallsOf(strTrace, "fdatasync").empty()) << strTrace;
        EXPECT_EQ(AnyNames(fsyncs, ".yvlconv-partial-"), c.bSyncOption) << strTrace;
        EXPECT_EQ(AnyNames(fsyncs, "<" + strFolder + ">"), c.bSyncOption) << strTrace;
        EXPECT_EQ(fsyncs.size(), c.bSyncOption ? 2u : 0u) << strTrace;
        EXPECT_EQ(!CallsOf(strTrace, "sync_file_range").empty(), c.bWritebackHints) << strTrace;
        if (c.bSyncOption) {
            // The file's data before its name, the name before the end.
            EXPECT_LT(strTrace.find("fsync("), strTrace.find(renames[0]));
            EXPECT_GT(strTrace.rfind("fsync("), strTrace.find(renames[0]));
        }
    }
}

}  // namespace
