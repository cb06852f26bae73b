// The .mkv and .mp4 writer over libavformat: MPEG-2 video and MP2 audio made by ffmpeg, cut here
// into access units with timestamps from their frame rates, go through the writer into a file
// or a pipe; ffmpeg, ffprobe, mkvmerge and mpv judge what comes out, and the elementary streams
// copied back out of it must be the sources byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/library_container.h"
#include "engine/file_io.h"
#include "tests/support/jq.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Ten hours in: the containers' time lines begin at zero whatever the units carry.
constexpr int64_t BASE_TIME = 10 * 3600 * CLOCK_90KHZ;
// The audio's first frame is shown this long after the first picture.
constexpr int64_t AUDIO_DELAY = CLOCK_90KHZ / 5;

struct TestUnit {
    size_t nOffset;
    size_t nSize;
    int64_t llPts;
    int64_t llDts;
    int64_t llDuration;
    char cPictureType;  // 0 for audio
    bool bSequenceHeader;
    bool bGopHeader;
};

// One elementary stream cut into its access units, with what its first header says.
struct Source {
    std::vector<uint8_t> bytes;
    std::vector<TestUnit> units;
    MuxStream stream = {};
    std::vector<std::string> decoded;  // its decode by ffmpeg: the frames' hashes in order
};

// MPEG-1/2 video: a unit from the sequence or GOP header before a picture (or the picture's own
// start code) to the next such header. PTS in display order, one frame late when B-pictures
// reorder; DTS in the order of the data.
Source SplitVideo(std::vector<uint8_t> bytes) {
    static const int RATES[][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}, {60, 1}};
    Source source;
    source.bytes = std::move(bytes);
    const std::vector<uint8_t>& b = source.bytes;
    VideoParameters& video = source.stream.video;
    std::vector<size_t> starts;  // every start code's offset
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i);
        }
    }
    TestUnit unit = {};
    bool bOpen = false;
    bool bPicture = false;
    bool bReorders = false;
    int64_t llDecoded = 0;
    int64_t llGopBase = 0;
    std::vector<int> anTemporal;
    for (size_t nStart : starts) {
        const uint8_t byCode = b[nStart + 3];
        const bool bHeader = byCode == 0xB3 || byCode == 0xB8 || byCode == 0x00;
        if (bHeader && bPicture) {
            unit.nSize = nStart - unit.nOffset;
            source.units.push_back(unit);
            bOpen = bPicture = false;
        }
        if (bHeader && !bOpen) {
            unit = TestUnit{};
            unit.nOffset = nStart;
            bOpen = true;
        }
        if (byCode == 0xB3) {
            unit.bSequenceHeader = true;
            if (video.pbySequence == nullptr) {
                video.nWidth = (b[nStart + 4] << 4) | (b[nStart + 5] >> 4);
                video.nHeight = ((b[nStart + 5] & 15) << 8) | b[nStart + 6];
                video.nAspectCode = b[nStart + 7] >> 4;
                video.nFrameRateCode = b[nStart + 7] & 15;
                video.nFrameRateNum = RATES[video.nFrameRateCode][0];
                video.nFrameRateDen = RATES[video.nFrameRateCode][1];
                video.llBitRate =
                    ((b[nStart + 8] << 10) | (b[nStart + 9] << 2) | (b[nStart + 10] >> 6)) * 400;
                video.nChromaFormat = 1;
                video.pbySequence = b.data() + nStart;
            }
        } else if (byCode == 0xB5 && video.nSequence == 0 && video.pbySequence != nullptr &&
                   (b[nStart + 4] >> 4) == 1) {
            video.bMpeg2 = true;
            video.nProfileLevel = ((b[nStart + 4] & 15) << 4) | (b[nStart + 5] >> 4);
            video.bProgressive = (b[nStart + 5] >> 3) & 1;
            video.nChromaFormat = (b[nStart + 5] >> 1) & 3;
        } else if ((byCode == 0xB8 || byCode == 0x00) && video.nSequence == 0) {
            video.nSequence = static_cast<int>(b.data() + nStart - video.pbySequence);
        }
        if (byCode == 0xB8) {
            unit.bGopHeader = true;
            llGopBase = llDecoded;
        }
        if (byCode == 0x00) {
            bPicture = true;
            const int nTemporal = (b[nStart + 4] << 2) | (b[nStart + 5] >> 6);
            unit.cPictureType = "?IPBD???"[(b[nStart + 5] >> 3) & 7];
            bReorders |= unit.cPictureType == 'B';
            anTemporal.push_back(static_cast<int>(llGopBase) + nTemporal);
            ++llDecoded;
        }
    }
    if (bPicture) {
        unit.nSize = b.size() - unit.nOffset;
        source.units.push_back(unit);
    }
    const int64_t llFrame = CLOCK_90KHZ * video.nFrameRateDen / std::max(video.nFrameRateNum, 1);
    for (size_t i = 0; i < source.units.size(); ++i) {
        TestUnit& u = source.units[i];
        u.llDts = BASE_TIME + static_cast<int64_t>(i) * llFrame;
        u.llPts = BASE_TIME + (anTemporal[i] + (bReorders ? 1 : 0)) * llFrame;
        u.llDuration = llFrame;
    }
    source.stream.bPresent = true;
    source.stream.byStreamId = 0xE0;
    return source;
}

