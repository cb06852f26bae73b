// The save dialog's second and third types: a name that gets ".mpg" or ".ts", and a run that
// writes an MPEG program or transport stream, which the host's ffprobe opens; beside them the
// first type, as it always was. The recording comes from a real program stream that the host's
// ffmpeg makes and mkyvl packs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/wine/program_test.h"

namespace {

constexpr uint8_t PACK_START[] = {0x00, 0x00, 0x01, 0xBA};

class ProgramStream : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string output;
        if (RunHostCommand("command -v ffmpeg && command -v ffprobe", &output) != 0) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed: " << output;
        }
        if (MkyvlPath().empty()) {
            GTEST_SKIP() << "the build has no mkyvl.exe";
        }
        const std::string source = In("source.mpg");
        ASSERT_EQ(RunHostCommand("ffmpeg -nostdin -hide_banner -loglevel error -y"
                                 " -f lavfi -i testsrc2=size=352x288:rate=25:duration=3"
                                 " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3"
                                 " -c:v mpeg2video -b:v 4M -c:a mp2 -b:a 192k -f vob " +
                                     HostQuote(HostPath(source)),
                                 &output),
                  0)
            << output;
        m_recording = In("show.yvl");
        std::string error;
        ASSERT_EQ(RunWindowsProgram(MkyvlPath(),
                                    "-q --from \"" + source + "\" \"" + m_recording + "\"", &error),
                  0)
            << error;
        Read(m_recording);
    }

    // Save with the dialog's type nType and the typed name, then Start and wait for the end;
    // the new percentage lines go to *pLines.
    void SaveAndConvert(int nType, const std::string& typed, const std::string& row,
                        std::vector<std::string>* pLines) {
        ASSERT_TRUE(m_program.ChooseFileOfType(ID_SAVE, nType, typed)) << typed;
        ASSERT_TRUE(WaitUntil([&] { return m_program.ItemCount(ID_OUTPUT_LIST) == 1; })) << typed;
        EXPECT_EQ(OutputCell(0), row);
        EXPECT_EQ(OutputCell(1), "-");
        EXPECT_EQ(OutputCell(2), "-");
        EXPECT_EQ(m_program.Text(ID_OUTPUT_FOLDER), Folder());
        const size_t nBefore = DebugLines().size();
        ASSERT_TRUE(StartAndAwaitEnd([&] { return OutputCell(2) == "convert ok"; }))
            << OutputCell(1) << " " << OutputCell(2);
        EXPECT_EQ(OutputCell(1), std::to_string(FileSize(In(row))));
        EXPECT_EQ(m_program.Text(ID_PERCENT), "100% ");
        EXPECT_EQ(ProgressPos(), 100);
        EXPECT_FALSE(m_program.AnyMessageBox());
        const std::vector<std::string> lines = DebugLines();
        pLines->assign(lines.begin() + static_cast<std::ptrdiff_t>(nBefore), lines.end());
    }

    // The codec of each stream, as ffprobe finds them in the file by itself; with the container's
    // name first when pszEntries asks for format=format_name too.
    std::string Probe(const std::string& path,
                      const char* pszEntries = "stream=codec_name") {
        std::string output;
        EXPECT_EQ(RunHostCommand(std::string("ffprobe -v error -show_entries ") + pszEntries +
                                     " -of csv=p=0 " +
                                     HostQuote(HostPath(path)),
                                 &output),
                  0)
            << output;
        return output;
    }

    static bool StartsWithPack(const std::vector<uint8_t>& bytes) {
        return bytes.size() >= 4 && std::equal(PACK_START, PACK_START + 4, bytes.begin());
    }

    std::string m_recording;
};

TEST_F(ProgramStream, TheSecondTypeGivesAProgramStreamTheFirstThePacketStream) {
    std::vector<std::string> mpgLines;
    SaveAndConvert(2, "out", "out.mpg", &mpgLines);
    const std::vector<uint8_t> mpg = ReadWholeFile(In("out.mpg"));
    EXPECT_TRUE(StartsWithPack(mpg)) << "no pack header at the start of out.mpg";
    const std::string streams = Probe(In("out.mpg"));
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;

    // The first type: ".mpg" typed there still gets ".mvp", and the packets come as yvlconv
    // writes them, with the same debug lines as the program stream's run.
    std::vector<std::string> mvpLines;
    SaveAndConvert(1, "a.mpg", "a.mpg.mvp", &mvpLines);
    const std::vector<uint8_t> mvp = ReadWholeFile(In("a.mpg.mvp"));
    EXPECT_FALSE(StartsWithPack(mvp));
    if (!YvlconvPath().empty()) {
        std::string error;
        ASSERT_TRUE(RunYvlconv(m_recording, In("expected.mvp"), &error)) << error;
        EXPECT_TRUE(mvp == ReadWholeFile(In("expected.mvp")));
    }
    // The free-space line first (its figures move with the disk), then the same percentages.
    ASSERT_FALSE(mpgLines.empty());
    ASSERT_EQ(mvpLines.size(), mpgLines.size());
    for (const std::vector<std::string>* pLines : {&mpgLines, &mvpLines}) {
        EXPECT_EQ((*pLines)[0].rfind("[Y:\\] Total ", 0), 0u) << (*pLines)[0];
    }
    EXPECT_TRUE(std::equal(mpgLines.begin() + 1, mpgLines.end(), mvpLines.begin() + 1));
}

TEST_F(ProgramStream, AnMpgNameInAnyCaseIsKeptAndWritesTheProgramStream) {
    std::vector<std::string> lines;
    SaveAndConvert(2, "LOUD.MPG", "LOUD.MPG", &lines);
    EXPECT_EQ(StoredName(In("LOUD.MPG")), "LOUD.MPG");
    EXPECT_TRUE(StartsWithPack(ReadWholeFile(In("LOUD.MPG"))));

    // An .mvp name with the second type is not a program stream's: it gets ".mpg".
    SaveAndConvert(2, "b.mvp", "b.mvp.mpg", &lines);
    EXPECT_TRUE(StartsWithPack(ReadWholeFile(In("b.mvp.mpg"))));
}

TEST_F(ProgramStream, TheThirdTypeGivesATransportStream) {
    std::vector<std::string> lines;
    SaveAndConvert(3, "out", "out.ts", &lines);
    const std::vector<uint8_t> ts = ReadWholeFile(In("out.ts"));
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.size() % 188, 0u);
    EXPECT_EQ(ts[0], 0x47);
    const std::string probed = Probe(In("out.ts"), "format=format_name:stream=codec_name");
    EXPECT_NE(probed.find("mpegts"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mpeg2video"), std::string::npos) << probed;
    EXPECT_NE(probed.find("mp2"), std::string::npos) << probed;

    // A name ending in ".ts" in any case is kept with the third type.
    SaveAndConvert(3, "LOUD.TS", "LOUD.TS", &lines);
    EXPECT_EQ(ReadWholeFile(In("LOUD.TS"))[0], 0x47);
}

}  // namespace
