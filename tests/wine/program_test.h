// A fresh program for each test, a folder of its own under Y:\, and the user's steps of Read,
// Save and Start as helpers.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <set>
#include <string>

#include "engine/block_walk.h"
#include "tests/wine/window_driver.h"

constexpr int64_t RECORDING_2MIB = 2097152;
constexpr int BLOCKS_2MIB = (RECORDING_2MIB - DATA_FIRST_BYTE) / BLOCK_SIZE;  // 192

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(pInfo->test_suite_name()) + "." + pInfo->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_folder = WorkPath(name);
        ASSERT_TRUE(CreateDirectoryA(m_folder.c_str(), nullptr)) << m_folder;
        const std::string arguments = BeforeStart();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_program.Start(arguments)) << m_program.Failure();
    }

    // What a test needs before the program starts, its folder being there; the result is the
    // program's arguments.
    virtual std::string BeforeStart() { return ""; }

    // A program that ends well ends with exit code 0; after a failure it is simply ended.
    void TearDown() override {
        if (!HasFailure() && m_program.Running()) {
            PostMessageA(m_program.Main(), WM_CLOSE, 0, 0);
            DWORD dwCode = 1;
            EXPECT_TRUE(m_program.WaitForExit(20000, &dwCode)) << "the program did not end";
            EXPECT_EQ(dwCode, 0u);
        }
    }

    std::string In(const std::string& name) const { return m_folder + "\\" + name; }
    const std::string& Folder() const { return m_folder; }

    // Read through the open dialog; the input row appears when the file's status was read.
    void Read(const std::string& path, FileDialogView* pView = nullptr) {
        ASSERT_TRUE(m_program.ChooseFile(ID_READ, path, pView)) << "open dialog for " << path;
        ASSERT_TRUE(WaitUntil([&] { return m_program.ItemCount(ID_INPUT_LIST) == 1; }))
            << "no input row for " << path;
    }
    // Save through the save dialog; typed empty keeps the proposed name.
    void Save(const std::string& typed, FileDialogView* pView = nullptr) {
        ASSERT_TRUE(m_program.ChooseFile(ID_SAVE, typed, pView)) << "save dialog for " << typed;
        ASSERT_TRUE(WaitUntil([&] { return m_program.ItemCount(ID_OUTPUT_LIST) == 1; }))
            << "no output row for " << typed;
    }
    std::string InputCell(int nColumn) { return m_program.Cell(ID_INPUT_LIST, 0, nColumn); }
    std::string OutputCell(int nColumn) { return m_program.Cell(ID_OUTPUT_LIST, 0, nColumn); }
    int ProgressPos() {
        return static_cast<int>(SendMessageA(m_program.Item(ID_PROGRESS), PBM_GETPOS, 0, 0));
    }
    std::vector<std::string> DebugLines() {
        return DebugMonitor::Instance().LinesOf(m_program.Pid());
    }
    // The percentage lines of the debug output, in order.
    std::vector<std::string> PercentLines() {
        std::vector<std::string> lines;
        for (const auto& line : DebugLines()) {
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "% \r\n") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Start, then wait for the run to be over: its end shown (ended()) and its worker gone.
    bool StartAndAwaitEnd(const std::function<bool()>& ended) {
        const std::set<DWORD> before = m_program.Threads();
        if (before.count(m_program.UiThread()) == 0) {
            ADD_FAILURE() << "the program's threads cannot be listed";
            return false;
        }
        m_program.Click(ID_START);
        return WaitUntil(ended, 30000) && m_program.AwaitThreadsBeyond(before);
    }
    // A run is under way once its first percentage line has come.
    bool WaitForFirstReport() {
        return WaitUntil([&] { return !PercentLines().empty(); });
    }

    Program m_program;
    std::string m_folder;
};
