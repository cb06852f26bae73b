// mkyvl on a hand-made program stream, its synthetic recordings, and its refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <numeric>

#include "engine/conversion_run.h"
#include "tests/stream/stream_helpers.h"
#include "tests/support/engine_run.h"
#include "tests/support/pes_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "yvl_version.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// A PES packet of nSize bytes in all, with no header fields; its contents hold no zero byte, so
// no start code.
Bytes Pes(uint8_t byId, size_t nSize, uint8_t bySeed) {
    Bytes payload;
    for (size_t i = 6; i < nSize; ++i) {
        payload.push_back(static_cast<uint8_t>(1 + (i * 7 + bySeed) % 255));
    }
    return pes_builder::BuildPes(pes_builder::Spec().Id(byId).Bare(), payload);
}

// The high bits of the fifth byte tell the two pack forms apart: 0010 here for MPEG-1, 12 bytes in
// all, and 01 in the MPEG-2 form below, 14 bytes plus its stuffing.
const Bytes MPEG1_PACK = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
// MPEG-2 form, with three stuffing bytes counted in the low bits of its 14th byte.
const Bytes MPEG2_PACK = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04,
                          0x01, 0x01, 0x89, 0xC3, 0xFB, 0xFF, 0xFF, 0xFF};
// The length field of 6 counts the bytes after it, so the header takes 12 bytes in all.
const Bytes SYSTEM_HEADER = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x06,
                             0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF};
const Bytes END_CODE = {0x00, 0x00, 0x01, 0xB9};

// A hand-made input and what a recording of it must hold. The expected streams contain whole
// packets, headers included, without the zeros that fill up a last block.
struct Fixture {
    Bytes file;
    Bytes video;  // the video packets joined, as the recording's video blocks must hold them
    Bytes audio;
};

// Video 5000 + 5000 + 20000 bytes, audio 3000 + 6000 + 100, with padding, a private stream and
// both pack forms in between. The video block 0 fills within V2, audio block 0 within A2, video
// blocks 1 and 2 within V3; of the partial blocks the audio one began first.
Fixture MakeFixture() {
    Fixture f;
    auto add = [&f](const Bytes& b) { f.file.insert(f.file.end(), b.begin(), b.end()); };
    // Puts a packet both in the file and in the stream expected from it. Packets given to add
    // alone are in the file only, so the tests fail if one of them reaches the recording.
    auto addPes = [&](Bytes* pStream, uint8_t byId, size_t nSize, uint8_t bySeed) {
        Bytes p = Pes(byId, nSize, bySeed);
        add(p);
        pStream->insert(pStream->end(), p.begin(), p.end());
    };
    add(MPEG2_PACK);
    add(SYSTEM_HEADER);
    addPes(&f.video, 0xE0, 5000, 1);
    addPes(&f.audio, 0xC0, 3000, 2);
    add(Pes(0xBE, 500, 3));
    addPes(&f.video, 0xE0, 5000, 4);
    add(Pes(0xBD, 300, 5));
    add(MPEG1_PACK);
    // A second audio stream id: C0 and C1 packets are expected in the same audio blocks, in order
    // of arrival.
    addPes(&f.audio, 0xC1, 6000, 6);
    addPes(&f.video, 0xE0, 20000, 7);
    addPes(&f.audio, 0xC0, 100, 8);
    add(END_CODE);
    return f;
}

// ASSERT in a helper ends only the helper, so after a failure here the calling test is marked
// failed but still runs on.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* p = std::fopen(path.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), p), bytes.size());
    }
    // Buffered bytes may reach the disk only at the close, so a write error can first show here.
    ASSERT_EQ(std::fclose(p), 0);
}

// What a recording holds, block by block. The two streams are made of whole blocks, so they are
// compared with padded expectations.
struct Recording {
    int64_t llLength = 0;
    std::string kinds;  // one letter a block, V or A
    Bytes video;
    Bytes audio;
};

