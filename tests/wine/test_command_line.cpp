// A recording named on the program's command line, as Explorer passes one dropped on the
// program's icon: taken at start-up as Read takes a chosen file; the other arguments ignored.
#include <gtest/gtest.h>

#include <string>

#include "tests/wine/program_test.h"

namespace {

class CommandLine : public ProgramTest {
protected:
    std::string BeforeStart() override {
        m_subfolder = In("my recordings");
        m_recording = m_subfolder + "\\show one.yvl";
        if (!CreateDirectoryA(m_subfolder.c_str(), nullptr) ||
            !MakeContentRecording(m_recording, BLOCKS_2MIB)) {
            ADD_FAILURE() << "the recording could not be made";
        }
        return Arguments();
    }
    virtual std::string Arguments() const = 0;

    std::string m_subfolder;
    std::string m_recording;
};

// Quoted, with spaces, and followed by arguments of no meaning here.
class CommandLineQuoted : public CommandLine {
protected:
    std::string Arguments() const override {
        return "\"" + m_recording + "\" /s \"second file.yvl\" --help";
    }
};

TEST_F(CommandLineQuoted, TheRecordingIsTakenAtOnceAndStartConvertsIt) {
    // The row is there as soon as the window is.
    ASSERT_EQ(m_program.ItemCount(ID_INPUT_LIST), 1);
    EXPECT_EQ(InputCell(0), "show one.yvl");
    EXPECT_EQ(InputCell(1), std::to_string(RECORDING_2MIB));
    EXPECT_EQ(InputCell(2), "valid file");
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), m_subfolder);
    EXPECT_EQ(m_program.Text(ID_OUTPUT_FOLDER), "Not selected");
    EXPECT_EQ(m_program.ItemCount(ID_OUTPUT_LIST), 0);
    EXPECT_EQ(m_program.Focus(), m_program.Item(ID_EXIT));

    FileDialogView save;
    Save("", &save);
    EXPECT_TRUE(save.name == "show one.mvp" || save.name == m_subfolder + "\\show one.mvp")
        << save.name;
    ASSERT_TRUE(StartAndAwaitEnd([&] { return OutputCell(2) == "convert ok"; }))
        << OutputCell(1) << " " << OutputCell(2);
    const std::string output = m_subfolder + "\\show one.mvp";
    EXPECT_EQ(OutputCell(1), std::to_string(FileSize(output)));
    if (!YvlconvPath().empty()) {
        std::string error;
        ASSERT_TRUE(RunYvlconv(m_recording, In("expected.mvp"), &error)) << error;
        EXPECT_TRUE(ReadWholeFile(output) == ReadWholeFile(In("expected.mvp")));
    }
    EXPECT_FALSE(m_program.AnyMessageBox());
}

// Relative to the folder the program starts in (Y:\); quoted for the space in its folder.
class CommandLineRelative : public CommandLine {
protected:
    std::string Arguments() const override {
        return "\"" + m_recording.substr(WorkPath().size()) + "\"";
    }
};

TEST_F(CommandLineRelative, ARelativePathBecomesAFullOne) {
    ASSERT_EQ(m_program.ItemCount(ID_INPUT_LIST), 1);
    EXPECT_EQ(InputCell(0), "show one.yvl");
    EXPECT_EQ(InputCell(2), "valid file");
    EXPECT_EQ(m_program.Text(ID_INPUT_FOLDER), m_subfolder);
}

}  // namespace
