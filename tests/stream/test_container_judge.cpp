// The judge of container outputs on files whose verdict is known: the table's recordings hold
// what their rows promise, outputs that ffmpeg makes from a source pass the checks that apply to
// them, and the same files damaged (a packet gone, bytes flipped, a clock value late) fail the
// checks that the damage breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/block_walk.h"
#include "tests/support/container_judge.h"
#include "tests/support/container_sources.h"
#include "tests/support/mux_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t WRAP_27 = (int64_t{1} << 33) * 300;

const ContainerSource& Source(const std::string& name) {
    return CachedContainerSource(name, YVL_MKYVL);
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += "\n  " + line;
    }
    return out;
}

// The check names ("video", "mux"...) that the failures come from.
std::set<std::string> ChecksOf(const std::vector<std::string>& failures) {
    std::set<std::string> out;
    for (const std::string& f : failures) {
        out.insert(f.substr(0, f.find(':')));
    }
    return out;
}

bool RunOk(const std::vector<std::string>& args, std::string* pWhy) {
    const ProgramResult r = RunProgram(args);
    *pWhy = r.strErr;
    return r.nExit == 0;
}

// --- the rows hold what they promise ------------------------------------------------------

MuxReading ReadStream(const ContainerSource& s) {
    const std::vector<uint8_t> bytes = ReadFileBytes(s.strStream);
    return s.strStream.size() > 3 && s.strStream.substr(s.strStream.size() - 3) == ".ts"
               ? ReadTransportStreamMux(bytes.data(), bytes.size())
               : ReadProgramStreamMux(bytes.data(), bytes.size());
}

// Each unwrapped DTS (PTS without) of one kind, in the stream's order.
std::vector<int64_t> Times(const MuxReading& reading, bool bVideo) {
    std::vector<int64_t> out;
    for (const MuxPes& pes : reading.pes) {
        if (pes.bVideo == bVideo && pes.bPts) {
            out.push_back(pes.bDts ? pes.llDts : pes.llPts);
        }
    }
    return out;
}

int StepsBack(const std::vector<int64_t>& times) {
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t llStep =
            ((times[i] - times[i - 1]) % (int64_t{1} << 33) + (int64_t{1} << 33)) %
            (int64_t{1} << 33);
        n += llStep > (int64_t{1} << 32) ? 1 : 0;
    }
    return n;
}

int64_t LongestStep(const std::vector<int64_t>& times) {
    int64_t ll = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        ll = std::max(ll, times[i] - times[i - 1]);
    }
    return ll;
}

// The picture sizes of the sequence headers, in order, without repeats.
std::vector<std::string> Sizes(const std::vector<uint8_t>& v) {
    std::vector<std::string> out;
    for (size_t k = 0; k + 8 <= v.size(); ++k) {
        if (v[k] == 0 && v[k + 1] == 0 && v[k + 2] == 1 && v[k + 3] == 0xB3) {
            const int w = v[k + 4] << 4 | v[k + 5] >> 4;
            const int h = (v[k + 5] & 15) << 8 | v[k + 6];
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            if (out.empty() || out.back() != size) {
                out.push_back(size);
            }
        }
    }
    return out;
}

// closed_gop of every GOP header, and whether any picture is a B-picture.
void Gops(const std::vector<uint8_t>& v, int* pnOpen, int* pnClosed, bool* pbB) {
    *pnOpen = *pnClosed = 0;
    *pbB = false;
    for (size_t k = 0; k + 8 <= v.size(); ++k) {
        if (v[k] == 0 && v[k + 1] == 0 && v[k + 2] == 1) {
            if (v[k + 3] == 0xB8) {
                ((v[k + 7] & 0x40) != 0 ? *pnClosed : *pnOpen) += 1;
            } else if (v[k + 3] == 0x00 && (v[k + 5] >> 3 & 7) == 3) {
                *pbB = true;
            }
        }
    }
}

// The offsets of the recording's video blocks, in order.
std::vector<size_t> VideoBlocks(const std::vector<uint8_t>& yvl) {
    std::vector<size_t> video;
    for (size_t n = 0; DATA_FIRST_BYTE + (n + 1) * BLOCK_SIZE <= yvl.size(); ++n) {
        const size_t nMap = MAP_FIRST_BYTE + n / BLOCKS_PER_MAP_SECTOR * SECTOR_SIZE +
                            n % BLOCKS_PER_MAP_SECTOR / 8;
        if ((yvl[nMap] & (0x80 >> n % 8)) != 0) {
            video.push_back(DATA_FIRST_BYTE + n * BLOCK_SIZE);
        }
    }
    return video;
}