// Through the engine's own run, so the layout is read as the converter reads it.
Recording ReadRecording(const std::string& path) {
    // If the file cannot be opened the result stays empty, with length 0, and the caller's
    // comparisons fail.
    Recording r;
    FileIo& io = FileIo::Default();
    int fd = io.OpenRead(path.c_str());
    if (fd < 0) {
        return r;
    }
    // The hook captures nothing and reaches the Recording through pContext, the third member of
    // RunHooks below. It copies each block it is handed, so kinds and the streams follow the order
    // of the walk.
    const auto keep = [](void* pContext, const ConversionRun*, const uint8_t* pbyBlock,
                         bool bVideo) {
        Recording* pRec = static_cast<Recording*>(pContext);
        pRec->kinds += bVideo ? 'V' : 'A';
        Bytes& stream = bVideo ? pRec->video : pRec->audio;
        stream.insert(stream.end(), pbyBlock, pbyBlock + BLOCK_SIZE);
    };
    // Only the blocks seen by the hook matter here, so the run's own output goes to a discarding
    // FileIo.
    DiscardIo discard;
    const RunMemory memory;
    ConversionRun run;
    ConversionRunInit(&run, fd, DiscardIo::FD, memory.Buffers(), &io, &discard);
    r.llLength = BlockWalkLength(&run.walk);
    ConversionRunWalk(&run, RunHooks{nullptr, keep, &r});
    io.Close(fd);
    return r;
}

