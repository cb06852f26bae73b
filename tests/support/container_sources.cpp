// The table of judged recordings and how each is made (container_sources.h).
#include "tests/support/container_sources.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/block_walk.h"
#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/program_stream.h"

#ifndef YVL_CONTAINER_SOURCES_DIR
// Used when YVL_CONTAINER_SOURCES is unset or empty; being relative, it then depends on the folder
// the tests run in.
#define YVL_CONTAINER_SOURCES_DIR "container_sources"
#endif

namespace {

// Raised whenever a recipe changes, so that a cache made by an older one is not taken.
constexpr int RECIPE_VERSION = 4;

// 2^33 ticks of 90 kHz, in seconds.
constexpr double WRAP_SECONDS = 8589934592.0 / 90000.0;

enum class Streams { Both, VideoOnly, AudioOnly };
enum class LastPicture { Whole, MayLack };

// Turns the two enums into the row's three flags: Streams::AudioOnly with LastPicture::Whole gives
// bVideo false, bAudio true, bLastPictureMayLack false.
constexpr ContainerSourceRow Row(const char* pszName, Streams streams, LastPicture last,
                                 const char* pszWhat) {
    return {pszName, streams != Streams::AudioOnly, streams != Streams::VideoOnly,
            last == LastPicture::MayLack, pszWhat};
}

// The name is the key throughout: MakeRow branches on it, and the cache folder is named and hashed
// from it. A row added here needs a branch there too, or it ends in "no row". The stream flags
// must agree with the Encoding of that branch, since they decide which elementary streams are
// extracted.
const std::vector<ContainerSourceRow> ROWS = {
    Row("program_stream", Streams::Both, LastPicture::Whole, "MPEG-2 program stream, B-pictures"),
    Row("transport_stream", Streams::Both, LastPicture::MayLack, "unbounded video packets"),
    Row("across_the_wrap", Streams::Both, LastPicture::Whole, "timestamps across 2^33"),
    Row("restarting_takes", Streams::Both, LastPicture::Whole, "3 takes, timestamps start again"),
    Row("gap_of_3_s", Streams::Both, LastPicture::Whole, "3 s without packets in both streams"),
    Row("mp2_48k_mono_384k", Streams::Both, LastPicture::Whole, "48 kHz mono MP2, 384 kbit/s"),
    Row("audio_32k_mono_cif", Streams::Both, LastPicture::Whole, "32 kHz mono, 352x288 video"),
    Row("audio_only", Streams::AudioOnly, LastPicture::Whole, "audio only"),
    Row("video_only", Streams::VideoOnly, LastPicture::Whole, "video only"),
    Row("picture_size_change", Streams::Both, LastPicture::Whole, "720x576, then 352x288"),
    Row("closed_gops_b_pictures", Streams::Both, LastPicture::Whole, "closed GOPs, B-pictures"),
    Row("starts_mid_gop", Streams::Both, LastPicture::Whole, "cut at a pack inside a GOP"),
    Row("audio_leads_video", Streams::Both, LastPicture::Whole, "audio 1 s before the video"),
    Row("start_codes_across_blocks", Streams::Both, LastPicture::Whole,
        "video packets begin at bytes 8189, 8190 and 8191 of blocks"),
    Row("time_line_from_zero", Streams::Both, LastPicture::MayLack,
        "transport stream whose timestamps begin near 0, closer than the mux's preload"),
};

// The multiplexer's preload in seconds: a time line that begins before it is moved on.
constexpr double PRELOAD_SECONDS = 0.5;

// One ffmpeg run: test picture and tone into a program ("vob") or transport stream.
struct Encoding {
    double dSeconds = 3.0;
    bool bVideo = true;
    bool bAudio = true;
    std::string size = "720x576";
    std::string pattern = "testsrc2";
    int nFrequency = 440;
    int nSampleRate = 48000;
    int nChannels = 2;
    std::string audioRate = "192k";
    std::string videoRate = "3M";
    // Assigning a new list replaces these options as a whole, so a recipe that wants one more must
    // repeat the others. With -g 12 at 25 pictures a second, key pictures are at most 0.48 s
    // apart.
    std::vector<std::string> videoOptions = {"-g", "12", "-bf", "2"};
    std::string muxer = "vob";
    double dTsOffset = 0;      // -output_ts_offset
    double dVideoDelay = 0;    // the video's timestamps moved on by this
    double dAudioSeconds = 0;  // when not 0: the tone's own length
    std::vector<std::string> muxerOptions;
};

// One row in the making. The steps return false on failure and leave the reason in error, so
// recipes can chain them with && and the first failure is the one reported. Files go into dir,
// which the caller has created beforehand.
struct Maker {
    std::string mkyvl;
    std::string dir;
    std::string error;

