// The POSIX side of the platform: what the fakes leave to it, checked on real files.
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "tests/control/fake_platform.h"

namespace {

// QueryVolumeSpace takes the whole output path and measures the folder part of it: a bare name
// gives ".", a name directly under the root gives "/". The figures depend on the machine, so only
// their relation is checked.
TEST(PosixPlatformTest, VolumeIsTheOutputsFolder) {
    TempDir dir;
    CPosixPlatform platform;
    struct Case {
        std::string path;
        std::string root;
    };
    const std::vector<Case> cases = {
        {dir / "show.mvp", dir.Path()},  // need not exist yet
        {"show.mvp", "."},
        {"/show.mvp", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char szRoot[VOLUME_ROOT_SIZE] = {};
        uint64_t ullTotal = 0;
        uint64_t ullFree = 0;
        ASSERT_TRUE(
            platform.QueryVolumeSpace(c.path.c_str(), szRoot, sizeof szRoot, &ullTotal, &ullFree));
        EXPECT_EQ(std::string(szRoot), c.root);
        EXPECT_GT(ullTotal, 0u);
        EXPECT_LE(ullFree, ullTotal);
    }
    char szRoot[VOLUME_ROOT_SIZE] = {};
    uint64_t ullTotal = 0;
    uint64_t ullFree = 0;
    // The output itself may be absent, as in the first case, but its folder must exist, or there
    // is nothing to measure.
    EXPECT_FALSE(platform.QueryVolumeSpace((dir / "missing/show.mvp").c_str(), szRoot,
                                           sizeof szRoot, &ullTotal, &ullFree));
}

TEST(PosixPlatformTest, SameFileByIdentity) {
    TempDir dir;
    CPosixPlatform platform;
    const std::string a = dir / "a.yvl";
    const std::string b = dir / "b.yvl";
    ASSERT_TRUE(WriteBytes(a, 10, 'a'));
    // Same size and same bytes as the first file, so a comparison by content would wrongly call
    // the two equal.
    ASSERT_TRUE(WriteBytes(b, 10, 'a'));
    ASSERT_EQ(symlink(a.c_str(), (dir / "s").c_str()), 0);
    EXPECT_TRUE(platform.IsSameFile(a.c_str(), (dir / "s").c_str()));
    EXPECT_TRUE(platform.IsSameFile(a.c_str(), (dir / "./a.yvl").c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(platform.IsSameFile(a.c_str(), (dir / "missing").c_str()));
    // Equal path text is not enough: with no file behind the path there is no identity to compare,
    // and the answer is false.
    EXPECT_FALSE(platform.IsSameFile((dir / "missing").c_str(), (dir / "missing").c_str()));
}

TEST(PosixPlatformTest, SizeAndRemoval) {
    TempDir dir;
    CPosixPlatform platform;
    const std::string path = dir / "a.mvp";
    ASSERT_TRUE(WriteBytes(path, 1234, 'a'));
    int64_t llSize = -1;
    ASSERT_TRUE(platform.QueryFileSize(path.c_str(), &llSize));
    EXPECT_EQ(llSize, 1234);
    platform.RemoveFile(path.c_str());
    // The failed query is the proof of removal, since RemoveFile returns nothing.
    EXPECT_FALSE(platform.QueryFileSize(path.c_str(), &llSize));
    platform.RemoveFile("");  // nothing there: no effect, no report
}

TEST(PosixPlatformTest, WorkersRunOneAfterAnother) {
    CPosixPlatform platform;
    std::atomic<int> nRuns{0};
    auto proc = [](void* p) {
        static_cast<std::atomic<int>*>(p)->fetch_add(1);
        return 0;
    };
    ASSERT_TRUE(platform.StartWorker(proc, &nRuns));
    // The refusal must hold even if the first procedure has already returned: what frees the slot
    // is AwaitWorker, not the end of the work.
    EXPECT_FALSE(platform.StartWorker(proc, &nRuns));  // the first was not awaited
    platform.AwaitWorker();
    ASSERT_TRUE(platform.StartWorker(proc, &nRuns));
    platform.AwaitWorker();
    // Two rather than three, so the refused call did not run its procedure later either.
    EXPECT_EQ(nRuns.load(), 2);
    platform.AwaitWorker();  // nothing running: returns at once

    std::vector<std::string> lines;
    // No hook is set yet, so this line has nowhere to go; it must neither fail nor turn up once
    // the hook below is set.
    platform.DebugLine("dropped\r\n");
    platform.m_fnDebugLine = [&](const char* psz) { lines.push_back(psz); };
    platform.DebugLine("kept\r\n");
    EXPECT_EQ(lines, std::vector<std::string>{"kept\r\n"});
}

}  // namespace
