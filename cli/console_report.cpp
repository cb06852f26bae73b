// The summary, --stats and --json texts of a conversion.
#include "cli/console_report.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "cli/console_messages.h"
#include "cli/edit_ranges.h"
#include "cli/json_text.h"
#include "cli/output_file.h"
#include "cli/shown_text.h"

namespace {

// The buffer holds the longest result: the fixed text is 84 characters and a 64-bit number takes
// at most 20 with its sign, so five of them make 184 and the terminator 185 of the 256. A further
// counter needs this sum done again, as snprintf would cut the object short without a word.
std::string JsonStats(const PacketStats& stats) {
    char sz[256];
    std::snprintf(
        sz, sizeof sz,
        "{\"blocks_fed\":%lld,\"packets_written\":%lld,\"packets_cut\":%lld,"
        "\"bytes_written\":%lld,\"bytes_left_out\":%lld}",
        static_cast<long long>(stats.llBlocksFed), static_cast<long long>(stats.llPacketsWritten),
        static_cast<long long>(stats.llPacketsCut), static_cast<long long>(stats.llBytesWritten),
        static_cast<long long>(stats.llBytesLeftOut));
    return sz;
}

// The figures of a container output, as --stats and --json show them.
std::vector<std::pair<const char*, int64_t>> ContainerFields(const ContainerStats& s) {
    // The order here is the order of the keys in the object. The two rates are held in bytes per
    // second and leave as bits per second, so 1000000 becomes 8000000, the unit that
    // FormatContainerStats shows too.
    return {
        {"pes_packets", s.recovery.llPacketsOut},
        {"pes_split", s.recovery.llSplit},
        {"pes_joined", s.recovery.llJoined},
        {"invalid_bytes", s.recovery.invalid.llBytes},
        {"junk_bytes", s.recovery.junk.llBytes},
        {"incomplete_bytes", s.recovery.incomplete.llBytes},
        {"pictures", s.mux.allUnitsOut[STREAM_VIDEO]},
        {"audio_frames", s.mux.allUnitsOut[STREAM_AUDIO]},
        {"video_bytes_skipped", s.streams.llVideoBytesSkipped},
        {"audio_bytes_skipped", s.streams.llAudioBytesSkipped},
        {"audio_frames_before_start", s.mux.llAudioBeforeStart},
        {"times_derived", s.streams.llDerivedTimes},
        {"restarts", s.streams.llRestarts},
        {"wraps", s.streams.llWraps},
        {"mux_rate", s.mux.llRate * 8},
        {"peak_rate", s.mux.llPeakRate * 8},
    };
}

// The text built so far tells the first field from the rest: while it is empty the field opens the
// object with a brace, afterwards a comma parts it from the one before. The field names go in
// unescaped, which holds as long as they are plain literals.
std::string JsonContainerStats(const ContainerStats& stats) {
    std::string strJson;
    for (const auto& field : ContainerFields(stats)) {
        strJson += std::string(strJson.empty() ? "{" : ",") + "\"" + field.first +
                   "\":" + std::to_string(field.second);
    }
    return strJson + "}";
}

std::string FormatPacketStats(const char* pszKind, const PacketStats& stats) {
    return std::string("  ") + pszKind + ": " + CountText(stats.llBlocksFed, "block", "blocks") +
           " fed, " + CountText(stats.llPacketsWritten, "packet", "packets") + " written, " +
           CountText(stats.llPacketsCut, "packet", "packets") + " cut, " +
           CountText(stats.llBytesWritten, "byte", "bytes") + " written, " +
           CountText(stats.llBytesLeftOut, "byte", "bytes") + " left out\n";
}

// Gives two lines, what was written and then what was left out. It reads the counters itself
// instead of going through ContainerFields, so a counter added there appears in the text only when
// it is added here as well. The last figure counts frames, the others of the second line bytes.
std::string FormatContainerStats(const ContainerStats& s) {
    return "  container: " + CountText(s.recovery.llPacketsOut, "PES packet", "PES packets") +
           " (" + std::to_string(s.recovery.llSplit) + " found after another's end, " +
           std::to_string(s.recovery.llJoined) + " joined across a false start code), " +
           CountText(s.mux.allUnitsOut[STREAM_VIDEO], "picture", "pictures") + " and " +
           CountText(s.mux.allUnitsOut[STREAM_AUDIO], "audio frame", "audio frames") +
           " written, mux rate " + std::to_string(s.mux.llRate * 8) + " bit/s (peak " +
           std::to_string(s.mux.llPeakRate * 8) + " bit/s)\n" + "  left out: no valid PES header " +
           CountText(s.recovery.invalid.llBytes, "byte", "bytes") +
           ", after a packet's declared end " +
           CountText(s.recovery.junk.llBytes, "byte", "bytes") + ", incomplete " +
           CountText(s.recovery.incomplete.llBytes, "byte", "bytes") +
           ", video before the first sequence header " +
           CountText(s.streams.llVideoBytesSkipped, "byte", "bytes") +
           ", audio in no whole frame " +
           CountText(s.streams.llAudioBytesSkipped, "byte", "bytes") +
           ", audio before the first picture " +
           CountText(s.mux.llAudioBeforeStart, "frame", "frames") + "\n";
}

// Empty when no ranges were asked for and the output was not split, which is why a default
// FileReport adds nothing to the --stats lines.
std::string FormatEditLines(const FileReport& report) {
    std::string strLines;
    if (report.bEdited) {
        strLines += "  kept:";
        // Ranges were asked for but none was left: the line says so instead of ending after its
        // colon.
        if (report.kept.empty()) {
            strLines += " nothing";
        }
        for (size_t i = 0; i < report.kept.size(); ++i) {
            // The input's number shows only for a join, counted from 1: nInput 0 reads "input 1".
            // Times are 90 kHz ticks, so a range from 900000 to 1350000 lasts 450000, five
            // seconds.
            const ReportedRange& r = report.kept[i];
            strLines +=
                std::string(i > 0 ? "," : "") + " " +
                (report.joined.empty() ? "" : "input " + std::to_string(r.nInput + 1) + " ") +
                FormatEditTime(r.llStart) + "-" + FormatEditTime(r.llEnd) + " (" +
                FormatEditTime(r.llEnd - r.llStart) + ")";
        }
        strLines += "\n";
    }
    for (const ReportedPart& part : report.parts) {
        strLines += "  part " + TerminalName(part.strOutput) + ": " +
                    FormatEditTime(part.llDuration) + ", " +
                    CountText(part.llBytes, "byte", "bytes") + "\n";
    }
    return strLines;
}

// Each name is made safe on its own before the plus signs go between them. Without a join the
// label is just the input's name.
std::string InputLabel(const std::string& strInput, const FileReport& report) {
    std::string strLabel = TerminalName(strInput);
    for (const std::string& strJoined : report.joined) {
        strLabel += " + " + TerminalName(strJoined);
    }
    return strLabel;
}

}  // namespace