// MPEG-1 layer II, as ffmpeg's mp2 encoder writes it: frames one after another, their sizes
// from their headers.
Source SplitAudio(std::vector<uint8_t> bytes, int64_t llFirstPts) {
    static const int KBITS[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int RATES[] = {44100, 48000, 32000};
    Source source;
    source.bytes = std::move(bytes);
    const std::vector<uint8_t>& b = source.bytes;
    AudioParameters& audio = source.stream.audio;
    size_t nAt = 0;
    while (nAt + 4 <= b.size() && b[nAt] == 0xFF && (b[nAt + 1] & 0xFE) == 0xFC) {
        const int nKbits = KBITS[std::min(b[nAt + 2] >> 4, 14)];
        const int nRate = RATES[std::min((b[nAt + 2] >> 2) & 3, 2)];
        const size_t nSize = 144000 * nKbits / nRate + ((b[nAt + 2] >> 1) & 1);
        if (nKbits == 0 || nAt + nSize > b.size()) {
            break;
        }
        if (source.units.empty()) {
            audio =
                AudioParameters{1, 2, nRate, (b[nAt + 3] >> 6) == 3 ? 1 : 2, nKbits * 1000, 1152};
        }
        const int64_t llFrame = 1152 * CLOCK_90KHZ / nRate;
        const int64_t llPts = llFirstPts + static_cast<int64_t>(source.units.size()) * llFrame;
        source.units.push_back(TestUnit{nAt, nSize, llPts, llPts, llFrame, 0, false, false});
        nAt += nSize;
    }
    EXPECT_EQ(nAt, b.size()) << "the audio source is not MPEG-1 layer II from end to end";
    source.stream.bPresent = true;
    source.stream.byStreamId = 0xC0;
    return source;
}

AccessUnit MakeUnit(StreamKind nKind, const Source& source, const TestUnit& u) {
    AccessUnit unit = {};
    unit.nKind = nKind;
    unit.byStreamId = source.stream.byStreamId;
    unit.llPts = u.llPts;
    unit.llDts = u.llDts;
    unit.llDuration = u.llDuration;
    unit.pbyData = source.bytes.data() + u.nOffset;
    unit.nSize = static_cast<int>(u.nSize);
    unit.cPictureType = u.cPictureType;
    unit.bSequenceHeader = u.bSequenceHeader;
    unit.bGopHeader = u.bGopHeader;
    return unit;
}

// Both streams' units in DTS order, as the multiplexer hands them on; false at the first call
// that failed. pChange: video units that follow on, with new parameters, after pVideo's.
// fnBeforeEnd: called once the last unit is in.
bool Feed(const ContainerWriter& writer, const Source* pVideo, const Source* pAudio,
          const Source* pChange = nullptr, const std::function<void()>& fnBeforeEnd = {}) {
    MuxStream aStreams[STREAM_KINDS] = {};
    if (pVideo != nullptr) {
        aStreams[STREAM_VIDEO] = pVideo->stream;
    }
    if (pAudio != nullptr) {
        aStreams[STREAM_AUDIO] = pAudio->stream;
    }
    if (!writer.pfnBegin(writer.pContext, aStreams)) {
        return false;
    }
    // The video's units, the changed stream's moved to follow on.
    std::vector<AccessUnit> video;
    std::vector<bool> abChangeBefore;
    for (const Source* pSource : {pVideo, pChange}) {
        if (pSource == nullptr) {
            continue;
        }
        const int64_t llShift = video.empty() ? 0
                                              : video.back().llDts + video.back().llDuration -
                                                    pSource->units.front().llDts;
        for (const TestUnit& u : pSource->units) {
            abChangeBefore.push_back(pSource == pChange && &u == &pSource->units.front());
            video.push_back(MakeUnit(STREAM_VIDEO, *pSource, u));
            video.back().llPts += llShift;
            video.back().llDts += llShift;
        }
    }
    const MuxTiming timing = {0, 1000000, 1000000};
    size_t iVideo = 0;
    size_t iAudio = 0;
    const size_t nAudio = pAudio != nullptr ? pAudio->units.size() : 0;
    while (iVideo < video.size() || iAudio < nAudio) {
        const bool bVideo =
            iAudio == nAudio ||
            (iVideo < video.size() && video[iVideo].llDts <= pAudio->units[iAudio].llDts);
        if (bVideo && abChangeBefore[iVideo]) {
            if (!writer.pfnParameters(writer.pContext, STREAM_VIDEO, pChange->stream)) {
                return false;
            }
        }
        const AccessUnit unit =
            bVideo ? video[iVideo++] : MakeUnit(STREAM_AUDIO, *pAudio, pAudio->units[iAudio++]);
        if (!writer.pfnUnit(writer.pContext, unit, timing)) {
            return false;
        }
    }
    if (fnBeforeEnd) {
        fnBeforeEnd();
    }
    return writer.pfnEnd(writer.pContext);
}

// The read end of a pipe drained into a file by a thread of its own, as a reader of the output
// would take it.
class PipeToFile {
public:
    explicit PipeToFile(const std::string& path) {
        int afd[2];
        if (pipe(afd) != 0) {
            return;
        }
        m_fdWrite = afd[1];
        m_thread = std::thread([fdRead = afd[0], path] {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buf[65536];
            ssize_t n = 0;
            while ((n = read(fdRead, buf, sizeof buf)) > 0) {
                if (write(fd, buf, static_cast<size_t>(n)) != n) {
                    break;
                }
            }
            close(fd);
            close(fdRead);
        });
    }
    ~PipeToFile() { Finish(); }

    int WriteEnd() const { return m_fdWrite; }
    // The writer is done: the reader sees the end and closes the file.
    void Finish() {
        if (m_fdWrite >= 0) {
            close(m_fdWrite);
            m_fdWrite = -1;
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    int m_fdWrite = -1;
    std::thread m_thread;
};

// The hashes of what ffmpeg decodes from one stream, frame by frame, timestamps left out. The
// MP4 reader names MPEG-1 audio mp3 and takes that decoder, whose rounding differs: every audio
// decode here is the layer II decoder's.
std::vector<std::string> DecodedFrames(const std::string& path, const char* pszMap) {
    const ProgramResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-c:a", "mp2float",
                                        "-i", path, "-map", pszMap, "-f", "framemd5", "-"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    std::vector<std::string> hashes;
    size_t nAt = 0;
    while (nAt < r.strOut.size()) {
        size_t nEnd = r.strOut.find('\n', nAt);
        nEnd = nEnd == std::string::npos ? r.strOut.size() : nEnd;
        const std::string line = r.strOut.substr(nAt, nEnd - nAt);
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.find_last_of(", ") + 1));
        }
        nAt = nEnd + 1;
    }
    return hashes;
}

