// The recording summary as --info shows it: readable lines for a person, or one JSON object a
// line for scripts.
#include "cli/summary_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "cli/json_text.h"
#include "cli/shown_text.h"

namespace {

// The attribute makes the compiler check each call's arguments against its format string
// (parameter 2, arguments from 3 on). It stands on a declaration of its own because GCC does not
// accept it there on a definition.
void Append(std::string* pOut, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

void Append(std::string* pOut, const char* pszFormat, ...) {
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a result of 512 or more means
    // that sz holds only its first 511 bytes, and those are appended. A negative result appends
    // nothing. Text without a length limit, such as a name or an error, is therefore joined with +
    // and not sent through here.
    if (n > 0) {
        pOut->append(sz,
                     static_cast<size_t>(n) < sizeof sz ? static_cast<size_t>(n) : sizeof sz - 1);
    }
}

// Ticks as decimal seconds with nDigits (3 or 6) decimals, without the C library's locale.
std::string Seconds(int64_t llTicks, int nDigits) {
    const int64_t llScale = nDigits == 3 ? 1000 : 1000000;
    const bool bNegative = llTicks < 0;
    const int64_t llAbs = bNegative ? -llTicks : llTicks;
    // Rounds the magnitude half up and puts the sign in front separately, since a whole part of 0
    // could not carry it. At 90000 ticks a second, -45000 ticks with 3 digits give 500 units and
    // "-0.500". Working in integers keeps the decimal point a point, which the JSON numbers need.
    const int64_t llUnits = (llAbs * llScale + PTS_CLOCK / 2) / PTS_CLOCK;
    char sz[48];
    std::snprintf(sz, sizeof sz, "%s%" PRId64 ".%0*" PRId64, bNegative ? "-" : "",
                  llUnits / llScale, nDigits, llUnits % llScale);
    return sz;
}

// A 33-bit PTS as H:MM:SS.mmm.
std::string Clock(int64_t llPts) {
    // Rounds to milliseconds before splitting, so that a carry reaches the seconds and minutes: at
    // 90000 ticks a second, 59.9996 s becomes 60000 ms and shows as 0:01:00.000. The value must
    // not be negative, or the remainders would each print a sign.
    const int64_t llMs = (llPts * 1000 + PTS_CLOCK / 2) / PTS_CLOCK;
    char sz[48];
    std::snprintf(sz, sizeof sz, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                  llMs / 3600000, llMs / 60000 % 60, llMs / 1000 % 60, llMs % 1000);
    return sz;
}

// Rounds to thousandths and drops the decimals of a whole rate: 25/1 gives "25", 30000/1001 gives
// "29.970". The denominator must not be 0; both callers ask only once bFound is set.
std::string FrameRate(const VideoFormat& f) {
    const int64_t llMilli =
        (int64_t{f.nFrameRateNum} * 1000 + f.nFrameRateDen / 2) / f.nFrameRateDen;
    char sz[32];
    if (llMilli % 1000 == 0) {
        std::snprintf(sz, sizeof sz, "%" PRId64, llMilli / 1000);
    } else {
        std::snprintf(sz, sizeof sz, "%" PRId64 ".%03" PRId64, llMilli / 1000, llMilli % 1000);
    }
    return sz;
}

const char* VideoCodec(const VideoFormat& f) {
    return f.bMpeg2 ? "mpeg2video" : "mpeg1video";
}

const char* AudioCodec(const AudioFormat& f) {
    static const char* const NAMES[3] = {"mp1", "mp2", "mp3"};
    // nLayer must be 1 to 3, as it indexes the table directly.
    return NAMES[f.nLayer - 1];
}

// nVersion holds ten times the version number, and whatever is neither 10 nor 20 is shown as
// MPEG-2.5.
const char* AudioVersion(const AudioFormat& f) {
    return f.nVersion == 10 ? "MPEG-1" : f.nVersion == 20 ? "MPEG-2" : "MPEG-2.5";
}

}  // namespace

std::string FormatSummaryText(const RecordingSummary* pSummary, const std::string& strName) {
    const RecordingSummary& r = *pSummary;
    std::string out = TerminalName(strName) + ": " + CountText(r.llSize, "byte", "bytes") + ", " +
                      CountText(r.llVideoBlocks, "video block", "video blocks") + " and " +
                      CountText(r.llAudioBlocks, "audio block", "audio blocks");
    if (r.llTrailingBytes > 0) {
        out += ", " + CountText(r.llTrailingBytes, "byte", "bytes") + " after the last whole block";
    }
    out += "\n";
    const SummaryTimes times = RecordingSummaryTimes(pSummary);
    if (times.bValid) {
        // Clock needs a value from 0 to PTS_WRAP - 1, but the start may lie outside it. The first
        // % can leave a negative remainder, adding PTS_WRAP lifts it, and the second % brings back
        // one that was not negative. A start of -1 thus shows as PTS_WRAP - 1. The JSON form gives
        // the start with its sign instead.
        Append(&out, "  duration %s s from PTS %s\n", Seconds(times.llDuration, 3).c_str(),
               Clock(((times.llStart % PTS_WRAP) + PTS_WRAP) % PTS_WRAP).c_str());
    } else {
        out += "  no timestamps\n";
    }
    if (r.nStreams == 0) {
        out += "  no video or audio packets\n";
    }
    for (int n = 0; n < r.nStreams; ++n) {
        const SummaryStream& s = *RecordingSummaryStream(pSummary, n);
        Append(&out, "  stream 0x%02x: ", s.byStreamId);
        // The format fields are read only when the header of the stream's own kind was found;
        // FrameRate and the codec names rely on that. A stream without one still gets its line,
        // with its packets and PTS.
        if (SummaryStreamIsVideo(&s) && s.video.bFound) {
            const VideoFormat& f = s.video;
            Append(&out, "%s video, %dx%d, %s fps", f.bMpeg2 ? "MPEG-2" : "MPEG-1", f.nWidth,
                   f.nHeight, FrameRate(f).c_str());
            if (f.llBitRate > 0) {
                Append(&out, ", %" PRId64 " kbit/s", f.llBitRate / 1000);
            }
        } else if (!SummaryStreamIsVideo(&s) && s.audio.bFound) {
            const AudioFormat& f = s.audio;
            Append(&out, "%s audio layer %s, %d Hz, ", AudioVersion(f),
                   f.nLayer == 1   ? "I"
                   : f.nLayer == 2 ? "II"
                                   : "III",
                   f.nSampleRate);
            // In MPEG audio a free-format header states no bit rate, so 0 is put into words here;
            // the JSON form passes the 0 on.
            if (f.nBitRate > 0) {
                Append(&out, "%d kbit/s, ", f.nBitRate / 1000);
            } else {
                out += "free format, ";
            }
            out += f.nChannels == 1 ? "mono" : "stereo";
        } else {
            Append(&out, "%s, no header found", SummaryStreamIsVideo(&s) ? "video" : "audio");
        }
        out += "; " + CountText(s.llPackets, "packet", "packets");
        if (s.bHasPts) {
            // The two clock values are the raw PTS, so after a wrap the last can be smaller than
            // the first. The length comes from SummaryStreamDuration and not from their
            // difference.
            Append(&out, "; PTS %s to %s, %s s", Clock(s.llFirstPts).c_str(),
                   Clock(s.llLastPts).c_str(), Seconds(SummaryStreamDuration(&s), 3).c_str());
        } else {
            out += "; no PTS";
        }
        out += "\n";
        if (s.llShort > 0) {
            out += "    " + CountText(s.llShort, "packet", "packets") + " shorter than declared\n";
        }
    }
    // Index 0 counts audio and index 1 video, the reverse of the order in which they are printed.
    if (r.llBadHeaders[0] + r.llBadHeaders[1] > 0) {
        Append(&out,
               "  start codes without a valid PES header (inside a payload, or damage): %" PRId64
               " video, %" PRId64 " audio\n",
               r.llBadHeaders[1], r.llBadHeaders[0]);
    }
    if (times.bAudioVideoOffset) {
        const int64_t llOffset = times.llAudioVideoOffset;
        if (llOffset == 0) {
            out += "  audio and video start together\n";
        } else {
            // The word carries the sign, so Seconds gets the magnitude: at 90000 ticks a second,
            // an offset of -9000 reads "audio starts 0.100 s before the video".
            Append(&out, "  audio starts %s s %s the video\n",
                   Seconds(llOffset < 0 ? -llOffset : llOffset, 3).c_str(),
                   llOffset < 0 ? "before" : "after");
        }
    }
    int64_t llJumps = 0;
    int64_t llWraps = 0;
    // Adds up the whole array, while the JSON form adds up only the streams it lists. The totals
    // agree as long as the other entries hold zero counts.
    for (const SummaryStream& s : r.aStreams) {
        llJumps += s.llJumps;
        llWraps += s.llWraps;
    }
    out += "  timestamps: " + CountText(llJumps, "jump", "jumps") + " over 1 s, " +
           CountText(llWraps, "wrap", "wraps") + "\n";
    for (int n = 0; n < r.nEvents; ++n) {
        const TimestampEvent& e = r.aEvents[n];
        Append(&out, "    %s in 0x%02x at byte %" PRId64 ": PTS %s to %s\n",
               e.nKind == TS_EVENT_JUMP ? "jump" : "wrap", e.byStreamId, e.llPosition,
               Clock(e.llFromPts).c_str(), Clock(e.llToPts).c_str());
    }
    // The list above holds only the events that were kept, so the totals can exceed its lines.
    if (r.llEventsLeftOut > 0) {
        Append(&out, "    and %" PRId64 " more\n", r.llEventsLeftOut);
    }
    Append(&out, "  packets cut at the carry limit: %" PRId64 " video, %" PRId64 " audio\n",
           r.llVideoCut, r.llAudioCut);
    return out;
}

std::string FormatSummaryJson(const RecordingSummary* pSummary, const std::string& strName,
                              const char* pszError) {
    const RecordingSummary& r = *pSummary;
    // Each later piece brings its own leading comma, so the name fields must come first and end
    // without one. Values that are not known are written as null, which keeps the top-level keys
    // the same for every summary.
    std::string out = "{" + JsonNameFields("file", strName);
    Append(&out,
           ",\"size\":%" PRId64 ",\"blocks\":{\"video\":%" PRId64 ",\"audio\":%" PRId64
           "},\"trailing_bytes\":%" PRId64 ",\"packets\":%" PRId64,
           r.llSize, r.llVideoBlocks, r.llAudioBlocks, r.llTrailingBytes, r.llPackets);
    const SummaryTimes times = RecordingSummaryTimes(pSummary);
    if (times.bValid) {
        // Six decimals, because at 90000 ticks a second one tick is about 11 microseconds and
        // three would merge neighbouring ticks.
        Append(&out, ",\"start\":%s,\"duration\":%s", Seconds(times.llStart, 6).c_str(),
               Seconds(times.llDuration, 6).c_str());
    } else {
        out += ",\"start\":null,\"duration\":null";
    }
    if (times.bAudioVideoOffset) {
        Append(&out, ",\"audio_video_offset\":%s", Seconds(times.llAudioVideoOffset, 6).c_str());
    } else {
        out += ",\"audio_video_offset\":null";
    }
    out += ",\"streams\":[";
    int64_t llJumps = 0;
    int64_t llWraps = 0;
    for (int n = 0; n < r.nStreams; ++n) {
        const SummaryStream& s = *RecordingSummaryStream(pSummary, n);
        llJumps += s.llJumps;
        llWraps += s.llWraps;
        Append(&out, "%s{\"id\":\"0x%02x\",\"kind\":\"%s\"", n == 0 ? "" : ",", s.byStreamId,
               SummaryStreamIsVideo(&s) ? "video" : "audio");
        if (SummaryStreamIsVideo(&s) && s.video.bFound) {
            const VideoFormat& f = s.video;
            // "frame_rate" keeps the exact fraction as a string, while "fps" is the rounded
            // number: "30000/1001" and 29.970.
            Append(&out,
                   ",\"codec\":\"%s\",\"width\":%d,\"height\":%d,\"frame_rate\":\"%d/%d\","
                   "\"fps\":%s,\"bit_rate\":%" PRId64,
                   VideoCodec(f), f.nWidth, f.nHeight, f.nFrameRateNum, f.nFrameRateDen,
                   FrameRate(f).c_str(), f.llBitRate);
        } else if (!SummaryStreamIsVideo(&s) && s.audio.bFound) {
            const AudioFormat& f = s.audio;
            Append(&out,
                   ",\"codec\":\"%s\",\"version\":\"%s\",\"layer\":%d,\"sample_rate\":%d,"
                   "\"bit_rate\":%d,\"channels\":%d",
                   AudioCodec(f), AudioVersion(f), f.nLayer, f.nSampleRate, f.nBitRate,
                   f.nChannels);
        } else {
            // Only "codec" is written as null here; the size, rate and channel keys are absent, so
            // a script should test "codec" first.
            out += ",\"codec\":null";
        }
        Append(&out,
               ",\"packets\":%" PRId64 ",\"short_packets\":%" PRId64 ",\"without_pts\":%" PRId64
               ",\"payload_bytes\":%" PRId64,
               s.llPackets, s.llShort, s.llNoPts, s.llPayloadBytes);
        if (s.bHasPts) {
            // "first_pts" and "last_pts" are raw ticks; "start" is in seconds and comes from
            // llStartPts, a separate field.
            Append(&out,
                   ",\"first_pts\":%" PRId64 ",\"last_pts\":%" PRId64
                   ",\"start\":%s,\"duration\":%s",
                   s.llFirstPts, s.llLastPts, Seconds(s.llStartPts, 6).c_str(),
                   Seconds(SummaryStreamDuration(&s), 6).c_str());
        } else {
            out += ",\"first_pts\":null,\"last_pts\":null,\"start\":null,\"duration\":null";
        }
        Append(&out, ",\"jumps\":%" PRId64 ",\"wraps\":%" PRId64 "}", s.llJumps, s.llWraps);
    }
    Append(&out, "],\"jumps\":%" PRId64 ",\"wraps\":%" PRId64 ",\"timestamp_events\":[", llJumps,
           llWraps);
    for (int n = 0; n < r.nEvents; ++n) {
        const TimestampEvent& e = r.aEvents[n];
        Append(&out,
               "%s{\"kind\":\"%s\",\"stream\":\"0x%02x\",\"position\":%" PRId64
               ",\"from_pts\":%" PRId64 ",\"to_pts\":%" PRId64 "}",
               n == 0 ? "" : ",", e.nKind == TS_EVENT_JUMP ? "jump" : "wrap", e.byStreamId,
               e.llPosition, e.llFromPts, e.llToPts);
    }
    Append(&out,
           "],\"timestamp_events_left_out\":%" PRId64 ",\"packets_cut\":{\"video\":%" PRId64
           ",\"audio\":%" PRId64 "},\"bad_headers\":{\"video\":%" PRId64 ",\"audio\":%" PRId64 "}",
           r.llEventsLeftOut, r.llVideoCut, r.llAudioCut, r.llBadHeaders[1], r.llBadHeaders[0]);
    // An error does not suppress the figures: they stand beside it in the same object. JsonString
    // supplies the quotes, so the bare word null stays distinct from a text.
    return out + ",\"error\":" + (pszError != nullptr ? JsonString(pszError) : "null") + "}\n";
}

std::string FormatSummaryFailureJson(const std::string& strName, const std::string& strError) {
    return "{" + JsonNameFields("file", strName) + ",\"error\":" + JsonString(strError) + "}\n";
}