// The payloads of the video packets of the recording's blocks taken one after the other, each
// packet where its predecessor's length ends; empty when the bytes are not such packets (zeros
// may end them).
std::vector<uint8_t> VideoPayloadOfBlocks(const std::vector<uint8_t>& yvl) {
    std::vector<uint8_t> all;
    for (size_t nAt : VideoBlocks(yvl)) {
        all.insert(all.end(), yvl.begin() + nAt, yvl.begin() + nAt + BLOCK_SIZE);
    }
    std::vector<uint8_t> out;
    size_t k = 0;
    while (k + 9 <= all.size() && all[k] == 0 && all[k + 1] == 0 && all[k + 2] == 1 &&
           (all[k + 3] & 0xF0) == 0xE0) {
        const size_t nEnd = k + 6 + (size_t{all[k + 4]} << 8 | all[k + 5]);
        if (nEnd > all.size()) {
            return {};
        }
        out.insert(out.end(), all.begin() + k + 9 + all[k + 8], all.begin() + nEnd);
        k = nEnd;
    }
    return std::all_of(all.begin() + k, all.end(), [](uint8_t by) { return by == 0; })
               ? out
               : std::vector<uint8_t>{};
}

// The block offsets at which a video start code begins so that it runs into the next video block.
std::set<int> StraddlingOffsets(const std::vector<uint8_t>& yvl) {
    const std::vector<size_t> video = VideoBlocks(yvl);
    std::set<int> out;
    for (size_t i = 1; i < video.size(); ++i) {
        std::vector<uint8_t> seam(yvl.begin() + video[i - 1] + BLOCK_SIZE - 3,
                                  yvl.begin() + video[i - 1] + BLOCK_SIZE);
        seam.insert(seam.end(), yvl.begin() + video[i], yvl.begin() + video[i] + 3);
        for (int k = 0; k < 3; ++k) {
            if (seam[k] == 0 && seam[k + 1] == 0 && seam[k + 2] == 1 &&
                (seam[k + 3] & 0xF0) == 0xE0) {
                out.insert(BLOCK_SIZE - 3 + k);
            }
        }
    }
    return out;
}