// An elementary stream copied out of a container by ffmpeg, unchanged.
std::vector<uint8_t> Extract(const std::string& path, const char* pszMap, const char* pszFormat) {
    const std::string out = path + "." + pszFormat;
    const ProgramResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path,
                                        "-map", pszMap, "-c", "copy", "-f", pszFormat, out});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    return ReadFileBytes(out);
}

class LibraryContainer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string missing =
            FirstMissingProgram({"ffmpeg", "ffprobe", "jq", "mkvmerge", "mpv"});
        if (!missing.empty()) {
            s_skip = missing + " is not installed";
            return;
        }
        if (!LibraryContainerAvailable(&s_skip)) {
            return;
        }
        s_skip.clear();
        LibraryContainerMessages(false);
        s_pDir = new TempDir("yvl-library");
        const auto make = [](const std::string& name, std::vector<std::string> args) {
            const std::string path = *s_pDir / name;
            std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v",   "error",
                                                "-y",     "-f",       "lavfi"};
            command.insert(command.end(), args.begin(), args.end());
            command.push_back(path);
            const ProgramResult r = RunProgram(command);
            EXPECT_EQ(r.nExit, 0) << r.strErr;
            return ReadFileBytes(path);
        };
        const auto video = [&](const char* pszName, const char* pszSize, const char* pszB,
                               const char* pszCodec = "mpeg2video") {
            Source source = SplitVideo(
                make(pszName, {"-i", std::string("testsrc=size=") + pszSize + ":rate=25", "-t", "3",
                               "-c:v", pszCodec, "-bf", pszB, "-f", pszCodec}));
            source.decoded = DecodedFrames(*s_pDir / pszName, "0:v");
            return source;
        };
        s_pSources = new Sources;
        s_pSources->video = video("plain.m2v", "352x288", "0");
        s_pSources->reordered = video("reordered.m2v", "352x288", "2");
        s_pSources->small = video("small.m2v", "176x144", "0");
        s_pSources->mpeg1 = video("mpeg1.m1v", "352x288", "2", "mpeg1video");
        // Shown AUDIO_DELAY after the first picture, whichever video goes with it.
        const std::vector<uint8_t> audio =
            make("audio.mp2", {"-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:a",
                               "mp2", "-b:a", "192k", "-f", "mp2"});
        s_pSources->audio = SplitAudio(audio, s_pSources->video.units[0].llPts + AUDIO_DELAY);
        s_pSources->audioReordered =
            SplitAudio(audio, s_pSources->reordered.units[0].llPts + AUDIO_DELAY);
        s_pSources->audio.decoded = DecodedFrames(*s_pDir / "audio.mp2", "0:a");
        s_pSources->audioReordered.decoded = s_pSources->audio.decoded;
    }
    static void TearDownTestSuite() {
        delete s_pSources;
        s_pSources = nullptr;
        delete s_pDir;
        s_pDir = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty()) {
            GTEST_SKIP() << s_skip;
        }
        ASSERT_GT(s_pSources->video.units.size(), 70u);
        ASSERT_EQ(s_pSources->reordered.units.size(), s_pSources->video.units.size());
        ASSERT_GT(s_pSources->audio.units.size(), 120u);
        ASSERT_EQ(s_pSources->video.decoded.size(), s_pSources->video.units.size());
        ASSERT_EQ(s_pSources->audio.decoded.size(), s_pSources->audio.units.size());
    }

    // The output through the writer: a file, or a pipe drained into one.
    bool Write(const std::string& path, const char* pszMuxer, bool bPipe, const Source* pVideo,
               const Source* pAudio, CLibraryContainer* pContainer,
               const Source* pChange = nullptr) {
        std::string error;
        std::unique_ptr<PipeToFile> pPipe;
        int fd = -1;
        if (bPipe) {
            pPipe = std::make_unique<PipeToFile>(path);
            fd = pPipe->WriteEnd();
        } else {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        }
        EXPECT_GE(fd, 0);
        bool bOk =
            LibraryContainerOpen(pContainer, pszMuxer, fd, &FileIo::Default(), !bPipe, &error);
        EXPECT_TRUE(bOk) << error;
        m_llBytesBeforeEnd = -1;
        bOk = bOk && Feed(LibraryContainerWriter(pContainer), pVideo, pAudio, pChange,
                          [&] { m_llBytesBeforeEnd = pContainer->stats.llBytes; });
        LibraryContainerClose(pContainer);
        if (pPipe) {
            pPipe->Finish();
        } else {
            close(fd);
        }
        return bOk;
    }

    int64_t m_llBytesBeforeEnd = -1;  // what the last Write had written when its units were in

    struct Sources {
        Source video;      // 352x288 MPEG-2, I- and P-pictures
        Source reordered;  // the same with B-pictures
        Source small;      // 176x144
        Source mpeg1;      // 352x288 MPEG-1 with B-pictures
        Source audio;      // MP2 going with video
        Source audioReordered;
    };
    static inline TempDir* s_pDir = nullptr;
    static inline Sources* s_pSources = nullptr;
    static inline std::string s_skip;
};

