// yvlconv.exe run as a Windows program: a conversion, a refusal and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "tools/recording_writer.h"

namespace {

constexpr int BLOCK = 8192;

struct ProgramResult {
    DWORD dwExit = 0xFFFFFFFF;
    std::string strOut;
    std::string strErr;
};

std::string ReadWhole(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build gives the program's path in the build machine's spelling; Wine shows that machine's
// root as drive Z.
std::string ProgramPath() {
    std::string strPath = YVLCONV_PATH;
    if (!strPath.empty() && strPath[0] == '/') {
        strPath = "Z:" + strPath;
    }
    for (char& ch : strPath) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return strPath;
}

HANDLE CreateInheritable(const std::string& strPath) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

ProgramResult RunYvlconv(const std::string& strArgs) {
    ProgramResult result;
    HANDLE hOut = CreateInheritable("yvlconv-out.txt");
    HANDLE hErr = CreateInheritable("yvlconv-err.txt");
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi = {};
    std::string strCommand = "\"" + ProgramPath() + "\" " + strArgs;
    std::vector<char> command(strCommand.begin(), strCommand.end());
    command.push_back('\0');
    const BOOL bStarted = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &si, &pi);
    CloseHandle(hOut);
    CloseHandle(hErr);
    EXPECT_TRUE(bStarted) << strCommand;
    if (bStarted) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &result.dwExit);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    result.strOut = ReadWhole("yvlconv-out.txt");
    result.strErr = ReadWhole("yvlconv-err.txt");
    DeleteFileA("yvlconv-out.txt");
    DeleteFileA("yvlconv-err.txt");
    return result;
}

std::vector<uint8_t> MakeBlock(uint8_t byFill, uint8_t byStreamId, std::initializer_list<int> at) {
    std::vector<uint8_t> block(BLOCK, byFill);
    for (int n : at) {
        block[n] = 0x00;
        block[n + 1] = 0x00;
        block[n + 2] = 0x01;
        block[n + 3] = byStreamId;
    }
    return block;
}

TEST(YvlconvExe, ConvertsAndRefusesAnExistingOutput) {
    CreateDirectoryA("wine-rec", nullptr);
    DeleteFileA("wine-rec\\show.mvp");
    const auto video = MakeBlock(0x11, 0xE0, {0, 100, 200});
    const auto audio = MakeBlock(0x22, 0xC0, {0, 50});
    ASSERT_TRUE(WriteRecording("wine-rec\\show.yvl", {video, audio}, {true, false}));

    ProgramResult r = RunYvlconv("--stats wine-rec\\show.yvl");
    EXPECT_EQ(r.dwExit, 0u) << r.strErr;
    EXPECT_NE(r.strErr.find("wine-rec\\show.yvl -> wine-rec\\show.mvp (250 bytes)"),
              std::string::npos)
        << r.strErr;
    EXPECT_NE(r.strErr.find("video: 1 blocks fed, 2 packets written"), std::string::npos)
        << r.strErr;
    std::string strExpected(video.begin(), video.begin() + 200);
    strExpected.append(audio.begin(), audio.begin() + 50);
    EXPECT_EQ(ReadWhole("wine-rec\\show.mvp"), strExpected);

    r = RunYvlconv("wine-rec\\show.yvl");
    EXPECT_EQ(r.dwExit, 1u);
    EXPECT_NE(r.strErr.find("yvlconv: wine-rec\\show.yvl: Output file exists!"), std::string::npos)
        << r.strErr;

    r = RunYvlconv("-o wine-rec\\show.yvl -f wine-rec\\show.yvl");
    EXPECT_EQ(r.dwExit, 1u);
    EXPECT_NE(r.strErr.find("Output file is the input file!"), std::string::npos) << r.strErr;

    r = RunYvlconv("-o x.mvp wine-rec\\show.yvl wine-rec\\show.yvl");
    EXPECT_EQ(r.dwExit, 2u);

    DeleteFileA("wine-rec\\show.mvp");
    DeleteFileA("wine-rec\\show.yvl");
    RemoveDirectoryA("wine-rec");
}

}  // namespace