TEST(ContainerSources, EveryRowIsMadeAndHoldsWhatItSays) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    for (const ContainerSourceRow& row : ContainerSourceRows()) {
        SCOPED_TRACE(std::string(row.pszName) + ": " + row.pszWhat);
        const ContainerSource& s = Source(row.pszName);
        ASSERT_EQ(s.strError, "");
        EXPECT_GT(ReadFileText(s.strRecording).size(), size_t{DATA_FIRST_BYTE});
        EXPECT_EQ(!s.strVideo.empty() && ReadFileText(s.strVideo).size() > 10000, row.bVideo);
        EXPECT_EQ(!s.strAudio.empty() && ReadFileText(s.strAudio).size() > 10000, row.bAudio);
        const MuxReading reading = ReadStream(s);
        EXPECT_EQ(reading.nVideoStreams, row.bVideo ? 1 : 0);
        EXPECT_EQ(reading.nAudioStreams, row.bAudio ? 1 : 0);
        const std::string name = row.pszName;
        const std::vector<uint8_t> video = ReadFileBytes(s.strVideo);
        const std::vector<uint8_t> audio = ReadFileBytes(s.strAudio);
        // Audio frames last 24 ms at 48 kHz: a second before the video is 41 of them.
        if (name == "audio_leads_video") {
            EXPECT_GE(s.nAudioFramesBeforePicture, 40);
        } else if (name == "starts_mid_gop") {
            EXPECT_GE(s.nAudioFramesBeforePicture, 5);
            EXPECT_FALSE(video.size() > 4 && video[3] == 0xB3) << "begins at a sequence header";
        } else {
            EXPECT_LE(s.nAudioFramesBeforePicture, 2);
        }
        if (name == "across_the_wrap") {
            ASSERT_FALSE(reading.clock.empty());
            EXPECT_LT(reading.clock.front().llClock, WRAP_27);
            EXPECT_GT(reading.clock.back().llClock, WRAP_27);
        } else if (name == "restarting_takes") {
            EXPECT_EQ(StepsBack(Times(reading, true)), 2);
            EXPECT_EQ(StepsBack(Times(reading, false)), 2);
        } else if (name == "gap_of_3_s") {
            EXPECT_GT(LongestStep(Times(reading, true)), 3 * 90000);
            EXPECT_GT(LongestStep(Times(reading, false)), 3 * 90000);
        } else if (name == "picture_size_change") {
            EXPECT_EQ(Sizes(video), (std::vector<std::string>{"720x576", "352x288"}));
        } else if (name == "closed_gops_b_pictures" || name == "program_stream") {
            int nOpen = 0, nClosed = 0;
            bool bB = false;
            Gops(video, &nOpen, &nClosed, &bB);
            EXPECT_TRUE(bB);
            if (name == "closed_gops_b_pictures") {
                EXPECT_EQ(nOpen, 0);
            } else {
                EXPECT_GT(nOpen, 0);
            }
        } else if (name == "transport_stream") {
            ASSERT_FALSE(reading.pes.empty());
            EXPECT_TRUE(std::all_of(reading.pes.begin(), reading.pes.end(), [](const MuxPes& p) {
                return !p.bVideo || p.nLength == 0;
            })) << "video packets with a length";
        } else if (name == "mp2_48k_mono_384k" || name == "audio_32k_mono_cif") {
            // The first frame header: bit rate index, sampling rate index, mode 3 = one channel.
            ASSERT_GE(audio.size(), 4u);
            const bool b384 = name == "mp2_48k_mono_384k";
            EXPECT_EQ(audio[2] >> 4, b384 ? 14 : 6);
            EXPECT_EQ(audio[2] >> 2 & 3, b384 ? 1 : 2);
            EXPECT_EQ(audio[3] >> 6, 3);
            if (!b384) {
                EXPECT_EQ(Sizes(video), std::vector<std::string>{"352x288"});
            }
        } else if (name == "start_codes_across_blocks") {
            // Laid as it should be: packet after packet, the video the source's.
            const std::vector<uint8_t> yvl = ReadFileBytes(s.strRecording);
            EXPECT_EQ(StraddlingOffsets(yvl), (std::set<int>{8189, 8190, 8191}));
            EXPECT_TRUE(VideoPayloadOfBlocks(yvl) == video);
        }
    }
}

// --- good files pass ----------------------------------------------------------------------

// ffmpeg writes no MPEG_program_end_code; the clock check wants one.
enum class EndCode { AsMade, Appended };

struct GoodFile {
    const char* pszName;
    const char* pszRow;
    const char* pszFormat;
    std::vector<std::string> ffmpegArgs;  // after -c copy; "itself" in the name: the source's
    EndCode endCode;
    unsigned uChecks;  // those that apply to what ffmpeg makes
};

// What ffmpeg's own muxers do that our checks rightly refuse:
// - its DVD muxer's default program_mux_rate is far above what its SCRs keep to, and it writes
//   no MPEG_program_end_code (the clock check needs -muxrate and the end code put on);
// - its transport streams put PCRs 0.7 s before the DTS by default and up to 10 ms more (so
//   -muxdelay 0.5), and without video its PCRs come 0.12 s apart.
constexpr unsigned NO_CLOCK = JUDGE_ALL & ~JUDGE_CLOCK;
const std::vector<std::string> AS_IS = {};
const std::vector<std::string> MEASURED_RATE = {"-f", "vob", "-muxrate", "6M"};
const std::vector<std::string> HALF_A_SECOND_AHEAD = {"-muxdelay", "0.5"};

