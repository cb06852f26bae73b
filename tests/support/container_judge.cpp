// The checks of a container output against its source (container_judge.h).
#include "tests/support/container_judge.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "engine/mpeg_es_headers.h"
#include "tests/support/mux_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t MAX_LINES = 5;  // of one check's failures that name lines or offsets

std::string Prefixed(const std::string& prefix, const std::string& text) {
    return prefix + ": " + text;
}

std::string Excerpt(const std::string& text) {
    std::string s = text.substr(0, 600);
    std::replace(s.begin(), s.end(), '\n', '|');
    return s;
}

// --- video ---------------------------------------------------------------------------------

bool StartCodeAt(const std::vector<uint8_t>& v, size_t k, uint8_t byCode) {
    return k + 4 <= v.size() && v[k] == 0 && v[k + 1] == 0 && v[k + 2] == 1 && v[k + 3] == byCode;
}

// The first sequence header whose next picture is an I-picture; npos when none.
size_t CleanStartOf(const std::vector<uint8_t>& v) {
    // Holds the first sequence header since the last picture. Repeated headers leave it as it is,
    // and a picture that is not an I-picture clears it, so a header before a P-picture is no clean
    // start.
    size_t nSequence = std::string::npos;
    // The bound k + 6 keeps v[k + 5] readable, the second byte after a picture's start code. It
    // holds the last two bits of temporal_reference and then the type: 0x0F shifted right by 3
    // gives 1, an I-picture, and 0x17 gives 2.
    for (size_t k = 0; k + 6 <= v.size(); ++k) {
        if (StartCodeAt(v, k, 0xB3)) {
            if (nSequence == std::string::npos) {
                nSequence = k;
            }
        } else if (StartCodeAt(v, k, 0x00) && nSequence != std::string::npos) {
            // picture_coding_type: the 3 bits after the 10 of temporal_reference.
            if ((v[k + 5] >> 3 & 7) == 1) {
                return nSequence;
            }
            nSequence = std::string::npos;
        }
    }
    return std::string::npos;
}

size_t LastPictureOf(const std::vector<uint8_t>& v) {
    // Walks back from the last place where four bytes fit. Offset 0 is not tested, as a picture
    // there and no picture at all both give 0.
    for (size_t k = v.size() >= 4 ? v.size() - 4 : 0; k > 0; --k) {
        if (StartCodeAt(v, k, 0x00)) {
            return k;
        }
    }
    return 0;
}

size_t WithoutTrailingZeros(const std::vector<uint8_t>& v) {
    size_t n = v.size();
    while (n > 0 && v[n - 1] == 0) {
        --n;
    }
    // A start code's own zeros stay: 00 00 01 B7 ends in B7, so only stuffing goes.
    return n;
}

// --- audio ---------------------------------------------------------------------------------

// The length of the MPEG audio frame whose header is at p, or 0 when it is no header.
size_t AudioFrameLength(const uint8_t* p, size_t n) {
    // n is what is left in the stream, so a header is parsed only when all its bytes are there.
    // The frame it announces may still reach past n, which SplitFrames checks.
    MpegAudioHeader h;
    return n >= MPEG_AUDIO_HEADER_SIZE && MpegAudioHeaderParse(p, &h)
               ? static_cast<size_t>(h.nFrameBytes)
               : 0;
}

struct Frames {
    std::vector<std::pair<size_t, size_t>> frames;  // offset, length
    size_t nOther = 0;                              // bytes in no frame
    size_t nFirstOther = std::string::npos;
};

Frames SplitFrames(const std::vector<uint8_t>& v) {
    Frames out;
    size_t k = 0;
    while (k < v.size()) {
        const size_t n = AudioFrameLength(v.data() + k, v.size() - k);
        // A frame counts only when whole; otherwise the walk moves one byte and tries again, which
        // also finds the way back after damage. In 1000 bytes of 576-byte frames the second would
        // end at 1152, so the bytes from 576 on count as other, 424 of them if no shorter frame
        // turns up there.
        if (n > 0 && k + n <= v.size()) {
            out.frames.emplace_back(k, n);
            k += n;
        } else {
            out.nFirstOther = std::min(out.nFirstOther, k);
            ++out.nOther;
            ++k;
        }
    }
    return out;
}