    bool Run(const std::vector<std::string>& args, std::string* pOut = nullptr) {
        RunOptions options;
        options.nSeconds = 120;
        const ProgramResult r = RunProgram(args, options);
        // Handed over before the exit code is looked at, so the caller has the output even when
        // the program failed.
        if (pOut != nullptr) {
            *pOut = r.strOut;
        }
        if (r.nExit != 0) {
            std::string line;
            for (const std::string& arg : args) {
                line += arg + " ";
            }
            // The whole command line goes into the message so that it can be repeated by hand; the
            // program's own words are cut at 2000 bytes.
            error = line + "failed: " + r.strErr.substr(0, 2000);
            return false;
        }
        return true;
    }

    // The order of the arguments matters to ffmpeg: the inputs first, then the options of the
    // output, then its path, because options apply to the file that follows them.
    bool Encode(const Encoding& e, const std::string& out) {
        char szSeconds[32];
        // %g drops trailing zeros: 3.0 becomes "3" and 1.2 stays "1.2".
        snprintf(szSeconds, sizeof szSeconds, "%g", e.dSeconds);
        char szAudio[32];
        snprintf(szAudio, sizeof szAudio, "%g", e.dAudioSeconds > 0 ? e.dAudioSeconds : e.dSeconds);
        std::vector<std::string> args = {"ffmpeg",    "-nostdin", "-hide_banner",
                                         "-loglevel", "error",    "-y"};
        if (e.bVideo) {
            args.insert(args.end(),
                        {"-f", "lavfi", "-i",
                         e.pattern + "=size=" + e.size + ":rate=25:duration=" + szSeconds});
        }
        if (e.bAudio) {
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(e.nFrequency) +
                                         ":sample_rate=" + std::to_string(e.nSampleRate) +
                                         ":duration=" + szAudio});
        }
        if (e.bVideo) {
            args.insert(args.end(), {"-c:v", "mpeg2video", "-b:v", e.videoRate});
            args.insert(args.end(), e.videoOptions.begin(), e.videoOptions.end());
            // The delay is in seconds and setpts counts in time base units, hence the division by
            // TB. Passthrough keeps ffmpeg from duplicating or dropping pictures to even out the
            // moved timestamps.
            if (e.dVideoDelay != 0) {
                // -itsoffset does not survive ffmpeg's start at zero; timestamps moved do.
                args.insert(args.end(),
                            {"-filter:v", "setpts=PTS+" + std::to_string(e.dVideoDelay) + "/TB",
                             "-fps_mode:v", "passthrough"});
            }
        }
        if (e.bAudio) {
            args.insert(args.end(),
                        {"-c:a", "mp2", "-b:a", e.audioRate, "-ac", std::to_string(e.nChannels)});
        }
        args.insert(args.end(), {"-f", e.muxer});
        args.insert(args.end(), e.muxerOptions.begin(), e.muxerOptions.end());
        // At 0 the option is left out and the muxer chooses its own start time.
        if (e.dTsOffset != 0) {
            args.insert(args.end(), {"-output_ts_offset", std::to_string(e.dTsOffset)});
        }
        args.push_back(out);
        return Run(args);
    }

    // Program streams one after the other make one program stream (each keeps its end code).
    bool Concatenate(const std::vector<std::string>& parts, const std::string& out) {
        std::string all;
        for (const std::string& part : parts) {
            const std::string bytes = ReadFileText(part);
            // An empty part is a failure here; joined silently, it would leave a recording with a
            // take missing.
            if (bytes.empty()) {
                error = "no bytes in " + part;
                return false;
            }
            all += bytes;
        }
        // The comma expression sets the error and yields false, and runs only when the write
        // fails.
        return WriteFileText(out, all) || (error = "cannot write " + out, false);
    }

    // Reads when the stream begins, in seconds. csv=p=0 leaves the bare number without a section
    // name in front, which is what atof needs; *pd is untouched when ffprobe fails.
    bool StartTime(const std::string& stream, double* pd) {
        std::string out;
        if (!Run({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0",
                  stream},
                 &out)) {
            return false;
        }
        *pd = std::atof(out.c_str());
        return true;
    }

    bool Pack(const std::string& stream, const std::string& yvl) {
        return Run({mkyvl, "-q", "--from", stream, yvl});
    }
};