// What a stream of the output looks like to ffprobe: codec, packets, when it begins.
struct ProbedStream {
    std::string codec;
    int nPackets = 0;
    double dStart = 0;
    int nWidth = 0;
};

std::vector<ProbedStream> Probe(const std::string& path) {
    const ProgramResult r =
        RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                    "stream=codec_name,nb_read_packets,start_time,width", "-of", "json", path});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    const std::string lines =
        Jq(".streams[] | \"\\(.codec_name) \\(.nb_read_packets) \\(.start_time) \\(.width // 0)\"",
           r.strOut, path + ".probe.json");
    std::vector<ProbedStream> streams;
    size_t nAt = 0;
    while (nAt < lines.size()) {
        size_t nEnd = lines.find('\n', nAt);
        nEnd = nEnd == std::string::npos ? lines.size() : nEnd;
        const std::string line = lines.substr(nAt, nEnd - nAt);
        char szCodec[64] = {};
        ProbedStream s;
        if (std::sscanf(line.c_str(), "%63s %d %lf %d", szCodec, &s.nPackets, &s.dStart,
                        &s.nWidth) == 4) {
            s.codec = szCodec;
        } else {
            s.codec = "unread: " + line;
        }
        streams.push_back(s);
        nAt = nEnd + 1;
    }
    return streams;
}

