// Start's refusals as message boxes, in the order of its tests, the worker's failure to create
// the output, and the mended faults: a run under way refuses Read, Save and Start, the size of
// a recording beyond 4 GiB is shown in full, and an output that names the input is refused
// before anything is deleted.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/program_test.h"

namespace {

// Just beyond 5 GiB and not a multiple of 2^32: its low 32 bits would read 1 GiB and 8 KiB.
constexpr int64_t LONG_RECORDING = (int64_t{5} << 30) + 8192;

class StartMessages : public ProgramTest {};

TEST_F(StartMessages, RefusalsComeInTheOrderOfTheTests) {
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Empty input file name!");

    const std::string recording = In("show.yvl");
    ASSERT_TRUE(MakeContentRecording(recording, 4));
    Read(recording);
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Empty output file name!");

    // The old output goes before the tests, even when one of them then fails.
    Save("");
    ASSERT_TRUE(WriteWholeFile(In("show.mvp"), {1, 2, 3}));
    ASSERT_TRUE(DeleteFileA(recording.c_str()));
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Invalid file!");
    EXPECT_FALSE(FileExists(In("show.mvp")));
    EXPECT_TRUE(DebugLines().empty()) << DebugLines()[0];

    // More than the whole volume holds, at no cost: the space test fails after its line.
    uint64_t ullTotal = 0, ullFree = 0;
    ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
    const int64_t llHuge = static_cast<int64_t>(ullTotal) + (int64_t{1} << 30);
    ASSERT_TRUE(MakeSparseRecording(recording, llHuge));
    Read(recording);
    EXPECT_EQ(InputCell(1), std::to_string(llHuge));
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "HDD space overflows!");
    ASSERT_EQ(DebugLines().size(), 1u);
    EXPECT_EQ(DebugLines()[0].rfind("[Y:\\] Total ", 0), 0u) << DebugLines()[0];
    EXPECT_FALSE(FileExists(In("show.mvp")));
    EXPECT_TRUE(m_program.Running());
}

TEST_F(StartMessages, AnOutputInAFolderThatIsGoneCannotBeCreated) {
    ASSERT_TRUE(MakeContentRecording(In("show.yvl"), 4));
    ASSERT_TRUE(CreateDirectoryA(In("gone").c_str(), nullptr));
    Read(In("show.yvl"));
    Save(In("gone\\out.mvp"));
    ASSERT_TRUE(RemoveDirectoryA(In("gone").c_str()));

    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Failed create output file!");
    // No block was read: text, bar and output row stay as they were.
    EXPECT_EQ(m_program.Text(ID_PERCENT), "0 % ");
    EXPECT_EQ(ProgressPos(), 0);
    EXPECT_EQ(OutputCell(1), "-");
    EXPECT_EQ(OutputCell(2), "-");
    EXPECT_TRUE(PercentLines().empty());
}

TEST_F(StartMessages, AnOutputThatNamesTheInputIsRefusedAndTheRecordingKept) {
    // A recording named .mvp: Save proposes its own path and appends nothing.
    const std::string recording = In("same.mvp");
    ASSERT_TRUE(MakeContentRecording(recording, 4));
    Read(recording);
    // The save dialog asks whether to replace it; the user says yes.
    ASSERT_TRUE(m_program.ChooseFile(ID_SAVE, "", nullptr, true));
    ASSERT_TRUE(WaitUntil([&] { return m_program.ItemCount(ID_OUTPUT_LIST) == 1; }));
    ASSERT_EQ(OutputCell(0), "same.mvp");
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Output file is the input file!");
    EXPECT_EQ(FileSize(recording), DATA_FIRST_BYTE + 4 * BLOCK_SIZE);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(StartMessages, ARunUnderWayRefusesReadSaveAndStart) {
    uint64_t ullTotal = 0, ullFree = 0;
    ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
    ASSERT_GT(ullFree, static_cast<uint64_t>(LONG_RECORDING) + (uint64_t{1} << 30))
        << "the test volume needs 6 GiB free";
    const std::string recording = In("long.yvl");
    ASSERT_TRUE(MakeSparseRecording(recording, LONG_RECORDING));
    Read(recording);
    // The whole size, not its low 32 bits.
    EXPECT_EQ(InputCell(1), std::to_string(LONG_RECORDING));
    Save("");

    m_program.Click(ID_START);
    ASSERT_TRUE(WaitForFirstReport());
    for (int nId : {ID_START, ID_READ, ID_SAVE}) {
        SCOPED_TRACE("button " + std::to_string(nId));
        m_program.Click(nId);
        EXPECT_EQ(m_program.CloseMessageBox(), "Conversion in progress!");
    }
    // The refusals changed nothing: the rows still name the run's files.
    EXPECT_EQ(InputCell(0), "long.yvl");
    EXPECT_EQ(OutputCell(0), "long.mvp");

    // Exit stops the run; the program ends and leaves the files free.
    m_program.Click(ID_EXIT);
    DWORD dwCode = 1;
    ASSERT_TRUE(m_program.WaitForExit(20000, &dwCode));
    EXPECT_EQ(dwCode, 0u);
    EXPECT_TRUE(DeleteFileA(In("long.mvp").c_str()));
    EXPECT_TRUE(MoveFileA(recording.c_str(), In("moved.yvl").c_str()));
}

}  // namespace