// clang-format off
const GoodFile GOOD_FILES[] = {
    {"mpg_muxed_at_a_measured_rate", "program_stream", "mpg", MEASURED_RATE, EndCode::Appended,
     JUDGE_ALL},
    {"source_program_stream_itself", "program_stream", "mpg", AS_IS, EndCode::AsMade, NO_CLOCK},
    {"ts", "program_stream", "ts", HALF_A_SECOND_AHEAD, EndCode::AsMade, JUDGE_ALL},
    {"mkv", "program_stream", "mkv", AS_IS, EndCode::AsMade, JUDGE_ALL},
    {"mp4", "program_stream", "mp4", AS_IS, EndCode::AsMade, JUDGE_ALL},
    {"ts_across_the_wrap", "across_the_wrap", "ts", HALF_A_SECOND_AHEAD, EndCode::AsMade, JUDGE_ALL},
    {"mkv_of_packets_across_blocks", "start_codes_across_blocks", "mkv", AS_IS, EndCode::AsMade,
     JUDGE_ALL},
    {"ts_audio_only", "audio_only", "ts", HALF_A_SECOND_AHEAD, EndCode::AsMade, NO_CLOCK},
    {"mkv_audio_only", "audio_only", "mkv", AS_IS, EndCode::AsMade, JUDGE_ALL},
    {"source_transport_stream_itself", "transport_stream", "ts", AS_IS, EndCode::AsMade, NO_CLOCK},
};
// clang-format on

void PrintTo(const GoodFile& file, std::ostream* pOs) {
    *pOs << file.pszName;
}

// The file as ffmpeg makes it from the row's stream, in dir; "" with *pWhy when it failed.
std::string MakeGood(const GoodFile& file, const TempDir& dir, std::string* pWhy) {
    const ContainerSource& s = Source(file.pszRow);
    if (file.ffmpegArgs.empty() && std::string(file.pszName).find("itself") != std::string::npos) {
        return s.strStream;
    }
    const std::string out = dir / (std::string("good.") + file.pszFormat);
    std::vector<std::string> args = {"ffmpeg", "-nostdin",  "-v", "error", "-y",
                                     "-i",     s.strStream, "-c", "copy"};
    args.insert(args.end(), file.ffmpegArgs.begin(), file.ffmpegArgs.end());
    args.push_back(out);
    if (!RunOk(args, pWhy)) {
        return "";
    }
    if (file.endCode == EndCode::Appended) {
        WriteFileText(out, ReadFileText(out) + std::string("\0\0\1\xB9", 4));
    }
    return out;
}

class GoodFiles : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodFiles, PassTheChecksThatApplyToThem) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const GoodFile& file = GetParam();
    const ContainerSource& s = Source(file.pszRow);
    ASSERT_EQ(s.strError, "");
    TempDir dir;
    std::string why;
    const std::string out = MakeGood(file, dir, &why);
    ASSERT_NE(out, "") << why;
    JudgeOptions options;
    options.uChecks = file.uChecks;
    const auto tStart = std::chrono::steady_clock::now();
    const std::vector<std::string> failures = JudgeContainerOutput(out, file.pszFormat, s, options);
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    RecordProperty("judge_seconds", std::to_string(dSeconds));
    EXPECT_TRUE(failures.empty()) << Lines(failures);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, GoodFiles, testing::ValuesIn(GOOD_FILES),
                         [](const testing::TestParamInfo<GoodFile>& info) {
                             return std::string(info.param.pszName);
                         });

// --- damaged files fail -------------------------------------------------------------------

// A PES packet of the kind in the middle of the reading.
const MuxPes& MiddlePacket(const MuxReading& reading, bool bVideo) {
    std::vector<const MuxPes*> of;
    for (const MuxPes& pes : reading.pes) {
        if (pes.bVideo == bVideo) {
            of.push_back(&pes);
        }
    }
    return *of.at(of.size() / 2);
}

// Writes the SCR (27 MHz, cut to 33 bits of base) into the MPEG-2 pack header at h.
void PutScr(uint8_t* h, int64_t llScr) {
    const uint64_t uBase = static_cast<uint64_t>(llScr / 300) & ((uint64_t{1} << 33) - 1);
    const unsigned uExt = static_cast<unsigned>(llScr % 300);
    h[4] = static_cast<uint8_t>(0x44 | (uBase >> 27 & 0x38) | (uBase >> 28 & 3));
    h[5] = static_cast<uint8_t>(uBase >> 20);
    h[6] = static_cast<uint8_t>((uBase >> 12 & 0xF8) | 4 | (uBase >> 13 & 3));
    h[7] = static_cast<uint8_t>(uBase >> 5);
    h[8] = static_cast<uint8_t>((uBase << 3 & 0xF8) | 4 | (uExt >> 7 & 3));
    h[9] = static_cast<uint8_t>(uExt << 1 | 1);
}