// Cuts the front off a program stream at the pack boundary halfway between its second and third
// sequence headers: the stream then begins in the middle of a GOP.
bool CutMidGop(Maker* pMaker, const std::string& in, const std::string& out) {
    const std::string bytes = ReadFileText(in);
    std::vector<size_t> sequences;
    // The length 4 must be given: the pattern begins with zero bytes, and a string built from the
    // literal alone would end at the first of them.
    for (size_t k = bytes.find(std::string("\0\0\1\xB3", 4)); k != std::string::npos;
         k = bytes.find(std::string("\0\0\1\xB3", 4), k + 4)) {
        sequences.push_back(k);
    }
    if (sequences.size() < 3) {
        pMaker->error = "fewer than three sequence headers in " + in;
        return false;
    }
    // With sequence headers at 100000 and 160000 the middle is 130000, which the next step rounds
    // down to 129024, that is 63 packs of 2048 bytes.
    size_t nCut = (sequences[1] + sequences[2]) / 2;
    // The packs of the DVD muxer are 2048 bytes from the first; find the pack header at or before.
    nCut -= nCut % 2048;
    // Steps back until a pack header is found. nCut is a multiple of 2048, so it lands exactly on
    // 0 at the latest and cannot wrap below it.
    while (nCut > 0 && bytes.compare(nCut, 4, std::string("\0\0\1\xBA", 4)) != 0) {
        nCut -= 2048;
    }
    // A cut at or before the second sequence header would leave that GOP whole, and the row would
    // no longer begin inside one. This also catches a search that ran down to 0.
    if (nCut <= sequences[1]) {
        pMaker->error = "no pack boundary inside the GOP";
        return false;
    }
    return WriteFileText(out, bytes.substr(nCut)) || (pMaker->error = "cannot write " + out, false);
}

// Where the payload of a PES packet (MPEG-2 header) begins.
size_t PayloadAt(const std::vector<uint8_t>& packet) {
    // Nine fixed bytes, then as many as byte 8 says: with 10 bytes of timestamps there, the
    // payload begins at 19. The packet must hold at least 9 bytes, which the caller checks first.
    return 9 + size_t{packet[8]};
}

// Looks for a picture, sequence or GOP start code lying whole within the n bytes. Slice start
// codes do not count, nor does a code cut off at the end. The bound is written k + 4 <= n so that
// an n below 4 does not wrap.
bool HoldsUnitStart(const uint8_t* p, size_t n) {
    for (size_t k = 0; k + 4 <= n; ++k) {
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 &&
            (p[k + 3] == 0x00 || p[k + 3] == 0xB3 || p[k + 3] == 0xB8)) {
            return true;
        }
    }
    return false;
}

