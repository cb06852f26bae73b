// A batch of 500 small recordings: yvlconv's peak memory stays that of a batch of 10, it never
// holds more than a few descriptors, and run in-process the same batch gives back every file
// and every allocation.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/console_converter.h"
#include "tests/control/fake_platform.h"
#include "tests/support/reference_model.h"
#include "tests/reliability/fault_recording.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int BATCH = 500;
constexpr int SMALL_BATCH = 10;
// Far below what one descriptor per file would need: a batch that leaked would fail early.
constexpr rlim_t OPEN_FILES_LIMIT = 32;

// Recording i: 2 to 8 blocks of bytes in which start codes of both kinds are common.
std::vector<uint8_t> BatchRecording(int i) {
    const int nBlocks = 2 + i % 7;
    const uint8_t byKinds = static_cast<uint8_t>(i * 37);  // a map bit a block, first block first
    static const uint8_t s_abAlphabet[] = {0x00, 0x00, 0x00, 0x01, 0xE0, 0xC0, 0x47};
    uint32_t u = 0x2545F491u + static_cast<uint32_t>(i) * 977u;
    RecordingBuilder builder;
    for (int n = 0; n < nBlocks; ++n) {
        std::vector<uint8_t> block(BLOCK_SIZE);
        for (auto& by : block) {
            u = u * 1664525u + 1013904223u;
            by = s_abAlphabet[(u >> 24) % sizeof s_abAlphabet];
        }
        builder.Block(std::move(block), (byKinds & (0x80 >> n)) != 0);
    }
    return builder.Bytes();
}

// Sparse: only the first map sector and the blocks take room on the disk, so that 500 recordings
// do not take 500 header areas (the recording writer writes the header area out).
bool WriteSparse(const std::string& path, const std::vector<uint8_t>& rec) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const size_t nData = rec.size() - DATA_FIRST_BYTE;
    const bool bOk =
        ftruncate(fd, static_cast<off_t>(rec.size())) == 0 &&
        pwrite(fd, rec.data() + MAP_FIRST_BYTE, SECTOR_SIZE, MAP_FIRST_BYTE) == SECTOR_SIZE &&
        pwrite(fd, rec.data() + DATA_FIRST_BYTE, nData, DATA_FIRST_BYTE) ==
            static_cast<ssize_t>(nData);
    return close(fd) == 0 && bOk;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (const dirent* pEntry = readdir(pDir)) {
            n += pEntry->d_name[0] != '.';
        }
        closedir(pDir);
    }
    return n;
}

class Load : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pTemp = std::make_unique<TempDir>("yvl-load");
        s_dir = s_pTemp->Path();
        for (int i = 0; i < BATCH; ++i) {
            ASSERT_TRUE(WriteSparse((s_dir / Name(i)).string(), BatchRecording(i)));
        }
    }
    static void TearDownTestSuite() { s_pTemp.reset(); }
    static std::string Name(int i) { return "rec" + std::to_string(i) + ".yvl"; }
    static std::string OutputName(int i) { return "rec" + std::to_string(i) + ".mvp"; }

    // yvlconv over the first nFiles recordings, into a fresh folder; its peak memory in KiB.
    long ConvertBatch(int nFiles, const std::string& folder) {
        fs::create_directory(s_dir / folder);
        const std::string peakFile = folder + ".peak";
        std::vector<std::string> args = {
            PEAK_MEMORY_PATH, peakFile, YVLCONV_PATH, "-q", "-d", folder};
        for (int i = 0; i < nFiles; ++i) {
            args.push_back(Name(i));
        }
        RunOptions limits;
        limits.strDirectory = s_dir.string();
        limits.nOpenFiles = OPEN_FILES_LIMIT;
        // The address sanitizer keeps freed memory in quarantine; kept small, the peak is the
        // program's own and not the sanitizer's.
        const char* pszAsan = std::getenv("ASAN_OPTIONS");
        limits.strExtraEnv = std::string("ASAN_OPTIONS=") + (pszAsan ? pszAsan : "") +
                             (pszAsan && *pszAsan ? ":" : "") + "quarantine_size_mb=8";
        const ProgramResult r = RunProgram(args, limits);
        EXPECT_FALSE(r.bHung);
        EXPECT_EQ(r.nSignal, 0);
        EXPECT_EQ(r.nExit, 0) << r.strErr.substr(0, 2000);
        EXPECT_EQ(r.strErr, "");
        for (int i = 0; i < nFiles; ++i) {
            if (ReadFileBytes((s_dir / folder / OutputName(i)).string()) !=
                ReferenceConvert(BatchRecording(i)).output) {
                ADD_FAILURE() << folder << "/" << OutputName(i) << " differs from the model";
                break;
            }
        }
        long lPeakKb = 0;
        if (std::FILE* pFile = std::fopen((s_dir / peakFile).c_str(), "r")) {
            EXPECT_EQ(std::fscanf(pFile, "%ld", &lPeakKb), 1);
            std::fclose(pFile);
        }
        return lPeakKb;
    }

    static std::unique_ptr<TempDir> s_pTemp;
    static fs::path s_dir;
};

