// Every way of ending the program, with nothing under way and during a run: it ends with exit
// code 0, leaves no process behind and holds none of its files any more.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/wine/program_test.h"

namespace {

// Runs one test body over eight pairings of an ending with a moment, and a separate test for Enter
// at start-up. The body may first bring a conversion under way; End then only gives the input, and
// the test watches from its own process for the exit code, leftover windows and files still held.
// The file checks have to come after the exit, since until then the program may rightly hold its
// files open.
enum class Ending { EXIT_BUTTON, ESC_KEY, CLOSE_WINDOW, ENTER_ON_OUTPUT_LIST };

enum class When { IDLE, DURING_RUN };

// pszName becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct EndingCase {
    Ending ending;
    When when;
    const char* pszName;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EndingCase; without it a failure prints the struct's raw bytes.
void PrintTo(const EndingCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class ProgramEndings : public ProgramTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    // Returns void because ASSERT_TRUE needs that. It does not wait for the program to end; the
    // caller does.
    void End(Ending ending) {
        switch (ending) {
            case Ending::EXIT_BUTTON:
                m_program.Click(ID_EXIT);
                break;
            case Ending::ESC_KEY:
                m_program.PressKey(VK_ESCAPE);
                break;
            case Ending::CLOSE_WINDOW:
                // Posted, not sent, so the test is not blocked while the program handles the
                // close.
                PostMessageA(m_program.Main(), WM_CLOSE, 0, 0);
                break;
            case Ending::ENTER_ON_OUTPUT_LIST:
                // Enter on a list view is the dialog's OK command, not a button's.
                ASSERT_TRUE(m_program.FocusOn(ID_OUTPUT_LIST));
                m_program.PressKey(VK_RETURN);
                break;
        }
    }
};

TEST_P(ProgramEndings, EndTheProgramAndFreeItsFiles) {
    const EndingCase& c = GetParam();
    const std::string recording = In("long.yvl");
    if (c.when == When::DURING_RUN) {
        uint64_t ullTotal = 0, ullFree = 0;
        ASSERT_TRUE(QueryVolume("Y:\\", &ullTotal, &ullFree));
        // Widened before the shift: 5 << 30 is 5368709120, too large for a 32-bit int.
        const int64_t llLength = int64_t{5} << 30;
        ASSERT_GT(ullFree, static_cast<uint64_t>(llLength)) << "the test volume needs 5 GiB free";
        ASSERT_TRUE(MakeSparseRecording(recording, llLength));
        Read(recording);
        Save("");
        m_program.Click(ID_START);
        // Without this wait the ending could arrive before the run has begun.
        ASSERT_TRUE(WaitForFirstReport());
    }

    End(c.ending);
    // Starts at 1 so that a code never filled in cannot pass for success.
    DWORD dwCode = 1;
    ASSERT_TRUE(m_program.WaitForExit(20000, &dwCode)) << "the program did not end";
    EXPECT_EQ(dwCode, 0u);
    EXPECT_TRUE(TopLevelWindows(m_program.Pid()).empty());
    if (c.when == When::DURING_RUN) {
        EXPECT_FALSE(m_program.AnyMessageBox());
        // An all-zero recording has no packets.
        EXPECT_EQ(FileSize(In("long.mvp")), 0);
        // Windows refuses to rename or delete a file that is still open without delete sharing, so
        // success shows the handles are gone.
        EXPECT_TRUE(MoveFileA(recording.c_str(), In("moved.yvl").c_str()));
        EXPECT_TRUE(DeleteFileA(In("long.mvp").c_str()));
        // The run was cut short: 5 GiB would have made 5119 reports.
        EXPECT_LT(PercentLines().size(), 5000u) << "the run went on to its end";
    }
}

// A fixture of its own, since GoogleTest does not let TEST_F and TEST_P share a suite.
class StartUpEndings : public ProgramTest {};

TEST_F(StartUpEndings, EnterRightAfterStartUpIsExitWhichHasTheFocus) {
    // Checked first because Enter acts on whichever control has the focus.
    ASSERT_EQ(m_program.Focus(), m_program.Item(ID_EXIT));
    m_program.PressKey(VK_RETURN);
    DWORD dwCode = 1;
    ASSERT_TRUE(m_program.WaitForExit(20000, &dwCode));
    EXPECT_EQ(dwCode, 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramEndings,
    ::testing::Values(
        EndingCase{Ending::EXIT_BUTTON,          When::IDLE,       "ExitButton"},
        EndingCase{Ending::ESC_KEY,              When::IDLE,       "EscKey"},
        EndingCase{Ending::CLOSE_WINDOW,         When::IDLE,       "CloseWindow"},
        EndingCase{Ending::ENTER_ON_OUTPUT_LIST, When::IDLE,       "EnterOnOutputList"},
        EndingCase{Ending::EXIT_BUTTON,          When::DURING_RUN, "ExitButtonDuringRun"},
        EndingCase{Ending::ESC_KEY,              When::DURING_RUN, "EscKeyDuringRun"},
        EndingCase{Ending::CLOSE_WINDOW,         When::DURING_RUN, "CloseWindowDuringRun"},
        EndingCase{Ending::ENTER_ON_OUTPUT_LIST, When::DURING_RUN, "EnterOnOutputListDuringRun"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.pszName; });
// clang-format on

}  // namespace