// The packets of the program stream laid into blocks of their kind in the order they come, but
// a video packet that runs over one of the target offsets of its block is split in two there
// (the second part a packet of its own, without timestamps), so that a packet begins at that
// byte and its start code runs into the next block. The split keeps the unit that a timestamp
// belongs to in the part that carries the timestamp; a packet where it would not is laid whole.
bool LayAcrossBlocks(Maker* pMaker, const std::string& stream, const std::string& yvl) {
    ProgramStreamReader reader;
    if (!reader.Open(stream)) {
        pMaker->error = "cannot read " + stream;
        return false;
    }
    // Each offset is wanted twice, in this order. At 8189 three bytes of the start code still fit
    // into the block, at 8190 two, at 8191 one.
    std::vector<int> targets = {8189, 8190, 8191, 8189, 8190, 8191};
    size_t nTarget = 0;
    int nVideoBlocks = 0;
    // Minus 2 lets the very first video block be a hit. After a hit at least two video blocks pass
    // untouched before the next.
    int nLastHit = -2;
    RecordingBuilder recording;
    std::vector<uint8_t> open[2];  // video, audio
    // Appends to the open block of its kind and writes out each block that fills up. On return the
    // open block is shorter than BLOCK_SIZE, so its size is the offset at which the next packet
    // begins; the split below relies on that.
    auto add = [&](bool bVideo, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t>& b = open[bVideo ? 0 : 1];
        b.insert(b.end(), bytes.begin(), bytes.end());
        while (b.size() >= static_cast<size_t>(BLOCK_SIZE)) {
            recording.Block(std::vector<uint8_t>(b.begin(), b.begin() + BLOCK_SIZE), bVideo);
            b.erase(b.begin(), b.begin() + BLOCK_SIZE);
            nVideoBlocks += bVideo ? 1 : 0;
        }
    };
    PesPacket packet;
    while (reader.Next(&packet)) {
        if (packet.kind == PesKind::Other) {
            continue;
        }
        const bool bVideo = packet.kind == PesKind::Video;
        std::vector<uint8_t>& d = packet.abData;
        const size_t nAt = open[0].size();
        // The 10 in the top bits of byte 6 marks an MPEG-2 header, which PayloadAt and the 9-byte
        // header built for the second part both presuppose.
        if (bVideo && nTarget < targets.size() && nVideoBlocks >= nLastHit + 2 && d.size() > 9 &&
            (d[6] & 0xC0) == 0x80) {
            const size_t nT = static_cast<size_t>(targets[nTarget]);
            // When the packet carries a PTS (top bit of byte 7), the first part must hold a
            // picture, sequence or GOP start, or the timestamp would be left in a packet without
            // its unit. Packets without a PTS may be split anywhere in the payload.
            const size_t nPayload = PayloadAt(d);
            // The first part ends at the target, with a byte of payload at least; the second
            // holds a header of 9 bytes and a byte of payload at least.
            if (nAt < nT && nAt + nPayload < nT && nAt + d.size() > nT + 1 &&
                ((d[7] & 0x80) == 0 || HoldsUnitStart(d.data() + nPayload, nT - nAt - nPayload))) {
                // For example, a packet of 2028 bytes at offset 7000 with target 8189: the first
                // part takes 1189 bytes, and the second gets the remaining 839 behind a new
                // header, 848 in all.
                const size_t nFirst = nT - nAt;
                std::vector<uint8_t> first(d.begin(), d.begin() + nFirst);
                // The length field counts what follows it, hence minus 6, high byte first. A first
                // part of 1189 bytes gets 1183, stored as 0x04 0x9F.
                first[4] = static_cast<uint8_t>((nFirst - 6) >> 8);
                first[5] = static_cast<uint8_t>(nFirst - 6);
                // Keeps the stream id and the first flag byte of the original; the two zeros at
                // the end say no timestamps and no further header bytes.
                std::vector<uint8_t> second = {0x00, 0x00, 0x01, d[3], 0, 0, d[6], 0x00, 0x00};
                second.insert(second.end(), d.begin() + nFirst, d.end());
                second[4] = static_cast<uint8_t>((second.size() - 6) >> 8);
                second[5] = static_cast<uint8_t>(second.size() - 6);
                add(true, first);
                add(true, second);
                ++nTarget;
                // Taken after both parts are laid, so that the count includes the blocks they
                // completed.
                nLastHit = nVideoBlocks;
                continue;
            }
        }
        // A packet that does not fit the current target is laid unsplit, and the target waits for
        // a later block.
        add(bVideo, d);
    }
    // Too few hits is an error, so that the row cannot pass while testing fewer offsets than it
    // claims.
    if (nTarget < targets.size()) {
        pMaker->error = "only " + std::to_string(nTarget) + " of the packets across blocks laid";
        return false;
    }
    // The last block of each kind is filled up with zero bytes to full size, video first. A kind
    // with nothing left over gets no extra block.
    for (int i = 0; i < 2; ++i) {
        if (!open[i].empty()) {
            open[i].resize(BLOCK_SIZE, 0);
            recording.Block(open[i], i == 0);
        }
    }
    return recording.Write(yvl) || (pMaker->error = "cannot write " + yvl, false);
}

