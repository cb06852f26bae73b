// Every recording of the judged table converted by the built yvlconv into each container format
// (.mpg, .ts, .mkv, .mp4) and judged against its source: yvlconv exits 0 and the judge finds
// nothing. One test a row, its four formats converted and judged side by side, so that ctest -j
// runs the rows side by side as well.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/container_judge.h"
#include "tests/support/container_sources.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const FORMATS[] = {"mpg", "ts", "mkv", "mp4"};

// The failures of one format: yvlconv's own, else the judge's.
std::vector<std::string> ConvertAndJudge(const ContainerSource& source, const std::string& format,
                                         const std::string& dir) {
    const std::string out = dir + "/out." + format;
    RunOptions run;
    run.nSeconds = 120;
    const ProgramResult r =
        RunProgram({YVL_YVLCONV, "-f", "-q", "-o", out, source.strRecording}, run);
    if (r.bHung || r.nExit != 0) {
        return {"yvlconv: " + (r.bHung ? std::string("hung")
                                       : "exit " + std::to_string(r.nExit) + ": " + r.strErr)};
    }
    return JudgeContainerOutput(out, format, source);
}

std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (const ContainerSourceRow& row : ContainerSourceRows()) {
        names.push_back(row.pszName);
    }
    return names;
}

class ContainerOutput : public testing::TestWithParam<std::string> {};

TEST_P(ContainerOutput, EveryFormatIsTheSourceAndPlays) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const ContainerSource source = MakeContainerSource(GetParam(), YVL_MKYVL);
    ASSERT_EQ(source.strError, "");
    TempDir dir("yvl-container-output");
    std::vector<std::future<std::vector<std::string>>> judged;
    for (const char* pszFormat : FORMATS) {
        const std::string format = pszFormat;
        const std::string sub = dir / format;
        std::filesystem::create_directory(sub);
        judged.push_back(std::async(std::launch::async, [&source, format, sub] {
            return ConvertAndJudge(source, format, sub);
        }));
    }
    for (size_t k = 0; k < judged.size(); ++k) {
        std::string text;
        for (const std::string& failure : judged[k].get()) {
            text += "\n  " + failure;
        }
        if (!text.empty()) {
            ADD_FAILURE() << GetParam() << " as ." << FORMATS[k] << ":" << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContainerOutput, testing::ValuesIn(RowNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