TEST_F(LibraryContainer, PlayersReadWhatItWritesAndGetTheSourcesBackUnchanged) {
    const Source& plain = s_pSources->video;
    const Source& reordered = s_pSources->reordered;
    struct Case {
        const char* pszName;
        const char* pszMuxer;
        bool bPipe;
        const Source* pVideo;
        const Source* pAudio;
    };
    const Source* pAudio = &s_pSources->audio;
    const Source* pAudioReordered = &s_pSources->audioReordered;
    const Case CASES[] = {
        {"plain.mkv", "matroska", /*bPipe=*/false, &plain, pAudio},
        {"reordered.mkv", "matroska", /*bPipe=*/false, &reordered, pAudioReordered},
        {"plain.mp4", "mp4", /*bPipe=*/false, &plain, pAudio},
        {"reordered.mp4", "mp4", /*bPipe=*/false, &reordered, pAudioReordered},
        {"piped.mkv", "matroska", /*bPipe=*/true, &reordered, pAudioReordered},
        {"piped.mp4", "mp4", /*bPipe=*/true, &reordered, pAudioReordered},
        {"video_only.mkv", "matroska", /*bPipe=*/false, &reordered, nullptr},
        {"video_only.mp4", "mp4", /*bPipe=*/true, &reordered, nullptr},
        {"audio_only.mkv", "matroska", /*bPipe=*/false, nullptr, pAudio},
        {"audio_only.mp4", "mp4", /*bPipe=*/true, nullptr, pAudio},
        {"mpeg1.mkv", "matroska", /*bPipe=*/false, &s_pSources->mpeg1, pAudioReordered},
        {"mpeg1.mp4", "mp4", /*bPipe=*/true, &s_pSources->mpeg1, pAudioReordered},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.pszName);
        const std::string out = *s_pDir / c.pszName;
        CLibraryContainer container;
        ASSERT_TRUE(Write(out, c.pszMuxer, c.bPipe, c.pVideo, c.pAudio, &container))
            << container.strFailure;
        EXPECT_EQ(container.stats.llUnits[STREAM_VIDEO],
                  c.pVideo != nullptr ? static_cast<int64_t>(c.pVideo->units.size()) : 0);
        EXPECT_EQ(container.stats.llUnits[STREAM_AUDIO],
                  c.pAudio != nullptr ? static_cast<int64_t>(c.pAudio->units.size()) : 0);
        EXPECT_EQ(container.stats.llBytes, static_cast<int64_t>(ReadFileBytes(out).size()));
        // A pipe's reader gets the output as it is made: only the last part waits for the end.
        // (A file's Matroska may hold a cluster of a few seconds back.)
        if (c.bPipe) {
            EXPECT_GT(m_llBytesBeforeEnd, container.stats.llBytes / 2);
        }

        // ffmpeg decodes it without a word.
        const ProgramResult decode =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
        EXPECT_EQ(decode.nExit, 0);
        EXPECT_EQ(decode.strErr, "");

        // ffprobe sees every unit as a packet; the audio begins as long after the picture as it
        // did in the units.
        const std::vector<ProbedStream> streams = Probe(out);
        std::string codecs;
        for (const ProbedStream& s : streams) {
            codecs += (codecs.empty() ? "" : " ") + s.codec;
        }
        // MP4 has one object type for all of MPEG-1 audio, which ffprobe names mp3.
        const std::string audioCodec = std::strcmp(c.pszMuxer, "mp4") == 0 ? "mp3" : "mp2";
        const char* pszVideoCodec =
            c.pVideo != nullptr && !c.pVideo->stream.video.bMpeg2 ? "mpeg1video" : "mpeg2video";
        EXPECT_EQ(codecs, std::string(c.pVideo != nullptr ? pszVideoCodec : "") +
                              (c.pVideo != nullptr && c.pAudio != nullptr ? " " : "") +
                              (c.pAudio != nullptr ? audioCodec : ""));
        if (c.pVideo != nullptr && !streams.empty()) {
            EXPECT_EQ(streams[0].nPackets, static_cast<int>(c.pVideo->units.size()));
            EXPECT_EQ(streams[0].nWidth, 352);
        }
        if (c.pAudio != nullptr && !streams.empty()) {
            EXPECT_EQ(streams.back().nPackets, static_cast<int>(c.pAudio->units.size()));
        }
        if (c.pVideo != nullptr && c.pAudio != nullptr && streams.size() == 2) {
            EXPECT_NEAR(streams[1].dStart - streams[0].dStart,
                        static_cast<double>(AUDIO_DELAY) / CLOCK_90KHZ, 0.002);
        }

        // The elementary streams come back out as they went in, and decode as the sources do.
        if (c.pVideo != nullptr) {
            EXPECT_TRUE(Extract(out, "0:v", pszVideoCodec) == c.pVideo->bytes);
            const std::vector<std::string> frames = DecodedFrames(out, "0:v");
            EXPECT_EQ(frames.size(), c.pVideo->decoded.size());
            EXPECT_TRUE(frames == c.pVideo->decoded);
        }
        if (c.pAudio != nullptr) {
            EXPECT_TRUE(Extract(out, "0:a", "mp2") == c.pAudio->bytes);
            const std::vector<std::string> frames = DecodedFrames(out, "0:a");
            EXPECT_EQ(frames.size(), c.pAudio->decoded.size());
            EXPECT_TRUE(frames == c.pAudio->decoded);
        }

        // mkvmerge finds every track, and mpv plays it to the end.
        const ProgramResult identify = RunProgram({"mkvmerge", "-J", out});
        EXPECT_EQ(Jq("[.tracks[].type] | join(\" \")", identify.strOut, out + ".mkvmerge.json"),
                  std::string(c.pVideo != nullptr ? "video" : "") +
                      (c.pVideo != nullptr && c.pAudio != nullptr ? " " : "") +
                      (c.pAudio != nullptr ? "audio" : ""));
        const ProgramResult play = RunProgram({"mpv", "--no-config", "--vo=null", "--ao=null",
                                               "--untimed", "--ao-null-untimed", out});
        EXPECT_EQ(play.nExit, 0) << play.strOut << play.strErr;
        EXPECT_NE(play.strOut.find("(End of file)"), std::string::npos) << play.strOut;
    }
}

