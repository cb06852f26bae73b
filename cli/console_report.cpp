// The summary, --stats and --json texts of a conversion.
#include "cli/console_report.h"

#include <cstdio>
#include <utility>

#include "cli/console_messages.h"
#include "cli/json_text.h"
#include "cli/output_file.h"
#include "cli/shown_text.h"

namespace {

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

std::string JsonProgramStreamStats(const ProgramStreamStats& stats) {
    const std::pair<const char*, int64_t> fields[] = {
        {"packets_in", stats.llPacketsIn},
        {"bytes_in", stats.llBytesIn},
        {"packets_written", stats.llPacketsWritten},
        {"bytes_kept", stats.llBytesKept},
        {"pes_written", stats.llPesWritten},
        {"packets_split", stats.llPacketsSplit},
        {"packets_joined", stats.llPacketsJoined},
        {"headers_rewritten", stats.llHeadersRewritten},
        {"packs", stats.llPacks},
        {"bytes_written", stats.llBytesWritten},
        {"junk_packets", stats.junk.llPackets},
        {"junk_bytes", stats.junk.llBytes},
        {"invalid_packets", stats.invalid.llPackets},
        {"invalid_bytes", stats.invalid.llBytes},
        {"before_start_packets", stats.beforeStart.llPackets},
        {"before_start_bytes", stats.beforeStart.llBytes},
        {"incomplete_packets", stats.incomplete.llPackets},
        {"incomplete_bytes", stats.incomplete.llBytes},
    };
    std::string strJson;
    for (const auto& field : fields) {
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

std::string FormatProgramStreamStats(const ProgramStreamStats& s) {
    const std::string strWritten =
        "  program stream: " + std::to_string(s.llPacketsWritten) + " of " +
        CountText(s.llPacketsIn, "packet", "packets") + " written as " +
        CountText(s.llPesWritten, "PES packet", "PES packets") + " in " +
        CountText(s.llPacks, "pack", "packs") + ", " + std::to_string(s.llPacketsSplit) +
        " split, " + std::to_string(s.llPacketsJoined) + " joined, " +
        std::to_string(s.llHeadersRewritten) + " with a new header, " +
        CountText(s.llBytesWritten, "byte", "bytes") + "\n";
    const std::pair<const char*, PsLeftOut> leftOut[] = {
        {"before the clean start", s.beforeStart},
        {"no valid PES header", s.invalid},
        {"junk after the declared end", s.junk},
        {"incomplete", s.incomplete},
    };
    std::string strLines = strWritten + "  left out:";
    for (size_t n = 0; n < sizeof leftOut / sizeof leftOut[0]; ++n) {
        strLines += std::string(n == 0 ? " " : ", ") + leftOut[n].first + " " +
                    CountText(leftOut[n].second.llPackets, "packet", "packets") + " (" +
                    CountText(leftOut[n].second.llBytes, "byte", "bytes") + ")";
    }
    return strLines + "\n";
}

}  // namespace

std::string FormatInputMessage(const std::string& strInput, const std::string& strText) {
    return "yvlconv: " + TerminalName(strInput) + ": " + TerminalText(strText) + "\n";
}

std::string FormatSummaryLine(const std::string& strInput, const FileReport& report) {
    const std::string strOutput =
        report.strOutput == STDIO_PATH ? std::string(STDOUT_NAME) : TerminalName(report.strOutput);
    return TerminalName(strInput) + " -> " + strOutput + " (" +
           CountText(report.llOutputBytes, "byte", "bytes") + ")\n";
}

std::string FormatStatsLines(const RunCounters& counters) {
    std::string strLines = FormatPacketStats("video", counters.statsVideo) +
                           FormatPacketStats("audio", counters.statsAudio);
    if (counters.bWroteProgramStream) {
        strLines += FormatProgramStreamStats(counters.statsProgram);
    }
    return strLines;
}

std::string FormatReportJson(const std::string& strInput, const FileReport& report,
                             const RunCounters& counters, const char* pszFormat) {
    const bool bRan = counters.bRan;
    std::string strJson = "{" + JsonNameFields("input", strInput) + "," +
                          JsonNameFields("output", report.strOutput) +
                          ",\"result\":" + JsonString(report.pszResult);
    strJson += ",\"input_bytes\":" +
               (report.llInputBytes >= 0 ? std::to_string(report.llInputBytes) : "null");
    strJson += ",\"output_bytes\":" + std::to_string(report.llOutputBytes);
    strJson += ",\"video\":" + (bRan ? JsonStats(counters.statsVideo) : std::string("null"));
    strJson += ",\"audio\":" + (bRan ? JsonStats(counters.statsAudio) : std::string("null"));
    strJson += ",\"format\":" + JsonString(pszFormat);
    strJson += ",\"program_stream\":" + (bRan && counters.bWroteProgramStream
                                             ? JsonProgramStreamStats(counters.statsProgram)
                                             : std::string("null"));
    strJson += ",\"messages\":[";
    for (size_t i = 0; i < report.messages.size(); ++i) {
        strJson += (i > 0 ? "," : "") + JsonString(report.messages[i]);
    }
    return strJson + "]}\n";
}