bool SameFrame(const std::vector<uint8_t>& a, std::pair<size_t, size_t> fa,
               const std::vector<uint8_t>& b, std::pair<size_t, size_t> fb) {
    // The lengths are compared first: std::equal takes only the start in b and would otherwise
    // read past b's frame.
    return fa.second == fb.second &&
           std::equal(a.begin() + static_cast<ptrdiff_t>(fa.first),
                      a.begin() + static_cast<ptrdiff_t>(fa.first + fa.second),
                      b.begin() + static_cast<ptrdiff_t>(fb.first));
}

// --- programs ------------------------------------------------------------------------------

ProgramResult Run(const std::vector<std::string>& args, const JudgeOptions& options) {
    RunOptions run;
    run.nSeconds = options.nSeconds;
    return RunProgram(args, run);
}

std::string Failed(const ProgramResult& r) {
    return r.bHung ? "hung" : "exit " + std::to_string(r.nExit) + ": " + Excerpt(r.strErr);
}

// The kind's stream copied out of the file by ffmpeg, pictures before the first key picture too
// (as the source's is); false with *pWhy when that failed.
bool CopyOut(const std::string& file, bool bVideo, const std::string& to,
             const JudgeOptions& options, std::string* pWhy) {
    // -c copy passes the coded bytes on without decoding them, and the raw output formats put no
    // container around them; the byte comparison rests on both.
    const ProgramResult r = Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map", bVideo ? "0:v:0" : "0:a:0",
         "-c", "copy", "-copyinkf", "-f", bVideo ? "mpeg2video" : "mp2", to},
        options);
    if (r.nExit != 0) {
        *pWhy = "ffmpeg could not copy the stream out: " + Failed(r);
        return false;
    }
    return true;
}

std::vector<std::string> JudgeStream(const std::string& output, const ContainerSource& source,
                                     bool bVideo, const JudgeOptions& options,
                                     const std::string& dir) {
    const char* pszKind = bVideo ? "video" : "audio";
    // The video and audio checks can run at the same time in one directory, so the file name
    // carries the kind.
    const std::string copied = dir + "/" + pszKind + (bVideo ? ".m2v" : ".mp2");
    std::string why;
    if (!CopyOut(output, bVideo, copied, options, &why)) {
        return {Prefixed(pszKind, why)};
    }
    const std::vector<uint8_t> src = ReadFileBytes(bVideo ? source.strVideo : source.strAudio);
    const std::vector<uint8_t> out = ReadFileBytes(copied);
    std::vector<std::string> failures =
        bVideo ? CompareVideoStreams(src, out, source.bLastPictureMayLack)
               : CompareAudioStreams(src, out, source.nAudioFramesBeforePicture);
    for (std::string& f : failures) {
        f = Prefixed(pszKind, f);
    }
    return failures;
}

std::vector<std::string> JudgeDecode(const std::string& output, const ContainerSource& source,
                                     const JudgeOptions& options) {
    // The null output has ffmpeg decode the whole file and throw the result away. ffmpeg can log
    // damage and still exit with 0, so its messages are judged as well, against those the source
    // gave.
    const ProgramResult r =
        Run({"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"}, options);
    std::vector<std::string> failures;
    if (r.bHung || r.nExit != 0) {
        failures.push_back(Prefixed("decode", "ffmpeg " + Failed(r)));
    }
    for (const std::string& line : CompareDecodeLogs(source.strDecodeLog, r.strErr)) {
        failures.push_back(Prefixed("decode", line));
    }
    return failures;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t k = text.find(what); k != std::string::npos; k = text.find(what, k + 1)) {
        ++n;
    }
    return n;
}