// A picture-size change midway: both containers keep the first codec data, and the new
// sequence header reaches the decoder in the data.
TEST_F(LibraryContainer, APictureSizeChangeTravelsInTheData) {
    for (const char* pszMuxer : {"matroska", "mp4"}) {
        SCOPED_TRACE(pszMuxer);
        const std::string out = *s_pDir / (std::string("change.") + pszMuxer);
        CLibraryContainer container;
        ASSERT_TRUE(Write(out, pszMuxer, false, &s_pSources->video, &s_pSources->audio, &container,
                          &s_pSources->small))
            << container.strFailure;
        EXPECT_EQ(container.stats.llParameterChanges, 1);
        const std::vector<ProbedStream> streams = Probe(out);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].nWidth, 352);
        EXPECT_EQ(streams[0].nPackets, static_cast<int>(s_pSources->video.units.size() +
                                                        s_pSources->small.units.size()));
        std::vector<uint8_t> both = s_pSources->video.bytes;
        both.insert(both.end(), s_pSources->small.bytes.begin(), s_pSources->small.bytes.end());
        EXPECT_TRUE(Extract(out, "0:v", "mpeg2video") == both);
        // The decoder sees both sizes.
        const ProgramResult frames =
            RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "frame=width", "-of", "json", out});
        EXPECT_EQ(Jq("reduce .frames[].width as $w ([]; if length > 0 and .[-1] == $w then ."
                     " else . + [$w] end) | map(tostring) | join(\" \")",
                     frames.strOut, out + ".frames.json"),
                  "352 176");
        const ProgramResult decode =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
        EXPECT_EQ(decode.nExit, 0);
        EXPECT_EQ(decode.strErr, "");
    }
}