enum class Damage { RemovePacket, FlipBytes, ScrLate, RemoveTsPacket, CutInHalf };

struct DamagedFile {
    const char* pszName;
    const char* pszGood;  // a GOOD_FILES entry
    Damage damage;
    std::set<std::string> checks;  // the checks that must fail
};

const DamagedFile DAMAGED_FILES[] = {
    {"mpg_video_packet_removed",
     "mpg_muxed_at_a_measured_rate",
     Damage::RemovePacket,
     {"video", "decode"}},
    {"mpg_video_bytes_flipped",
     "mpg_muxed_at_a_measured_rate",
     Damage::FlipBytes,
     {"video", "decode"}},
    {"mpg_scr_pushed_late", "mpg_muxed_at_a_measured_rate", Damage::ScrLate, {"mux"}},
    {"ts_video_packet_removed", "ts", Damage::RemoveTsPacket, {"video", "decode", "mux"}},
    {"mkv_cut_in_half", "mkv", Damage::CutInHalf, {"video", "audio"}},
};

void PrintTo(const DamagedFile& file, std::ostream* pOs) {
    *pOs << file.pszName;
}

class DamagedFiles : public testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedFiles, FailTheChecksTheDamageBreaks) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const DamagedFile& damaged = GetParam();
    const GoodFile* pGood = nullptr;
    for (const GoodFile& good : GOOD_FILES) {
        pGood = std::string(good.pszName) == damaged.pszGood ? &good : pGood;
    }
    ASSERT_NE(pGood, nullptr);
    const ContainerSource& s = Source(pGood->pszRow);
    ASSERT_EQ(s.strError, "");
    TempDir dir;
    std::string why;
    const std::string good = MakeGood(*pGood, dir, &why);
    ASSERT_NE(good, "") << why;
    std::vector<uint8_t> bytes = ReadFileBytes(good);
    const bool bTs = std::string(pGood->pszFormat) == "ts";
    const MuxReading reading = bTs ? ReadTransportStreamMux(bytes.data(), bytes.size())
                                   : ReadProgramStreamMux(bytes.data(), bytes.size());
    switch (damaged.damage) {
        case Damage::RemovePacket: {
            const MuxPes& pes = MiddlePacket(reading, true);
            const size_t nAt = static_cast<size_t>(pes.llOffset);
            bytes.erase(bytes.begin() + nAt, bytes.begin() + nAt + 6 + pes.nLength);
            break;
        }
        case Damage::FlipBytes: {
            const MuxPes& pes = MiddlePacket(reading, true);
            const size_t nAt = static_cast<size_t>(pes.llOffset) + 6 + pes.nLength - 100;
            for (size_t k = nAt; k < nAt + 40; ++k) {
                bytes[k] ^= 0x5A;
            }
            break;
        }
        case Damage::ScrLate: {
            const MuxClockPoint& pack = reading.clock.at(reading.clock.size() / 2);
            PutScr(bytes.data() + pack.llOffset, pack.llClock + 27000000);
            break;
        }
        case Damage::RemoveTsPacket: {
            // The transport packet after the one a video PES starts in.
            const size_t nAt = static_cast<size_t>(MiddlePacket(reading, true).llOffset) + 188;
            bytes.erase(bytes.begin() + nAt, bytes.begin() + nAt + 188);
            break;
        }
        case Damage::CutInHalf:
            bytes.resize(bytes.size() / 2);
            break;
    }
    const std::string out = dir / (std::string("damaged.") + pGood->pszFormat);
    ASSERT_TRUE(WriteFileBytes(out, bytes));
    const std::vector<std::string> failures = JudgeContainerOutput(out, pGood->pszFormat, s);
    RecordProperty("failures", Lines(failures));
    const std::set<std::string> failed = ChecksOf(failures);
    for (const std::string& check : damaged.checks) {
        EXPECT_EQ(failed.count(check), 1u) << check << " passed; the failures:" << Lines(failures);
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFiles, testing::ValuesIn(DAMAGED_FILES),
                         [](const testing::TestParamInfo<DamagedFile>& info) {
                             return std::string(info.param.pszName);
                         });

// --- the comparisons on their own ---------------------------------------------------------