std::vector<std::string> JudgeMkvmerge(const std::string& output, const ContainerSource& source,
                                       const JudgeOptions& options) {
    const ProgramResult r = Run({"mkvmerge", "-J", output}, options);
    std::vector<std::string> failures;
    auto fail = [&](const std::string& text) { failures.push_back(Prefixed("mkvmerge", text)); };
    // mkvmerge exits with 1 for warnings and 2 for errors, so 1 passes here. After a hang or an
    // error the output may not be whole JSON, and it is not searched.
    if (r.bHung || r.nExit > 1) {
        fail(Failed(r) + " " + Excerpt(r.strOut));
        return failures;
    }
    const std::string& j = r.strOut;
    // The JSON is mkvmerge's own pretty form: one "key": value a line.
    if (j.find("\"recognized\": true") == std::string::npos ||
        j.find("\"supported\": true") == std::string::npos) {
        fail("does not recognise the file: " + Excerpt(j));
    }
    const size_t nErrors = j.find("\"errors\": []");
    if (nErrors == std::string::npos) {
        fail("reports errors: " + Excerpt(j.substr(j.find("\"errors\""))));
    }
    const size_t nVideo = Count(j, "\"type\": \"video\"");
    const size_t nAudio = Count(j, "\"type\": \"audio\"");
    if (nVideo != (source.bVideo ? 1u : 0u) || nAudio != (source.bAudio ? 1u : 0u)) {
        fail("finds " + std::to_string(nVideo) + " video and " + std::to_string(nAudio) +
             " audio tracks, the row has " + (source.bVideo ? "1" : "0") + " and " +
             (source.bAudio ? "1" : "0"));
    }
    return failures;
}

std::vector<std::string> JudgeMpv(const std::string& output, const JudgeOptions& options) {
    // Both outputs are null and untimed, so playing takes as long as decoding and not as long as
    // the recording; --no-config keeps the user's settings out of it.
    const ProgramResult r =
        Run({"mpv", "--no-config", "--vo=null", "--ao=null", "--ao-null-untimed", "--untimed",
             "--really-quiet", "--no-terminal", output},
            options);
    if (r.bHung || r.nExit != 0) {
        return {Prefixed("mpv", "does not play to the end: " + Failed(r))};
    }
    return {};
}

}  // namespace

// Each check rests on the ones before it, so the first failure is the only one returned, and an
// empty list means a match. The output may lack bytes before the clean start, but those it has
// there must be the source's.
std::vector<std::string> CompareVideoStreams(const std::vector<uint8_t>& src,
                                             const std::vector<uint8_t>& out,
                                             bool bLastPictureMayLack) {
    const size_t nSrcStart = CleanStartOf(src);
    if (nSrcStart == std::string::npos) {
        return {"the source has no sequence header before an I-picture"};
    }
    const size_t nSrcEnd = WithoutTrailingZeros(src);
    const size_t nOutEnd = WithoutTrailingZeros(out);
    const size_t nOutStart = CleanStartOf(out);
    if (nOutStart == std::string::npos) {
        return {"no sequence header before an I-picture in " + std::to_string(out.size()) +
                " bytes"};
    }
    // This also keeps the subtraction below from wrapping. With clean starts at 5000 in the source
    // and 1000 in the output, nBase is 4000: the output's byte 0 is held against the source's byte
    // 4000.
    if (nOutStart > nSrcStart) {
        return {"bytes before the first sequence header that the source lacks"};
    }
    // The output laid over the source so that the clean starts meet.
    const size_t nBase = nSrcStart - nOutStart;
    // nSrcEnd lies past nBase, because the start code at nSrcStart ends in a non-zero byte that
    // trimming leaves. With 900 output bytes against 800 left in the source, 800 are compared and
    // the other 100 are reported below.
    const size_t nCommon = std::min(nOutEnd, nSrcEnd - nBase);
    const auto mismatch = std::mismatch(out.begin(), out.begin() + static_cast<ptrdiff_t>(nCommon),
                                        src.begin() + static_cast<ptrdiff_t>(nBase));
    if (mismatch.first != out.begin() + static_cast<ptrdiff_t>(nCommon)) {
        const size_t nAt = static_cast<size_t>(mismatch.first - out.begin());
        return {"differs from the source at the output's byte " + std::to_string(nAt) +
                " (the source's " + std::to_string(nBase + nAt) + ", its clean start at " +
                std::to_string(nSrcStart) + ")"};
    }
    if (nOutEnd > nCommon) {
        return {std::to_string(nOutEnd - nCommon) + " bytes after the source's end"};
    }
    // The output's end as an offset in the source. In a source of 10000 bytes whose last picture
    // starts at 9000, an end at 9500 passes when bLastPictureMayLack is set and is otherwise
    // reported as 500 bytes short.
    const size_t nEnd = nBase + nOutEnd;
    const size_t nNeeded = bLastPictureMayLack ? LastPictureOf(src) : nSrcEnd;
    if (nEnd < nNeeded) {
        return {"ends " + std::to_string(nSrcEnd - nEnd) + " bytes before the source's end (at " +
                std::to_string(nEnd) + " of " + std::to_string(nSrcEnd) + ")"};
    }
    return {};
}