// The line end is added after the text has been made safe, so it stays a real line end whatever
// the text holds.
std::string FormatInputMessage(const std::string& strInput, const std::string& strText) {
    return "yvlconv: " + TerminalName(strInput) + ": " + TerminalText(strText) + "\n";
}

std::string FormatSummaryLine(const std::string& strInput, const FileReport& report) {
    // A split that came to a single part takes the ordinary form below, with the report's own
    // output name. The byte count is the report's total, not a sum made over the parts.
    if (report.parts.size() > 1) {
        return InputLabel(strInput, report) + " -> " +
               TerminalName(report.parts.front().strOutput) + " ... " +
               TerminalName(report.parts.back().strOutput) + " (" +
               std::to_string(report.parts.size()) + " parts, " +
               CountText(report.llOutputBytes, "byte", "bytes") + ")\n";
    }
    const std::string strOutput =
        report.strOutput == STDIO_PATH ? std::string(STDOUT_NAME) : TerminalName(report.strOutput);
    return InputLabel(strInput, report) + " -> " + strOutput + " (" +
           CountText(report.llOutputBytes, "byte", "bytes") + ")\n";
}

// Does not look at bRan, unlike FormatReportJson: whether the counters mean anything is for the
// caller to know.
std::string FormatStatsLines(const RunCounters& counters, const FileReport& report) {
    std::string strLines = FormatPacketStats("video", counters.statsVideo) +
                           FormatPacketStats("audio", counters.statsAudio);
    if (counters.bWroteContainer) {
        strLines += FormatContainerStats(counters.statsContainer);
    }
    return strLines + FormatEditLines(report);
}

