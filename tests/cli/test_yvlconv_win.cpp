// yvlconv.exe run as a Windows program: a conversion, a refusal and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "tests/support/recording_builder.h"
#include "tests/support/synthetic_av.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The build gives the program's path in the build machine's spelling; Wine shows that machine's
// root as drive Z.
std::string ProgramPath() {
    std::string strPath = YVLCONV_PATH;
    // Must come before the slashes are turned, since it recognises a Unix path by its leading
    // slash: "/b/yvlconv.exe" becomes "Z:\b\yvlconv.exe". A path that starts with a drive letter
    // only has its slashes turned.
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

// Takes the arguments by value because it puts the program in front of them. No folder is set, so
// the tests name files relative to the current directory, for the child and for their own calls
// alike.
ProgramResult RunYvlconv(std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPath());
    return RunProgram(args);
}

TEST(YvlconvExe, ConvertsAndRefusesAnExistingOutput) {
    CreateDirectoryA("wine-rec", nullptr);
    // The first run has no -f, so an output left by an aborted run would make it refuse.
    DeleteFileA("wine-rec\\show.mvp");
    // The offsets bound the packets: 0, 100 and 200 make two packets of 100 bytes, and the audio's
    // 0 and 50 make one of 50. Together they are the 250 bytes of the summary line.
    const auto video = CodeBlock(0x11, VIDEO_ID, {0, 100, 200});
    const auto audio = CodeBlock(0x22, AUDIO_ID, {0, 50});
    ASSERT_TRUE(RecordingBuilder().Video(video).Audio(audio).Write("wine-rec\\show.yvl"));

    ProgramResult r = RunYvlconv({"--stats", "wine-rec\\show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strErr.find("wine-rec\\show.yvl -> wine-rec\\show.mvp (250 bytes)"),
              std::string::npos)
        << r.strErr;
    EXPECT_NE(r.strErr.find("video: 1 block fed, 2 packets written"), std::string::npos)
        << r.strErr;
    // What lies in each block after its last offset must not reach the output, hence the cuts at
    // 200 and 50.
    std::string strExpected(video.begin(), video.begin() + 200);
    strExpected.append(audio.begin(), audio.begin() + 50);
    EXPECT_EQ(ReadFileText("wine-rec\\show.mvp"), strExpected);

    // Relies on the output of the first run still being there.
    r = RunYvlconv({"wine-rec\\show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find("yvlconv: wine-rec\\show.yvl: Output file exists!"), std::string::npos)
        << r.strErr;

    // Here -f is given, so the refusal shows that permission to overwrite does not extend to the
    // input.
    r = RunYvlconv({"-o", "wine-rec\\show.yvl", "-f", "wine-rec\\show.yvl"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find("Output file is the input file!"), std::string::npos) << r.strErr;

    // One output name for two inputs is a usage error with status 2, unlike the refusals above,
    // which end with 1.
    r = RunYvlconv({"-o", "x.mvp", "wine-rec\\show.yvl", "wine-rec\\show.yvl"});
    EXPECT_EQ(r.nExit, 2);

    // The files go first, since RemoveDirectoryA removes only an empty folder.
    DeleteFileA("wine-rec\\show.mvp");
    DeleteFileA("wine-rec\\show.yvl");
    RemoveDirectoryA("wine-rec");
}

TEST(YvlconvExe, WritesTheProgramAndTransportStreamsAndRefusesTheContainersItLacks) {
    CreateDirectoryA("wine-fmt", nullptr);
    DeleteFileA("wine-fmt\\show.mpg");
    DeleteFileA("wine-fmt\\show.ts");
    // The 50 is the count of pictures that the statistics must report below.
    ASSERT_TRUE(synthetic_av::Recording(50).Write("wine-fmt\\show.yvl"));

    ProgramResult r = RunYvlconv({"--stats", "--format", "mpg", "wine-fmt\\show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strErr.find("wine-fmt\\show.yvl -> wine-fmt\\show.mpg ("), std::string::npos)
        << r.strErr;
    EXPECT_NE(r.strErr.find("  container: "), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find(" 50 pictures and "), std::string::npos) << r.strErr;
    const std::string strMpg = ReadFileText("wine-fmt\\show.mpg");
    // Guards the substr at the end of the file: with fewer than four bytes, size() - 4 would wrap
    // around.
    ASSERT_GE(strMpg.size(), 4u);
    // The length is passed because the literal starts with a zero byte and would otherwise make an
    // empty string. BA is the start code of an MPEG pack, B9 the code that ends the program
    // stream.
    EXPECT_EQ(strMpg.substr(0, 4), std::string("\x00\x00\x01\xBA", 4));
    EXPECT_EQ(strMpg.substr(strMpg.size() - 4), std::string("\x00\x00\x01\xB9", 4));

    // No --format here: the extension of the output name selects the transport stream.
    r = RunYvlconv({"-o", "wine-fmt\\show.ts", "wine-fmt\\show.yvl"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    const std::string strTs = ReadFileText("wine-fmt\\show.ts");
    // An empty file would pass both checks that follow, as 0 % 188 is 0 and the loop would not
    // run.
    ASSERT_FALSE(strTs.empty());
    EXPECT_EQ(strTs.size() % 188, 0u);
    // Transport stream packets are 188 bytes long and each begins with the sync byte 0x47. ASSERT
    // stops at the first bad one instead of reporting every later packet.
    for (size_t n = 0; n < strTs.size(); n += 188) {
        ASSERT_EQ(strTs[n], '\x47') << "packet at " << n;
    }

    // One row asks by --format, the other by an extension in capitals; both must be refused as
    // usage errors.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--format", "mp4", "wine-fmt\\show.yvl"},
          std::vector<std::string>{"-o", "wine-fmt\\show.MKV", "wine-fmt\\show.yvl"}}) {
        r = RunYvlconv(args);
        EXPECT_EQ(r.nExit, 2);
        EXPECT_NE(r.strErr.find("this build of yvlconv writes only .mvp, .mpg and .ts, not ."),
                  std::string::npos)
            << r.strErr;
    }
    // INVALID_FILE_ATTRIBUTES is the answer for a file that does not exist: a refused run leaves
    // no output behind.
    EXPECT_EQ(GetFileAttributesA("wine-fmt\\show.mp4"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("wine-fmt\\show.MKV"), INVALID_FILE_ATTRIBUTES);

    DeleteFileA("wine-fmt\\show.mpg");
    DeleteFileA("wine-fmt\\show.ts");
    DeleteFileA("wine-fmt\\show.yvl");
    RemoveDirectoryA("wine-fmt");
}

}  // namespace