// Writes go to /dev/null until llBudget bytes have gone out; then the disk is full.
class FullAfterIo final : public FileIo {
public:
    explicit FullAfterIo(int64_t llBudget) : m_llLeft(llBudget) {}
    int Write(int fd, const void* pBuf, int nSize) override {
        if (nSize > m_llLeft) {
            errno = ENOSPC;
            return -1;
        }
        m_llLeft -= nSize;
        return FileIo::Write(fd, pBuf, nSize);
    }

private:
    int64_t m_llLeft;
};

TEST_F(LibraryContainer, AFailedWriteEndsTheOutputWithItsErrno) {
    struct Case {
        const char* pszMuxer;
        bool bSeekable;
        // Bytes that go out before the disk is full: a share of the whole output's, in
        // hundredths; -1: /dev/full itself.
        int nBudgetPercent;
        bool bBeforeEnd;  // written in the calling thread, the failure shows before the end
    };
    const Case CASES[] = {
        {"matroska", /*bSeekable=*/true, /*nBudgetPercent=*/-1, /*bBeforeEnd=*/true},
        {"matroska", /*bSeekable=*/false, /*nBudgetPercent=*/-1, /*bBeforeEnd=*/true},
        {"mp4", /*bSeekable=*/true, /*nBudgetPercent=*/-1, /*bBeforeEnd=*/true},
        {"mp4", /*bSeekable=*/false, /*nBudgetPercent=*/-1, /*bBeforeEnd=*/true},
        {"matroska", /*bSeekable=*/true, /*nBudgetPercent=*/50, /*bBeforeEnd=*/true},
        {"mp4", /*bSeekable=*/false, /*nBudgetPercent=*/50, /*bBeforeEnd=*/true},
        // All but the last bytes of the trailer fit.
        {"mp4", /*bSeekable=*/true, /*nBudgetPercent=*/99, /*bBeforeEnd=*/false},
        {"matroska", /*bSeekable=*/true, /*nBudgetPercent=*/99, /*bBeforeEnd=*/false},
    };
    for (const Case& c : CASES) {
        for (const bool bWriteHere : {true, false}) {
            // How much the whole output takes.
            CLibraryContainer whole;
            ASSERT_TRUE(Write(*s_pDir / "whole", c.pszMuxer, !c.bSeekable, &s_pSources->video,
                              &s_pSources->audio, &whole));
            const int64_t llBudget = c.nBudgetPercent == 99 ? whole.stats.llBytes - 1
                                     : c.nBudgetPercent >= 0
                                         ? whole.stats.llBytes * c.nBudgetPercent / 100
                                         : -1;
            SCOPED_TRACE(std::string(c.pszMuxer) + (c.bSeekable ? " seekable " : " unseekable ") +
                         std::to_string(llBudget) + (bWriteHere ? " here" : " behind"));
            const int fd = open(llBudget < 0 ? "/dev/full" : "/dev/null", O_WRONLY);
            ASSERT_GE(fd, 0);
            FullAfterIo budgetIo(llBudget);
            FileIo* pIo = llBudget < 0 ? &FileIo::Default() : &budgetIo;
            CLibraryContainer container;
            container.bWriteHere = bWriteHere;
            std::string error;
            ASSERT_TRUE(LibraryContainerOpen(&container, c.pszMuxer, fd, pIo, c.bSeekable, &error))
                << error;
            const ContainerWriter writer = LibraryContainerWriter(&container);
            EXPECT_FALSE(Feed(writer, &s_pSources->video, &s_pSources->audio));
            EXPECT_EQ(container.nOutputErrno, ENOSPC);
            EXPECT_NE(container.strFailure.find(std::strerror(ENOSPC)), std::string::npos)
                << container.strFailure;
            const int64_t llUnits =
                container.stats.llUnits[STREAM_VIDEO] + container.stats.llUnits[STREAM_AUDIO];
            const int64_t llAll = static_cast<int64_t>(s_pSources->video.units.size() +
                                                       s_pSources->audio.units.size());
            if (bWriteHere) {
                EXPECT_EQ(llUnits < llAll, c.bBeforeEnd) << container.strFailure;
            }
            // Once failed, every later call fails at once.
            const MuxTiming timing = {0, 1000000, 1000000};
            EXPECT_FALSE(writer.pfnUnit(
                writer.pContext,
                MakeUnit(STREAM_AUDIO, s_pSources->audio, s_pSources->audio.units.back()), timing));
            EXPECT_FALSE(writer.pfnEnd(writer.pContext));
            close(fd);
        }
    }
}