TEST(StreamComparisons, AudioMayLackOnlyItsFirstFramesAndVideoNothingAfterItsCleanStart) {
    const std::string missing = FirstMissingProgram({"ffmpeg", "ffprobe", "mkvmerge", "mpv"});
    if (!missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    const ContainerSource& s = Source("starts_mid_gop");
    ASSERT_EQ(s.strError, "");
    const std::vector<uint8_t> audio = ReadFileBytes(s.strAudio);
    const std::vector<uint8_t> video = ReadFileBytes(s.strVideo);
    // The source's audio begins with the rest of a frame cut at the pack, then whole frames of
    // 576 bytes (192 kbit/s at 48 kHz).
    const size_t nFrameSize = 576;
    const size_t nFrame = audio.size() % nFrameSize;
    ASSERT_GT(nFrame, 0u);
    ASSERT_EQ(audio[nFrame], 0xFF);
    auto from = [&](size_t k) {
        return std::vector<uint8_t>(audio.begin() + static_cast<ptrdiff_t>(k), audio.end());
    };
    std::vector<uint8_t> lastCut = from(nFrame);
    lastCut.resize(lastCut.size() - nFrameSize);
    std::vector<uint8_t> flipped = from(nFrame);
    flipped[flipped.size() / 2] ^= 0x01;

    EXPECT_TRUE(CompareAudioStreams(audio, from(nFrame), 0).empty());
    EXPECT_TRUE(CompareAudioStreams(audio, from(nFrame + 2 * nFrameSize), 2).empty());
    EXPECT_FALSE(CompareAudioStreams(audio, from(nFrame + 3 * nFrameSize), 2).empty());
    EXPECT_FALSE(CompareAudioStreams(audio, lastCut, 2).empty());
    EXPECT_FALSE(CompareAudioStreams(audio, flipped, 2).empty());
    EXPECT_FALSE(CompareAudioStreams(audio, audio, 2).empty()) << "bytes in no frame pass";

    // Video: from the clean start on, or more of the source before it; zeros at the end pass.
    size_t nClean = 0;
    std::vector<size_t> sequences;
    for (size_t k = 0; k + 4 <= video.size(); ++k) {
        if (video[k] == 0 && video[k + 1] == 0 && video[k + 2] == 1 && video[k + 3] == 0xB3) {
            sequences.push_back(k);
        }
    }
    ASSERT_GE(sequences.size(), 3u);
    nClean = sequences[0];
    auto vfrom = [&](size_t k) {
        return std::vector<uint8_t>(video.begin() + static_cast<ptrdiff_t>(k), video.end());
    };
    std::vector<uint8_t> padded = vfrom(nClean);
    padded.insert(padded.end(), 100, 0);
    std::vector<uint8_t> shortened = vfrom(nClean);
    shortened.resize(shortened.size() - 5000);
    EXPECT_TRUE(CompareVideoStreams(video, vfrom(nClean), false).empty());
    EXPECT_TRUE(CompareVideoStreams(video, video, false).empty());
    EXPECT_TRUE(CompareVideoStreams(video, padded, false).empty());
    EXPECT_FALSE(CompareVideoStreams(video, vfrom(sequences[1]), false).empty())
        << "a GOP lost at the start passes";
    EXPECT_FALSE(CompareVideoStreams(video, shortened, false).empty());
}

TEST(StreamComparisons, DecodeLinesCountOnlyWhenTheSourceNeverPrintedThem) {
    const std::string source =
        "[mpeg2video @ 0x55d0] Invalid frame dimensions 0x0.\n"
        "[mp2 @ 0x55e0] Header missing\n"
        "    Last message repeated 5 times\n";
    // Other addresses, the decoder ffmpeg picks for a transport stream, repeats folded otherwise.
    EXPECT_EQ(CompareDecodeLogs(source,
                                "[mp3float @ 0x7f00] Header missing\n"
                                "    Last message repeated 2 times\n"
                                "[mpeg2video @ 0x1] Invalid frame dimensions 0x0.\n"),
              std::vector<std::string>{});
    EXPECT_EQ(CompareDecodeLogs(source,
                                "[mpeg2video @ 0x1] ac-tex damaged at 1 25\n"
                                "[mpeg2video @ 0x1] ac-tex damaged at 1 25\n"),
              std::vector<std::string>{"[mpeg2video @ 0x?] ac-tex damaged at 1 25"});
}

}  // namespace