// Makes the row's stream (stream.mpg or stream.ts) and recording (rec.yvl) in the maker's folder.
bool MakeRow(Maker* m, const std::string& name, std::string* pStream) {
    // Branches that only alter the encoding fall through to the last line, which encodes to
    // stream.mpg and packs it. Those that need several parts, another container or a check of
    // their own return by themselves.
    const std::string mpg = m->dir + "/stream.mpg";
    *pStream = mpg;
    auto part = [&](int i) { return m->dir + "/part" + std::to_string(i) + ".mpg"; };
    Encoding e;
    if (name == "program_stream") {
        return m->Encode(e, mpg) && m->Pack(mpg, m->dir + "/rec.yvl");
    }
    if (name == "transport_stream") {
        *pStream = m->dir + "/stream.ts";
        e.muxer = "mpegts";
        return m->Encode(e, *pStream) && m->Pack(*pStream, m->dir + "/rec.yvl");
    }
    if (name == "across_the_wrap") {
        // The stream starts about 1.5 s before the timestamps wrap and lasts 3 s, so the wrap
        // falls inside it, with pictures and sound on both sides.
        e.dTsOffset = WRAP_SECONDS - 1.5;
    } else if (name == "restarting_takes") {
        // Each take has its own picture and tone (440, 660 and 880 Hz), so that takes are
        // distinguishable. None gets an offset, which is why the timestamps start again.
        const char* apszPattern[] = {"testsrc2", "testsrc", "smptebars"};
        e.dSeconds = 1.2;
        for (int i = 0; i < 3; ++i) {
            e.pattern = apszPattern[i];
            e.nFrequency = 440 + 220 * i;
            if (!m->Encode(e, part(i))) {
                return false;
            }
        }
        return m->Concatenate({part(0), part(1), part(2)}, mpg) &&
               m->Pack(mpg, m->dir + "/rec.yvl");
    } else if (name == "gap_of_3_s" || name == "picture_size_change") {
        // The second part begins where the first ends (or 3 s after): -output_ts_offset sets
        // the start time, which for the first is the muxer's own.
        const bool bGap = name == "gap_of_3_s";
        e.dSeconds = 1.5;
        double dStart = 0;
        if (!m->Encode(e, part(0)) || !m->StartTime(part(0), &dStart)) {
            return false;
        }
        Encoding second = e;
        // If the first part begins at 0.5 s, the second begins at 2.0 s for the size change and at
        // 5.0 s for the gap.
        second.dTsOffset = dStart + 1.5 + (bGap ? 3.0 : 0.0);
        second.pattern = "testsrc";
        if (!bGap) {
            second.size = "352x288";
            second.videoRate = "1M";
        }
        return m->Encode(second, part(1)) && m->Concatenate({part(0), part(1)}, mpg) &&
               m->Pack(mpg, m->dir + "/rec.yvl");
    } else if (name == "mp2_48k_mono_384k") {
        e.nChannels = 1;
        e.audioRate = "384k";
    } else if (name == "audio_32k_mono_cif") {
        e.nChannels = 1;
        e.nSampleRate = 32000;
        e.audioRate = "96k";
        e.size = "352x288";
        e.videoRate = "1M";
    } else if (name == "audio_only") {
        e.bVideo = false;
    } else if (name == "video_only") {
        e.bAudio = false;
    } else if (name == "closed_gops_b_pictures") {
        // Repeats the default GOP options, as the assignment replaces them. The high -sc_threshold
        // switches off scene change detection, which ffmpeg's encoder does not accept together
        // with closed GOPs.
        e.videoOptions = {"-g", "12", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000"};
    } else if (name == "starts_mid_gop") {
        e.dSeconds = 3.5;
        return m->Encode(e, part(0)) && CutMidGop(m, part(0), mpg) &&
               m->Pack(mpg, m->dir + "/rec.yvl");
    } else if (name == "audio_leads_video") {
        // The video lasts 2 s and is moved on by 1 s, the tone lasts 3 s, so both end together and
        // only the start differs.
        e.dVideoDelay = 1.0;
        e.dSeconds = 2.0;
        e.dAudioSeconds = 3.0;
    } else if (name == "time_line_from_zero") {
        // No delay before the first timestamps: the first DTS is 0, the first PTS a frame on.
        *pStream = m->dir + "/stream.ts";
        e.muxer = "mpegts";
        e.muxerOptions = {"-muxdelay", "0", "-muxpreload", "0"};
        double dStart = 0;
        if (!m->Encode(e, *pStream) || !m->StartTime(*pStream, &dStart)) {
            return false;
        }
        // Checks the row's own premise: a start at or after the preload would not have to be moved
        // on, and the row would test nothing special.
        if (dStart >= PRELOAD_SECONDS) {
            m->error = "the stream begins at " + std::to_string(dStart) + " s, not near 0";
            return false;
        }
        return m->Pack(*pStream, m->dir + "/rec.yvl");
    } else if (name == "start_codes_across_blocks") {
        // The blocks are laid here instead of by mkyvl. The stream kept for comparison is the
        // unsplit one, so a judge compares against bytes that know nothing of the split.
        return m->Encode(e, mpg) && LayAcrossBlocks(m, mpg, m->dir + "/rec.yvl");
    } else {
        m->error = "no row " + name;
        return false;
    }
    return m->Encode(e, mpg) && m->Pack(mpg, m->dir + "/rec.yvl");
}

// Audio frames (the demuxer's packets) in the stream's order until the first whose PTS reaches
// the first key picture's, as a clean start would leave them out.
bool CountAudioBeforePicture(Maker* m, const std::string& stream, int* pnFrames) {
    // The audio timestamps are all collected first, because the key picture may come later in the
    // file than audio it should be compared with.
    std::string csv;
    if (!m->Run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts,flags", "-of",
                 "csv=p=0", stream},
                &csv)) {
        return false;
    }
    std::istringstream in(csv);
    std::string line;
    bool bKey = false;
    long long llKey = 0;
    std::vector<long long> audio;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, pts, flags;
        std::getline(fields, type, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, flags, ',');
        // A packet without a PTS cannot be placed in time and is not counted.
        if (pts == "N/A" || pts.empty()) {
            continue;
        }
        if (type == "video" && !bKey && flags.find('K') != std::string::npos) {
            bKey = true;
            llKey = std::atoll(pts.c_str());
        } else if (type == "audio") {
            audio.push_back(std::atoll(pts.c_str()));
        }
    }
    *pnFrames = 0;
    // Without a key picture, as in an audio-only stream, the count stays 0. With the picture at
    // 48600 and audio at 45000, 47160 and 49320 it is 2. Both streams count in 90 kHz ticks, so
    // the numbers compare directly.
    if (bKey) {
        while (*pnFrames < static_cast<int>(audio.size()) && audio[*pnFrames] < llKey) {
            ++*pnFrames;
        }
    }
    return true;
}