TEST_F(LibraryContainer, WhatCannotBeginSaysWhy) {
    CLibraryContainer container;
    std::string error;
    EXPECT_FALSE(
        LibraryContainerOpen(&container, "avi", STDOUT_FILENO, &FileIo::Default(), false, &error));
    EXPECT_EQ(error, "no library container is called avi");

    // A pipe cannot seek, so it cannot be told to.
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    EXPECT_FALSE(LibraryContainerOpen(&container, "mp4", afd[1], &FileIo::Default(), true, &error));
    EXPECT_EQ(error, std::string("the output cannot seek: ") + std::strerror(ESPIPE));
    EXPECT_EQ(container.nOutputErrno, ESPIPE);

    // No stream at all (a recording without a whole unit): no failure, and nothing written.
    ASSERT_TRUE(
        LibraryContainerOpen(&container, "matroska", afd[1], &FileIo::Default(), false, &error));
    const ContainerWriter writer = LibraryContainerWriter(&container);
    const MuxStream aNone[STREAM_KINDS] = {};
    EXPECT_TRUE(writer.pfnBegin(writer.pContext, aNone));
    EXPECT_TRUE(writer.pfnEnd(writer.pContext));
    EXPECT_EQ(container.strFailure, "");
    EXPECT_EQ(container.llPosition, 0);
    close(afd[1]);
    char by = 0;
    EXPECT_EQ(read(afd[0], &by, 1), 0) << "bytes written";
    close(afd[0]);
}

}  // namespace