std::unique_ptr<TempDir> Load::s_pTemp;
fs::path Load::s_dir;

TEST_F(Load, BatchOf500KeepsPeakMemoryFlatWithFewDescriptors) {
    const long lPeak10 = ConvertBatch(SMALL_BATCH, "out10");
    const long lPeak500 = ConvertBatch(BATCH, "out500");
    std::printf("peak resident memory of yvlconv: %d files %ld KiB, %d files %ld KiB\n",
                SMALL_BATCH, lPeak10, BATCH, lPeak500);
    ASSERT_GT(lPeak10, 0);
    // Loose, for the sanitizers' own growth: the 1.5 MiB of carry areas and buffer, kept per file,
    // would pass it hundreds of times over.
    EXPECT_LE(lPeak500, lPeak10 + lPeak10 / 2 + 2048);
}

TEST_F(Load, InProcessBatchGivesBackEveryFileAndAllocation) {
    FakePlatform platform;
    CliOptions options;
    options.bQuiet = true;
    options.strDirectory = (s_dir / "in-process").string();
    fs::create_directory(options.strDirectory);
    const RunAllocator allocator = {
        [](void* pContext, size_t nSize) {
            return static_cast<FakePlatform*>(pContext)->Allocate(nSize);
        },
        [](void* pContext, void* p) { static_cast<FakePlatform*>(pContext)->Release(p); },
        &platform};
    CConsoleConverter converter(options, false, &platform.m_io, &allocator);

    const int nDescriptorsBefore = OpenDescriptors();
    for (int i = 0; i < BATCH; ++i) {
        ASSERT_EQ(converter.ConvertFile((s_dir / Name(i)).string()), FILE_CONVERTED) << i;
    }
    EXPECT_EQ(OpenDescriptors(), nDescriptorsBefore);
    EXPECT_EQ(platform.m_io.m_nOpens.load(), platform.m_io.m_nCloses.load());
    // Each input is opened through the platform's files; each output is the console's own
    // temporary file, counted by the descriptors above.
    EXPECT_GE(platform.m_io.m_nOpens.load(), BATCH);
    EXPECT_EQ(platform.Outstanding(), 0u);
    // Each run's two carry areas, output buffer and read chunk.
    EXPECT_EQ(platform.m_log.Only({"alloc"}).size(), 4u * BATCH);
    EXPECT_EQ(platform.m_log.Only({"free"}).size(), 4u * BATCH);
    std::printf("in-process batch: %d opens, %d closes, %zu allocations freed\n",
                platform.m_io.m_nOpens.load(), platform.m_io.m_nCloses.load(),
                platform.m_log.Only({"free"}).size());
}

}  // namespace