// Keys with a single value are always present, null where unknown or not applicable; "joined",
// "kept" and "parts" appear only when they apply. A reader can thus tell "not asked for" from
// "nothing found".
std::string FormatReportJson(const std::string& strInput, const FileReport& report,
                             const RunCounters& counters, const char* pszFormat) {
    const bool bRan = counters.bRan;
    // JsonNameFields may give two fields, the name and its hex form, but no comma around them, so
    // the commas are placed here.
    std::string strJson = "{" + JsonNameFields("input", strInput) + "," +
                          JsonNameFields("output", report.strOutput) +
                          ",\"result\":" + JsonString(report.pszResult);
    // An empty input gives 0, and only a negative size, not yet known, gives null.
    strJson += ",\"input_bytes\":" +
               (report.llInputBytes >= 0 ? std::to_string(report.llInputBytes) : "null");
    strJson += ",\"output_bytes\":" + std::to_string(report.llOutputBytes);
    // Null instead of zeros for a run that never began, so that it is not taken for one that found
    // nothing.
    strJson += ",\"video\":" + (bRan ? JsonStats(counters.statsVideo) : std::string("null"));
    strJson += ",\"audio\":" + (bRan ? JsonStats(counters.statsAudio) : std::string("null"));
    strJson += ",\"format\":" + JsonString(pszFormat);
    strJson += ",\"container\":" + (bRan && counters.bWroteContainer
                                        ? JsonContainerStats(counters.statsContainer)
                                        : std::string("null"));
    if (!report.joined.empty()) {
        strJson += ",\"joined\":[";
        for (size_t i = 0; i < report.joined.size(); ++i) {
            strJson += (i > 0 ? "," : "") + JsonString(report.joined[i]);
        }
        strJson += "]";
    }
    // An edit that kept nothing gives an empty array, while a conversion without ranges has no
    // "kept" at all.
    if (report.bEdited) {
        strJson += ",\"kept\":[";
        for (size_t i = 0; i < report.kept.size(); ++i) {
            const ReportedRange& r = report.kept[i];
            // Here the input counts from 0, one less than in the --stats text: 0 is the file under
            // "input", 1 the first entry of "joined".
            strJson +=
                std::string(i > 0 ? "," : "") + "{" +
                (report.joined.empty() ? "" : "\"input\":" + std::to_string(r.nInput) + ",") +
                "\"start\":" + EditTimeJson(r.llStart) + ",\"end\":" + EditTimeJson(r.llEnd) +
                ",\"duration\":" + EditTimeJson(r.llEnd - r.llStart) + "}";
        }
        strJson += "]";
    }
    // A single part is listed too, though the summary line does not treat it as a split.
    if (!report.parts.empty()) {
        strJson += ",\"parts\":[";
        for (size_t i = 0; i < report.parts.size(); ++i) {
            const ReportedPart& part = report.parts[i];
            strJson += std::string(i > 0 ? "," : "") + "{" +
                       JsonNameFields("output", part.strOutput) +
                       ",\"duration\":" + EditTimeJson(part.llDuration) +
                       ",\"bytes\":" + std::to_string(part.llBytes) + "}";
        }
        strJson += "]";
    }
    strJson += ",\"messages\":[";
    for (size_t i = 0; i < report.messages.size(); ++i) {
        strJson += (i > 0 ? "," : "") + JsonString(report.messages[i]);
    }
    // Closes the messages, an empty array if there were none, then the object; the line end keeps
    // one object to a line.
    return strJson + "]}\n";
}