// Rounds the size up to whole blocks and fills with zeros. A size that is already a multiple stays
// as it is, and an empty stream stays empty.
Bytes PadToBlocks(Bytes b) {
    b.resize((b.size() + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE, 0);
    return b;
}

// Runs the real mkyvl program in a temporary folder; googletest builds a new fixture object for
// each test, so no test sees another's output texts.
class MkyvlTool : public testing::Test {
protected:
    // mkyvl's exit status; its standard output and error are kept in m_out and m_err.
    int RunMkyvl(const Args& args) {
        Args argv = {YVL_MKYVL};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult r = RunProgram(argv);
        // Each run replaces both texts, so a test must check them before it runs mkyvl again.
        m_err = r.strErr;
        m_out = r.strOut;
        return r.nExit;
    }

    TempDir m_dir;
    std::string m_err;
    std::string m_out;
};

TEST_F(MkyvlTool, PacksEachKindIntoBlocksInTheOrderTheirDataArrives) {
    Fixture f = MakeFixture();
    const std::string mpg = m_dir / "in.mpg";
    const std::string yvl = m_dir / "out.yvl";
    WriteFile(mpg, f.file);
    ASSERT_EQ(RunMkyvl({"--from", mpg, yvl}), 0) << m_err;
    EXPECT_EQ(m_err, "") << "a clean program stream gives no warning";

    Recording r = ReadRecording(yvl);
    // The 30000 video bytes need four blocks and the 9100 audio bytes two. Full blocks come out as
    // they fill, V A V V; then the two partial ones follow, audio first because its data began in
    // A2, before V3.
    EXPECT_EQ(r.kinds, "VAVVAV");
    EXPECT_EQ(r.llLength, DATA_FIRST_BYTE + 6 * BLOCK_SIZE);
    EXPECT_TRUE(r.video == PadToBlocks(f.video));
    EXPECT_TRUE(r.audio == PadToBlocks(f.audio));
}

TEST_F(MkyvlTool, StepsOverStrayBytesAndACutShortLastPacketWithAWarning) {
    Fixture f = MakeFixture();
    Bytes file = f.file;
    const Bytes junk = {0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // 00 00 01 00: no header
    // The junk goes between the pack header and the system header. Its last three zeros run into
    // the 00 00 01 of the next start code, so the reader must still find that code at the right
    // place to count exactly 7 stray bytes.
    file.insert(file.begin() + static_cast<long>(MPEG2_PACK.size()), junk.begin(), junk.end());
    file.resize(file.size() - END_CODE.size() - 50);  // the last audio packet loses 50 bytes
    const std::string mpg = m_dir / "in.mpg";
    const std::string yvl = m_dir / "out.yvl";
    WriteFile(mpg, file);
    ASSERT_EQ(RunMkyvl({"--from", mpg, yvl}), 0) << m_err;
    EXPECT_NE(m_err.find("cut short"), std::string::npos) << m_err;
    EXPECT_NE(m_err.find("7 bytes"), std::string::npos) << m_err;

    Recording r = ReadRecording(yvl);
    // The cut packet announces 100 bytes but only 50 are left, so it is expected to be missing as
    // a whole, not kept in part.
    Bytes audio(f.audio.begin(), f.audio.end() - 100);
    EXPECT_TRUE(r.video == PadToBlocks(f.video));
    EXPECT_TRUE(r.audio == PadToBlocks(audio));
}

TEST_F(MkyvlTool, MinSizeRepeatsThePacketsUntilTheRecordingIsLargeEnough) {
    Fixture f = MakeFixture();
    const std::string mpg = m_dir / "in.mpg";
    const std::string yvl = m_dir / "out.yvl";
    WriteFile(mpg, f.file);
    // The extra byte makes 100 full blocks just too small, so at least one more is required.
    const int64_t llMin = DATA_FIRST_BYTE + 100 * BLOCK_SIZE + 1;
    ASSERT_EQ(RunMkyvl({"--min-size", std::to_string(llMin), "--from", mpg, yvl}), 0) << m_err;

    Recording r = ReadRecording(yvl);
    EXPECT_GE(r.llLength, llMin);
    // It stops at the packet that reaches the size: one packet is at most three blocks here.
    EXPECT_LE(r.llLength, llMin + 4 * BLOCK_SIZE);
    // The loop below reads three passes of video from r.video, so this must stop the test if there
    // are fewer.
    ASSERT_GT(r.video.size(), 3 * f.video.size());
    // The passes must join without padding between them: the second begins at byte 30000 of the
    // video stream and the third at 60000.
    for (size_t nPass = 0; nPass < 3; ++nPass) {
        EXPECT_TRUE(std::equal(f.video.begin(), f.video.end(),
                               r.video.begin() + static_cast<long>(nPass * f.video.size())))
            << "pass " << nPass;
    }
}

TEST_F(MkyvlTool, ListsOnePacketALineWithKindIdOffsetSizeAndChecksum) {
    Fixture f = MakeFixture();
    const std::string mpg = m_dir / "in.mpg";
    WriteFile(mpg, f.file);
    ASSERT_EQ(RunMkyvl({"--list", mpg}), 0) << m_err;
    // The checksum covers the whole first packet, its six header bytes included.
    Bytes v1(f.video.begin(), f.video.begin() + 5000);
    char szFirst[80];
    // The first packet comes after 17 bytes of pack header and 12 of system header, so its offset
    // is 29.
    std::snprintf(szFirst, sizeof szFirst, "video e0 %zu 5000 %08x\n",
                  MPEG2_PACK.size() + SYSTEM_HEADER.size(),
                  static_cast<unsigned>(Crc32(v1.data(), v1.size())));
    EXPECT_EQ(m_out.substr(0, m_out.find('\n') + 1), szFirst);
    // Eight packets: three video, three audio, the padding and the private one. Pack headers, the
    // system header and the end code get no line.
    EXPECT_EQ(std::count(m_out.begin(), m_out.end(), '\n'), 8) << m_out;
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(m_out.find("\nother be "), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("\naudio c1 "), std::string::npos) << m_out;
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    const char* psz = "123456789";
    // The list test computes its expected checksum with Crc32 itself; this check ties that
    // function to a known value. The length 9 leaves out the string's terminator.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(psz), 9), 0xCBF43926u);
}

TEST_F(MkyvlTool, SyntheticRecordingsFollowTheirSeed) {
    const std::string a = m_dir / "a.yvl";
    const std::string b = m_dir / "b.yvl";
    const std::string c = m_dir / "c.yvl";
    ASSERT_EQ(RunMkyvl({"--synthetic", "400", "--seed", "7", a}), 0) << m_err;
    ASSERT_EQ(RunMkyvl({"--synthetic", "400", "--seed", "7", "--tail", "100", b}), 0) << m_err;
    ASSERT_EQ(RunMkyvl({"--synthetic", "400", "--seed", "8", c}), 0) << m_err;

    Bytes bytesA = ReadFileBytes(a);
    Bytes bytesB = ReadFileBytes(b);
    ASSERT_EQ(bytesA.size(), static_cast<size_t>(DATA_FIRST_BYTE + 400 * BLOCK_SIZE));
    // std::equal below reads as many bytes from bytesB as bytesA has, so the sizes must be settled
    // first. The tail may only add bytes at the end, not change those before it.
    ASSERT_EQ(bytesB.size(), bytesA.size() + 100);
    EXPECT_TRUE(std::equal(bytesA.begin(), bytesA.end(), bytesB.begin()));
    EXPECT_FALSE(bytesA == ReadFileBytes(c));

    // Both kinds, each with start codes of its own kind and of the other one.
    Recording r = ReadRecording(a);
    for (const Bytes* pStream : {&r.video, &r.audio}) {
        int nVideoCodes = 0;
        int nAudioCodes = 0;
        // Written as k + 3 < size, because size - 3 would wrap around for an empty stream.
        for (size_t k = 0; k + 3 < pStream->size(); ++k) {
            const uint8_t* p = pStream->data() + k;
            if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
                // The top three bits give the kind: E0 to FF count as video and C0 to DF as audio.
                // A padding id, BE, masks to A0 and counts as neither.
                nVideoCodes += (p[3] & 0xE0) == 0xE0;
                nAudioCodes += (p[3] & 0xE0) == 0xC0;
            }
        }
        EXPECT_GT(nVideoCodes, 0);
        EXPECT_GT(nAudioCodes, 0);
    }
}

// Each refusal: exit status 1 for a file that cannot be made, 2 for a command line that cannot
// be run as given, a message, and no recording left behind.
TEST_F(MkyvlTool, RefusesBadInputAndUsage) {
    const std::string empty = m_dir / "empty.mpg";
    const std::string noise = m_dir / "noise.mpg";
    const std::string good = m_dir / "good.mpg";
    WriteFile(empty, {});
    Bytes bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Neighbouring bytes differ by 131 or 132 modulo 256, so two zeros never stand side by
        // side and the noise cannot hold a start code.
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    }
    WriteFile(noise, bytes);
    WriteFile(good, MakeFixture().file);
    const std::string out = m_dir / "out.yvl";
    // pszMessage is only a fragment that standard error must contain, so the rest of the wording
    // can change freely.
    struct Case {
        const char* pszWhat;
        Args args;
        int nExit;
        const char* pszMessage;
    };
    // clang-format off
    const Case cases[] = {
        {"missing input",           {"--from", m_dir / "absent.mpg", out},              1, "cannot open"},
        {"empty input",             {"--from", empty, out},                             1, "no video or audio"},
        {"no packets",              {"--from", noise, out},                             1, "no video or audio"},
        {"output is the input",     {"--from", good, good},                             1, "itself"},
        {"output folder missing",   {"--from", good, m_dir / "no/out.yvl"},             1, "cannot create"},
        {"min-size beyond the map", {"--min-size", "40000000000", "--from", good, out}, 2, "largest recording"},
        {"no mode",                 {out},                                              2, "required"},
        {"no output",               {"--from", good},                                   2, "OUT"},
        {"two modes",               {"--synthetic", "3", "--from", good, out},          2, "excludes"},
        {"blocks not a number",     {"--synthetic", "many", out},                       2, "many"},
        {"tail too long",           {"--synthetic", "3", "--tail", "8192", out},        2, "8192"},
        {"unknown option",          {"--synthetic", "3", "--colour", out},              2, "--colour"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(RunMkyvl(c.args), c.nExit);
        EXPECT_NE(m_err.find(c.pszMessage), std::string::npos) << m_err;
        // All cases share this path, so a file left by one would also fail the cases after it.
        EXPECT_FALSE(stream_test::FileExists(out));
    }
    // This covers the case where the input is named as the output too: the refusal must come
    // before the file is opened for writing. MakeFixture gives the same bytes on each call.
    EXPECT_TRUE(ReadFileBytes(good) == MakeFixture().file) << "the source was touched";
}

// The fixture's video and audio packets as a transport stream, each packet's payload cut into
// TS packets on PID 0x100 or 0x101 and the last one filled by adaptation-field stuffing; with
// nTimestamp 4, each TS packet follows a 4-byte arrival timestamp.
Bytes TransportStreamOf(const Fixture& f, size_t nTimestamp) {
    const stream_test::PacketFile packets = [&f] {
        TempDir dir;
        WriteFile(dir / "f.mpg", f.file);
        return stream_test::ReadPackets(dir / "f.mpg");
    }();
    std::vector<PesPacket> all = packets.video;
    all.insert(all.end(), packets.audio.begin(), packets.audio.end());
    std::sort(all.begin(), all.end(),
              [](const PesPacket& a, const PesPacket& b) { return a.llOffset < b.llOffset; });
    Bytes ts;
    uint8_t abyCounter[2] = {0, 0};
    uint32_t uArrival = 0x0EBF4622;
    for (const PesPacket& p : all) {
        const bool bVideo = p.kind == PesKind::Video;
        const uint8_t byPid = bVideo ? 0x00 : 0x01;
        for (size_t k = 0; k < p.abData.size();) {
            const size_t nTake = std::min<size_t>(184, p.abData.size() - k);
            for (size_t i = 0; i < nTimestamp; ++i) {
                ts.push_back(static_cast<uint8_t>(uArrival >> (24 - 8 * i)));
            }
            uArrival += 1000;
            ts.push_back(0x47);
            ts.push_back(static_cast<uint8_t>((k == 0 ? 0x40 : 0x00) | 0x01));
            ts.push_back(byPid);
            uint8_t& byCounter = abyCounter[bVideo ? 0 : 1];
            const bool bStuffed = nTake < 184;
            ts.push_back(static_cast<uint8_t>((bStuffed ? 0x30 : 0x10) | (byCounter++ & 0x0F)));
            if (bStuffed) {
                const size_t nField = 184 - nTake - 1;  // adaptation_field_length
                ts.push_back(static_cast<uint8_t>(nField));
                if (nField > 0) {
                    ts.push_back(0x00);  // no flags
                    ts.insert(ts.end(), nField - 1, 0xFF);
                }
            }
            ts.insert(ts.end(), p.abData.begin() + static_cast<long>(k),
                      p.abData.begin() + static_cast<long>(k + nTake));
            k += nTake;
        }
    }
    return ts;
}

// The faults mkyvl had at its edges, each a row: what it is run on, how its status, its message,
// the file already at OUT and the folder must come out.
TEST_F(MkyvlTool, FailsLoudlyAndKeepsTheOldRecordingAtItsEdges) {
    if (!HaveProgram("prlimit")) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    const Fixture f = MakeFixture();
    const std::string mpg = m_dir / "in.mpg";
    const std::string ts = m_dir / "in.ts";
    const std::string m2ts = m_dir / "in.m2ts";
    WriteFile(mpg, f.file);
    WriteFile(ts, TransportStreamOf(f, 0));
    WriteFile(m2ts, TransportStreamOf(f, 4));
    const std::string out = m_dir / "out.yvl";
    const Bytes OLD = {'o', 'l', 'd'};
    // Past the header area and a few blocks, short of the 400 blocks asked for.
    const std::string limit = "--fsize=" + std::to_string(DATA_FIRST_BYTE + 60 * BLOCK_SIZE);
    enum Limit { NO_LIMIT, SIZE_LIMIT };  // run under a file-size limit, SIGXFSZ as it comes
    enum Expect {
        OLD_KEPT,      // OUT holds what it held before
        RECORDING,     // OUT is a new recording
        FIXTURE_MADE,  // OUT is a recording of the fixture's packets
    };
    struct Case {
        const char* pszWhat;
        Limit nLimit;
        Args args;
        const char* pszStdout;  // stdout into this file; empty: a pipe
        int nExit;
        const char* pszMessage;  // in stderr; empty: stderr is empty
        Expect nOut;
    };
    const char* const FULL = "/dev/full";
    // clang-format off
    const Case cases[] = {
        {"size limit",          SIZE_LIMIT, {"--synthetic", "400", out},                  "",   1, "File too large",  OLD_KEPT},
        {"size limit, stream",  SIZE_LIMIT, {"--min-size", "4M", "--from", mpg, out},     "",   1, "File too large",  OLD_KEPT},
        {"disk full",           NO_LIMIT,   {"--synthetic", "10", FULL},                  "",   1, "No space left",   OLD_KEPT},
        {"list, stdout full",   NO_LIMIT,   {"--list", mpg},                              FULL, 1, "standard output", OLD_KEPT},
        {"help, stdout full",   NO_LIMIT,   {"--help"},                                   FULL, 1, "standard output", OLD_KEPT},
        {"line, stdout full",   NO_LIMIT,   {"--synthetic", "3", out},                    FULL, 1, "standard output", RECORDING},
        {"transport stream",    NO_LIMIT,   {"-q", "--from", ts, out},                    "",   0, "",                FIXTURE_MADE},
        {"timestamped packets", NO_LIMIT,   {"-q", "--from", m2ts, out},                  "",   0, "",                FIXTURE_MADE},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        WriteFile(out, OLD);
        Args args = {YVL_MKYVL};
        if (c.nLimit == SIZE_LIMIT) {
            args.insert(args.begin(), {"prlimit", limit, "--"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.strStdoutFile = c.pszStdout;
        const ProgramResult r = RunProgram(args, options);
        EXPECT_EQ(r.nSignal, 0);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        if (*c.pszMessage == 0) {
            EXPECT_EQ(r.strErr, "");
        } else {
            EXPECT_NE(r.strErr.find(c.pszMessage), std::string::npos) << r.strErr;
        }
        const Recording rec = ReadRecording(out);
        if (c.nOut == OLD_KEPT) {
            EXPECT_TRUE(ReadFileBytes(out) == OLD) << "the old recording is gone";
        } else {
            EXPECT_GT(rec.llLength, DATA_FIRST_BYTE);
        }
        if (c.nOut == FIXTURE_MADE) {
            EXPECT_TRUE(rec.video == PadToBlocks(f.video)) << "the video differs";
            EXPECT_TRUE(rec.audio == PadToBlocks(f.audio)) << "the audio differs";
        }
        const auto files = std::filesystem::directory_iterator(m_dir.Path());
        EXPECT_EQ(std::distance(begin(files), end(files)), 4) << "a temporary file is left behind";
    }
}

TEST_F(MkyvlTool, HelpAndVersionExitWithZero) {
    EXPECT_EQ(RunMkyvl({"--version"}), 0);
    // The whole output is compared, so the version must be the only line, and on standard output.
    EXPECT_EQ(m_out, "mkyvl " YVL_VERSION "\n");
    EXPECT_EQ(RunMkyvl({"--help"}), 0);
    EXPECT_NE(m_out.find("--synthetic"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("--version"), std::string::npos) << m_out;
}

}  // namespace
