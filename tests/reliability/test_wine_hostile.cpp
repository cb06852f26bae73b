// The window program on hostile recordings, under Wine, through the real file dialogs: bytes of
// every length around the block and sector boundaries, maps of all ones and all zeros, odd
// names, and a sparse recording of 6 GiB. Each run must end with "convert ok", no message box,
// and the output that the reference model writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reference_model.h"
#include "tests/reliability/fault_recording.h"
#include "tests/wine/program_test.h"

namespace {

class WineHostile : public ProgramTest {
protected:
    // Read, Save with the proposed name, Start, and the end of the run.
    void ConvertAndCompare(const std::string& name, const std::vector<uint8_t>& rec,
                           DWORD dwMilliseconds = 30000) {
        SCOPED_TRACE(name);
        const std::string path = In(name + ".yvl");
        const std::string output = In(name + ".mvp");
        ASSERT_TRUE(WriteFileBytes(path, rec));
        Read(path);
        EXPECT_EQ(InputCell(1), std::to_string(rec.size()));
        EXPECT_EQ(InputCell(2), "valid file");
        Save("");
        ASSERT_EQ(OutputCell(0), name + ".mvp");
        ASSERT_TRUE(RunToTheEnd(dwMilliseconds)) << m_program.CloseMessageBox(1000);
        EXPECT_EQ(OutputCell(1), std::to_string(FileSize(output)));
        EXPECT_EQ(m_program.Text(ID_PERCENT), "100% ");
        EXPECT_TRUE(ReadWholeFile(output) == ReferenceConvert(rec).output)
            << "the output differs from the model's";
    }
    // Start; true once "convert ok" shows and the worker has ended, with no message box.
    bool RunToTheEnd(DWORD dwMilliseconds) {
        const std::set<DWORD> before = m_program.Threads();
        m_program.Click(ID_START);
        return WaitUntil([&] { return OutputCell(2) == "convert ok" || m_program.AnyMessageBox(); },
                         dwMilliseconds) &&
               !m_program.AnyMessageBox() && m_program.AwaitThreadsBeyond(before);
    }
};

TEST_F(WineHostile, BytesOfEveryLengthAroundTheBoundaries) {
    const int64_t B = BLOCK_SIZE;
    const std::vector<int64_t> lengths = {
        0,
        511,
        513,
        MAP_FIRST_BYTE + 1,
        MAP_FIRST_BYTE + SECTOR_SIZE,
        DATA_FIRST_BYTE - 1,
        DATA_FIRST_BYTE,
        DATA_FIRST_BYTE + B - 1,
        DATA_FIRST_BYTE + B + 1,
        0x100000 + B + 1,
    };
    uint32_t uSeed = 500;
    for (int64_t llLength : lengths) {
        ConvertAndCompare("len " + std::to_string(llLength),
                          HostileBytes(static_cast<size_t>(llLength), ++uSeed, true));
    }
}

TEST_F(WineHostile, MapsOfAllOnesAndAllZerosAndOddNames) {
    auto withMap = [](uint8_t byMap) {
        auto rec = HostileBytes(DATA_FIRST_BYTE + 40 * BLOCK_SIZE, 77, true);
        std::fill(rec.begin(), rec.begin() + MAP_FIRST_BYTE, 0);
        std::fill(rec.begin() + MAP_FIRST_BYTE, rec.begin() + MAP_FIRST_BYTE + SECTOR_SIZE, byMap);
        return rec;
    };
    ConvertAndCompare("map ones", withMap(0xFF));
    ConvertAndCompare("map zeros", withMap(0x00));
    // Spaces, and letters beyond ASCII in the ANSI code page.
    ConvertAndCompare("two  spaces and a dot. in it", MakeFaultRecording(70));
    ConvertAndCompare(
        "\xFC"
        "ber caf\xE9 \xC5",
        MakeFaultRecording(70));
}

// Zeros hold no start code: read to its end, the recording gives an empty output.
TEST_F(WineHostile, SparseRecordingOf6GiB) {
    const int64_t llLength = int64_t{6} << 30;
    uint64_t ullTotal = 0, ullFree = 0;
    ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
    if (ullFree < static_cast<uint64_t>(llLength)) {
        GTEST_SKIP() << "the test volume needs 6 GiB free";
    }
    const std::string path = In("sparse.yvl");
    ASSERT_TRUE(MakeSparseRecording(path, llLength));
    Read(path);
    EXPECT_EQ(InputCell(1), std::to_string(llLength));
    Save("");
    ASSERT_TRUE(RunToTheEnd(240000)) << m_program.CloseMessageBox(1000);
    EXPECT_EQ(OutputCell(1), "0");
    EXPECT_EQ(FileSize(In("sparse.mvp")), 0);
    EXPECT_EQ(ProgressPos(), 100);
}

}  // namespace
