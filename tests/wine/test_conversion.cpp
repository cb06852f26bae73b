// The road of a conversion through the real file dialogs: the input row and folder text, the
// proposed and the typed output names, Start, the percentage text, the bar, the debug lines,
// the output row, and the output file against what yvlconv writes for the same recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/program_test.h"

namespace {

class Conversion : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_recording = In("show.yvl");
        ASSERT_TRUE(MakeContentRecording(m_recording, BLOCKS_2MIB));
        ASSERT_EQ(FileSize(m_recording), RECORDING_2MIB);
        if (!YvlconvPath().empty()) {
            std::string error;
            ASSERT_TRUE(RunYvlconv(m_recording, In("expected.out"), &error)) << error;
            m_expected = ReadWholeFile(In("expected.out"));
            ASSERT_FALSE(m_expected.empty()) << "the recording gives no packets";
        }
    }

    // The output must be what yvlconv writes; without yvlconv in the build, only its size shows.
    void ExpectExpectedOutput(const std::string& path) {
        const std::vector<uint8_t> actual = ReadWholeFile(path);
        EXPECT_FALSE(actual.empty()) << path;
        if (!m_expected.empty()) {
            EXPECT_TRUE(actual == m_expected)
                << path << ": " << actual.size() << " bytes, yvlconv wrote " << m_expected.size();
        }
    }

    std::string m_recording;
    std::vector<uint8_t> m_expected;
};

TEST_F(Conversion, ReadSaveStartShowEveryStepAndWriteWhatYvlconvWrites) {
    FileDialogView open;
    Read(m_recording, &open);
    EXPECT_EQ(open.name, "");
    EXPECT_EQ(open.type, "Yvel Files (*.yvl)");
    EXPECT_EQ(open.types, std::vector<std::string>{"Yvel Files (*.yvl)"});
    EXPECT_FALSE(open.bReadOnlyBox);
    EXPECT_EQ(InputCell(0), "show.yvl");
    EXPECT_EQ(InputCell(1), "2097152");
    EXPECT_EQ(InputCell(2), "valid file");
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), Folder());

    FileDialogView save;
    Save("", &save);
    // The dialog shows the proposed name in the folder of the recording.
    EXPECT_TRUE(save.name == "show.mvp" || save.name == In("show.mvp")) << save.name;
    EXPECT_EQ(save.type, "mvp File (*.mvp)");
    EXPECT_EQ(save.types,
              (std::vector<std::string>{"mvp File (*.mvp)", "MPEG program stream (*.mpg)",
                                        "MPEG transport stream (*.ts)"}));
    EXPECT_FALSE(save.bReadOnlyBox);
    EXPECT_EQ(OutputCell(0), "show.mvp");
    EXPECT_EQ(OutputCell(1), "-");
    EXPECT_EQ(OutputCell(2), "-");
    EXPECT_EQ(m_program.Text(ID_OUTPUT_FOLDER), Folder());

    ASSERT_TRUE(StartAndAwaitEnd([&] { return OutputCell(2) == "convert ok"; }))
        << "output row: " << OutputCell(1) << " " << OutputCell(2);
    const std::string output = In("show.mvp");
    EXPECT_EQ(OutputCell(1), std::to_string(FileSize(output)));
    EXPECT_EQ(m_program.Text(ID_PERCENT), "100% ");
    EXPECT_EQ(ProgressPos(), 100);
    HWND hProgress = m_program.Item(ID_PROGRESS);
    EXPECT_EQ(SendMessageA(hProgress, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageA(hProgress, PBM_GETRANGE, FALSE, 0), 100);
    ExpectExpectedOutput(output);
    EXPECT_FALSE(m_program.AnyMessageBox());

    // One report for 2 MiB, after the block at 1 MiB; the free-space line comes first.
    EXPECT_EQ(PercentLines(), std::vector<std::string>{"50.0% \r\n"});
    const std::vector<std::string> lines = DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    double dTotal = 0, dFree = 0, dUsed = 0;
    char szTail[8] = {};
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[Y:\\] Total %lf GB, Free %lf GB, Used %lf GB%7c",
                          &dTotal, &dFree, &dUsed, szTail),
              4)
        << lines[0];
    EXPECT_STREQ(szTail, "\r\n");
    uint64_t ullTotal = 0, ullFree = 0;
    ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
    char szTotal[64];
    std::snprintf(szTotal, sizeof szTotal, "[Y:\\] Total %.1f GB, ", ullTotal / 1073741824.0);
    EXPECT_EQ(lines[0].compare(0, std::strlen(szTotal), szTotal), 0) << lines[0];
    EXPECT_LE(std::fabs(dTotal - dFree - dUsed), 0.11) << lines[0];

    // Start again on the same job: the old output goes first, so a longer leftover of it
    // cannot survive, and the bar and text stay full until the new run's first report.
    std::vector<uint8_t> leftover(m_expected.size() + 100000, 'x');
    ASSERT_TRUE(WriteWholeFile(output, leftover));
    ASSERT_TRUE(StartAndAwaitEnd([&] { return PercentLines().size() == 2; }));
    EXPECT_TRUE(ReadWholeFile(output) == m_expected || m_expected.empty())
        << "the second run did not rewrite " << output;
    EXPECT_EQ(m_program.Text(ID_PERCENT), "100% ");
    EXPECT_EQ(DebugLines().size(), 4u);
}