// The streams are laid against each other by whole frames. Failures add up as long as the
// comparison can go on; it stops early only where there is no common frame to start from.
std::vector<std::string> CompareAudioStreams(const std::vector<uint8_t>& src,
                                             const std::vector<uint8_t>& out, int nMayLackAtStart) {
    const Frames s = SplitFrames(src);
    const Frames o = SplitFrames(out);
    std::vector<std::string> failures;
    // Only the output's stray bytes are a failure. Those of the source are passed over, so the
    // frames on either side of damage there count as neighbours.
    if (o.nOther > 0) {
        failures.push_back(std::to_string(o.nOther) + " bytes in no frame, the first at " +
                           std::to_string(o.nFirstOther));
    }
    if (s.frames.empty()) {
        failures.push_back("the source has no audio frames");
        return failures;
    }
    if (o.frames.empty()) {
        failures.push_back("no audio frames of " + std::to_string(s.frames.size()));
        return failures;
    }
    // The first source frame the output's first equals.
    size_t k = 0;
    while (k < s.frames.size() && !SameFrame(src, s.frames[k], out, o.frames[0])) {
        ++k;
    }
    if (k == s.frames.size()) {
        failures.push_back("its first frame is none of the source's");
        return failures;
    }
    // nMayLackAtStart must not be negative, since the cast would turn it into a huge limit. With 2
    // allowed, an output that starts at source frame 3 is reported, and the rest is compared all
    // the same.
    if (k > static_cast<size_t>(nMayLackAtStart)) {
        failures.push_back("lacks the source's first " + std::to_string(k) + " frames, at most " +
                           std::to_string(nMayLackAtStart) + " come before the first picture");
    }
    size_t i = 0;
    while (i < o.frames.size() && k + i < s.frames.size() &&
           SameFrame(src, s.frames[k + i], out, o.frames[i])) {
        ++i;
    }
    // Where the walk stopped tells the case: inside both streams a frame differs, otherwise one of
    // them may have frames left. With 100 source frames, k = 2 and 95 equal output frames, the
    // output ends 100 - 2 - 95 = 3 frames early.
    if (i < o.frames.size() && k + i < s.frames.size()) {
        failures.push_back("frame " + std::to_string(i) + " differs from the source's frame " +
                           std::to_string(k + i));
    } else if (i < o.frames.size()) {
        failures.push_back(std::to_string(o.frames.size() - i) + " frames after the source's end");
    } else if (k + i < s.frames.size()) {
        failures.push_back("ends " + std::to_string(s.frames.size() - k - i) +
                           " frames before the source's end");
    }
    return failures;
}

std::vector<std::string> CompareDecodeLogs(const std::string& source, const std::string& output) {
    // Messages carry an address, as in [mpeg2video @ 0x55d0], that differs from run to run and
    // would make the same message look new.
    static const std::regex ADDRESS("0x[0-9a-fA-F]+");
    // ffmpeg picks its MPEG audio decoder by container (mp2 in a program stream, mp3float in a
    // transport stream): the same fault reads the same under either.
    static const std::regex AUDIO_DECODER(R"(\[(mp2|mp2float|mp3|mp3float) @)");
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // ffmpeg folds repeats into a count, which differs with what came between.
            if (!line.empty() && line.find("Last message repeated") == std::string::npos) {
                out.push_back(std::regex_replace(std::regex_replace(line, ADDRESS, "0x?"),
                                                 AUDIO_DECODER, "[mpeg audio @"));
            }
        }
        return out;
    };
    const std::vector<std::string> known = lines(source);
    const std::set<std::string> knownSet(known.begin(), known.end());
    std::vector<std::string> fresh;
    size_t nMore = 0;
    // A line is reported only when the source's log has none like it after the masking. Order,
    // repeats and source lines that the output lacks make no difference to the verdict.
    for (const std::string& line : lines(output)) {
        if (knownSet.count(line) != 0 ||
            std::find(fresh.begin(), fresh.end(), line) != fresh.end()) {
            continue;
        }
        if (fresh.size() < MAX_LINES) {
            fresh.push_back(line);
        } else {
            ++nMore;
        }
    }
    if (nMore > 0) {
        fresh.push_back(std::to_string(nMore) + " more lines");
    }
    return fresh;
}