// The value names the cache folders, so changing this function makes the cached rows anew. The
// bytes are taken unsigned so that the result does not depend on the sign of char, and the product
// wraps modulo 2^64 by design.
uint64_t Fnv(const std::string& text) {
    uint64_t u = 1469598103934665603ull;
    for (unsigned char c : text) {
        u = (u ^ c) * 1099511628211ull;
    }
    return u;
}

}  // namespace

const std::vector<ContainerSourceRow>& ContainerSourceRows() {
    return ROWS;
}

std::string ContainerSourceFolder() {
    const char* psz = std::getenv("YVL_CONTAINER_SOURCES");
    return psz != nullptr && *psz != '\0' ? psz : YVL_CONTAINER_SOURCES_DIR;
}

// Returns the row's files from the cache in folder, making them first when they are not there.
// Failure is told by strError, and the paths are then left unset. A new row is built in a folder
// aside and renamed into place, so that other processes and threads see it whole or not at all.
ContainerSource MakeContainerSource(const std::string& name, const std::string& mkyvl,
                                    const std::string& folder) {
    ContainerSource source;
    source.strName = name;
    const auto it = std::find_if(ROWS.begin(), ROWS.end(), [&](const ContainerSourceRow& row) {
        return name == row.pszName;
    });
    if (it == ROWS.end()) {
        source.strError = "no row named " + name;
        return source;
    }
    source.bVideo = it->bVideo;
    source.bAudio = it->bAudio;
    source.bLastPictureMayLack = it->bLastPictureMayLack;

    char szKey[32];
    // The key hashes the version together with the name ("4audio_only"), and the first 8 of its 16
    // hex digits go into the folder's name. Raising RECIPE_VERSION therefore leads to a new
    // folder.
    snprintf(szKey, sizeof szKey, "%016llx",
             static_cast<unsigned long long>(Fnv(std::to_string(RECIPE_VERSION) + name)));
    const std::string final = folder + "/" + name + "-" + std::string(szKey).substr(0, 8);
    const std::string done = final + "/done";
    std::error_code ec;
    // The marker, not the folder, says that the row is complete.
    if (!std::filesystem::exists(done, ec)) {
        std::filesystem::create_directories(folder, ec);
        std::ostringstream aside;
        // Process and thread id keep makers of the same row apart. The folder lies beside the
        // final one, so the rename stays within one file system.
        aside << final << ".making-" << getpid() << "-" << std::this_thread::get_id();
        // Removes what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(aside.str(), ec);
        std::filesystem::create_directories(aside.str(), ec);
        Maker m{mkyvl, aside.str(), ""};
        std::string stream;
        int nBefore = 0;
        bool bOk = MakeRow(&m, name, &stream);
        // Only the file name is stored, as the folder it now lies in is about to be renamed.
        const std::string local = stream.substr(stream.rfind('/') + 1);
        // Streams are copied, not encoded again, so the files hold the source's own bytes.
        // -copyinkf keeps the pictures before the first key picture, which a stream copy would
        // drop; the row that starts inside a GOP has such pictures.
        bOk =
            bOk &&
            (!it->bVideo ||
             m.Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stream, "-map", "0:v:0", "-c",
                    "copy", "-copyinkf", "-f", "mpeg2video", m.dir + "/video.m2v"})) &&
            (!it->bAudio || m.Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", stream, "-map",
                                   "0:a:0", "-c", "copy", "-f", "mp2", m.dir + "/audio.mp2"})) &&
            CountAudioBeforePicture(&m, stream, &nBefore);
        if (bOk) {
            // Run through RunProgram directly, because complaints about the source are no failure
            // here: they are the baseline for the output's decode log.
            const ProgramResult r =
                RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", "null", "-"});
            // The marker is written last and only after the other writes have succeeded.
            bOk = WriteFileText(m.dir + "/decode.txt", r.strErr) &&
                  WriteFileText(m.dir + "/audio_before_picture.txt", std::to_string(nBefore)) &&
                  WriteFileText(m.dir + "/stream_name.txt", local) &&
                  WriteFileText(m.dir + "/done", "");
            if (!bOk) {
                m.error = "cannot write into " + m.dir;
            }
        }
        if (!bOk) {
            std::filesystem::remove_all(aside.str(), ec);
            source.strError = name + ": " + m.error;
            return source;
        }
        // Whoever comes first moves theirs into place; the others drop their own.
        std::filesystem::rename(aside.str(), final, ec);
        // The rename fails when another maker's filled folder is already there. That is no error
        // in itself: the check for the marker below decides whether the row is usable.
        if (ec) {
            std::filesystem::remove_all(aside.str(), ec);
        }
        if (!std::filesystem::exists(done, ec)) {
            source.strError = name + ": " + final + " could not be made";
            return source;
        }
        // The row as an older recipe made it goes (NAME-KEY, KEY 8 hex digits).
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string other = entry.path().filename().string();
            // Nine is the dash and 8 digits: "audio_only" has 10 characters, so its folders have
            // 19. The exact length spares the folders still being made, whose names are longer,
            // and rows whose names merely begin with this one.
            if (other.size() == name.size() + 9 &&
                other.compare(0, name.size() + 1, name + "-") == 0 &&
                entry.path().string() != final) {
                std::filesystem::remove_all(entry.path(), ec);
            }
        }
    }
    // Read back from the cache folder whether the row was just made or found there, so both ways
    // give the same result.
    source.strRecording = final + "/rec.yvl";
    source.strStream = final + "/" + ReadFileText(final + "/stream_name.txt");
    source.strVideo = it->bVideo ? final + "/video.m2v" : "";
    source.strAudio = it->bAudio ? final + "/audio.mp2" : "";
    source.strDecodeLog = ReadFileText(final + "/decode.txt");
    source.nAudioFramesBeforePicture =
        std::atoi(ReadFileText(final + "/audio_before_picture.txt").c_str());
    return source;
}

// Makes each row at most once per process. A source that failed is kept too and not tried again,
// and mkyvl counts only in the first call for a name. The reference stays valid, since a std::map
// does not move its elements when others are added.
const ContainerSource& CachedContainerSource(const std::string& name, const std::string& mkyvl) {
    static std::map<std::string, ContainerSource> made;
    auto it = made.find(name);
    if (it == made.end()) {
        it = made.emplace(name, MakeContainerSource(name, mkyvl)).first;
    }
    return it->second;
}