TEST_F(Conversion, TypedOutputNamesGetTheExtensionOnlyWhenTheyLackIt) {
    Read(m_recording);
    // Out.mvp is there already: the overwrite question concerns "out", so none comes.
    ASSERT_TRUE(WriteWholeFile(In("out.mvp"), {1, 2, 3}));
    struct Case {
        const char* pszTyped;
        const char* pszName;
    };
    for (const Case& c :
         {Case{"out", "out.mvp"}, Case{"OUT.MVP", "OUT.MVP"}, Case{"a.mvp.txt", "a.mvp.txt.mvp"},
          Case{"abc", "abc.mvp"}, Case{"a.mpg", "a.mpg.mvp"}}) {
        SCOPED_TRACE(c.pszTyped);
        Save(c.pszTyped);
        EXPECT_EQ(OutputCell(0), c.pszName);
        EXPECT_EQ(OutputCell(1), "-");
        EXPECT_EQ(m_program.Text(ID_OUTPUT_FOLDER), Folder());

        const size_t nReports = PercentLines().size();
        ASSERT_TRUE(StartAndAwaitEnd([&] {
            return PercentLines().size() == nReports + 1 && OutputCell(2) == "convert ok";
        }));
        EXPECT_EQ(StoredName(In(c.pszName)), c.pszName);
        ExpectExpectedOutput(In(c.pszName));
        // Wine finds names without regard to case; the next name must not meet this file.
        ASSERT_TRUE(DeleteFileA(In(c.pszName).c_str()));
    }
}

TEST_F(Conversion, CancelledDialogsEmptyTheirListButKeepTheJob) {
    Read(m_recording);
    Save("out");
    ASSERT_TRUE(m_program.CancelFile(ID_SAVE));
    EXPECT_EQ(m_program.ItemCount(ID_OUTPUT_LIST), 0);
    EXPECT_EQ(m_program.Text(ID_OUTPUT_FOLDER), Folder());

    // Start uses the output chosen before; its end report finds no row to write into.
    ASSERT_TRUE(StartAndAwaitEnd(
        [&] { return PercentLines().size() == 1 && m_program.Text(ID_PERCENT) == "100% "; }));
    ExpectExpectedOutput(In("out.mvp"));
    EXPECT_EQ(m_program.ItemCount(ID_OUTPUT_LIST), 0);
    EXPECT_FALSE(m_program.AnyMessageBox());

    ASSERT_TRUE(m_program.CancelFile(ID_READ));
    EXPECT_EQ(m_program.ItemCount(ID_INPUT_LIST), 0);
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), Folder());
}

TEST_F(Conversion, ReadOfAFileAtADriveRootUnreadableOrMissing) {
    const std::string root = WorkPath("root.yvl");
    ASSERT_TRUE(MakeContentRecording(root, 1));
    // Held without sharing, the file keeps its status but cannot be opened.
    HANDLE hHeld = CreateFileA(root.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    Read(root);
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), "Y:");
    EXPECT_EQ(InputCell(0), "root.yvl");
    EXPECT_EQ(InputCell(1), std::to_string(DATA_FIRST_BYTE + BLOCK_SIZE));
    EXPECT_EQ(InputCell(2), "invalid file");
    CloseHandle(hHeld);

    Read(root);
    EXPECT_EQ(InputCell(2), "valid file");

    // A name whose status cannot be read replaces the job's input all the same, while the
    // list stays empty and the folder text names the earlier file's folder.
    Save(In("out.mvp"));
    ASSERT_TRUE(m_program.ChooseFile(ID_READ, In("missing.yvl")));
    EXPECT_FALSE(WaitUntil([&] { return m_program.ItemCount(ID_INPUT_LIST) != 0; }, 500));
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), "Y:");
    m_program.Click(ID_START);
    EXPECT_EQ(m_program.CloseMessageBox(), "Invalid file!");
}

}  // namespace