namespace {

// The strict reading of a .mpg or .ts and CheckMuxClock over it, plus the stream counts.
std::vector<std::string> JudgeMuxClock(const std::string& output, const std::string& format,
                                       const ContainerSource& source) {
    const std::vector<uint8_t> bytes = ReadFileBytes(output);
    const MuxReading reading = format == "ts" ? ReadTransportStreamMux(bytes.data(), bytes.size())
                                              : ReadProgramStreamMux(bytes.data(), bytes.size());
    std::vector<std::string> failures;
    for (const std::string& e : reading.errors) {
        failures.push_back(Prefixed("mux", e));
    }
    for (const std::string& e : CheckMuxClock(reading)) {
        failures.push_back(Prefixed("mux", e));
    }
    if (reading.nVideoStreams != (source.bVideo ? 1 : 0) ||
        reading.nAudioStreams != (source.bAudio ? 1 : 0)) {
        failures.push_back(Prefixed("mux", std::to_string(reading.nVideoStreams) + " video and " +
                                               std::to_string(reading.nAudioStreams) +
                                               " audio streams"));
    }
    return failures;
}

}  // namespace

std::vector<std::string> JudgeContainerOutput(const std::string& output, const std::string& format,
                                              const ContainerSource& source,
                                              const JudgeOptions& options) {
    if (!source.strError.empty()) {
        return {"source: " + source.strError};
    }
    std::error_code ec;
    const uintmax_t nOutputBytes = std::filesystem::file_size(output, ec);
    // This overload of file_size reports a missing file in ec instead of throwing, and the size it
    // then returns is not 0, so ec has to be looked at too.
    if (ec || nOutputBytes == 0) {
        return {"output: " + output + " is missing or empty"};
    }
    // Declared before parts so that it is destroyed after it: a future from std::async waits for
    // its thread when destroyed, and the stream checks work in this directory.
    TempDir dir("yvl-judge");
    const unsigned u = options.uChecks;
    std::vector<std::future<std::vector<std::string>>> parts;
    auto start = [&](bool bWanted, std::function<std::vector<std::string>()> fn) {
        if (bWanted) {
            parts.push_back(std::async(std::launch::async, std::move(fn)));
        }
    };
    // The two stream lambdas copy this because it is declared after parts: if something threw,
    // path would be gone while their threads still ran. What the lambdas hold by reference are
    // this function's parameters, which outlive parts.
    const std::string path = dir.Path();
    start((u & JUDGE_STREAMS) && source.bVideo,
          [&, path] { return JudgeStream(output, source, true, options, path); });
    start((u & JUDGE_STREAMS) && source.bAudio,
          [&, path] { return JudgeStream(output, source, false, options, path); });
    start(u & JUDGE_DECODE, [&] { return JudgeDecode(output, source, options); });
    start(u & JUDGE_MKVMERGE, [&] { return JudgeMkvmerge(output, source, options); });
    start(u & JUDGE_MPV, [&] { return JudgeMpv(output, options); });
    start((u & JUDGE_CLOCK) && (format == "mpg" || format == "ts"),
          [&] { return JudgeMuxClock(output, format, source); });
    std::vector<std::string> failures;
    // Collected in the order of starting, not of finishing, so the checks' failures keep their
    // order from run to run; get() also rethrows what a check threw.
    for (auto& part : parts) {
        for (std::string& f : part.get()) {
            failures.push_back(std::move(f));
        }
    }
    return failures;
}
