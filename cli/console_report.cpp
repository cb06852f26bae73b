// The summary, --stats and --json texts of a conversion.
#include "cli/console_report.h"

#include <cstdio>
#include <utility>

#include "cli/console_messages.h"
#include "cli/output_file.h"

namespace {

// Turns the counters and results of a run into text, returning strings and printing nothing. The
// helpers in the unnamed namespace each render one set of counters, as a JSON object or as
// indented lines, and the public functions join them into whole reports. Names, paths and messages
// pass through JsonString on their way into JSON, while the keys are fixed literals. The public
// functions other than JsonString return text that already ends its last line, so a caller adds no
// line end.
std::string JsonStats(const PacketStats& stats) {
    // The fixed text takes 84 characters and five 64-bit numbers at most 20 each, so 184 and the
    // terminator fit.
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
    // The order here is the order of the keys in the object.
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
        // The empty string marks the first field, which opens the brace; later ones get a comma.
        // Values of 3 and 90 begin the object as {"packets_in":3,"bytes_in":90.
        strJson += std::string(strJson.empty() ? "{" : ",") + "\"" + field.first +
                   "\":" + std::to_string(field.second);
    }
    return strJson + "}";
}

std::string FormatPacketStats(const char* pszKind, const PacketStats& stats) {
    // Ample for the short kinds passed here, "video" and "audio". A much longer kind would be cut
    // by snprintf, and the line end would be lost with it.
    char sz[320];
    std::snprintf(
        sz, sizeof sz,
        "  %s: %lld blocks fed, %lld packets written, %lld packets cut, %lld bytes written, "
        "%lld bytes left out\n",
        pszKind, static_cast<long long>(stats.llBlocksFed),
        static_cast<long long>(stats.llPacketsWritten), static_cast<long long>(stats.llPacketsCut),
        static_cast<long long>(stats.llBytesWritten), static_cast<long long>(stats.llBytesLeftOut));
    return sz;
}

std::string FormatProgramStreamStats(const ProgramStreamStats& s) {
    // Holds the first line only: about 110 characters of fixed text and eight numbers of up to 20.
    // The second line grows in a std::string and has no such limit.
    char sz[320];
    std::snprintf(
        sz, sizeof sz,
        "  program stream: %lld of %lld packets written as %lld PES packets in %lld "
        "packs, %lld split, %lld joined, %lld with a new header, %lld bytes\n",
        static_cast<long long>(s.llPacketsWritten), static_cast<long long>(s.llPacketsIn),
        static_cast<long long>(s.llPesWritten), static_cast<long long>(s.llPacks),
        static_cast<long long>(s.llPacketsSplit), static_cast<long long>(s.llPacketsJoined),
        static_cast<long long>(s.llHeadersRewritten), static_cast<long long>(s.llBytesWritten));
    const std::pair<const char*, PsLeftOut> leftOut[] = {
        {"before the clean start", s.beforeStart},
        {"no valid PES header", s.invalid},
        {"junk after the declared end", s.junk},
        {"incomplete", s.incomplete},
    };
    // sz already ends with a line end, so the left-out counts start a line of their own.
    std::string strLines = std::string(sz) + "  left out:";
    for (size_t n = 0; n < sizeof leftOut / sizeof leftOut[0]; ++n) {
        // Entries with a count of 0 are listed too, so the line keeps its shape. It reads, for
        // example, "before the clean start 2 packets (4096 bytes), no valid PES header 0 packets
        // (0 bytes)".
        strLines += std::string(n == 0 ? " " : ", ") + leftOut[n].first + " " +
                    std::to_string(leftOut[n].second.llPackets) + " packets (" +
                    std::to_string(leftOut[n].second.llBytes) + " bytes)";
    }
    return strLines + "\n";
}

}  // namespace

std::string JsonString(const std::string& s) {
    std::string strOut = "\"";
    for (const char ch : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below; as unsigned it is 195 and is copied unchanged.
        const auto by = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            strOut += '\\';
            strOut += ch;
        } else if (by < 0x20) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", by);
            strOut += sz;
        } else {
            strOut += ch;
        }
    }
    return strOut + "\"";
}

std::string FormatInputMessage(const std::string& strInput, const std::string& strText) {
    return "yvlconv: " + strInput + ": " + strText + "\n";
}

std::string FormatSummaryLine(const std::string& strInput, const FileReport& report) {
    // Only the summary line puts the name in place of the path; the JSON object keeps the path as
    // it stands in the report.
    const std::string strOutput =
        report.strOutput == STDIO_PATH ? std::string(STDOUT_NAME) : report.strOutput;
    return strInput + " -> " + strOutput + " (" + std::to_string(report.llOutputBytes) +
           " bytes)\n";
}

std::string FormatStatsLines(const RunCounters& counters) {
    // bRan is not consulted here, so the caller has to know that the run began. Both lines appear
    // even when their counters are all 0.
    std::string strLines = FormatPacketStats("video", counters.statsVideo) +
                           FormatPacketStats("audio", counters.statsAudio);
    if (counters.bWroteProgramStream) {
        strLines += FormatProgramStreamStats(counters.statsProgram);
    }
    return strLines;
}

std::string FormatReportJson(const std::string& strInput, const FileReport& report,
                             const RunCounters& counters, const char* pszFormat) {
    // Counters of a run that never began become null, not zeros, so a reader can tell it from a
    // run that found nothing.
    const bool bRan = counters.bRan;
    std::string strJson = "{\"input\":" + JsonString(strInput) +
                          ",\"output\":" + JsonString(report.strOutput) +
                          ",\"result\":" + JsonString(report.pszResult);
    // An unknown size of -1 becomes null, while an empty input gives 0.
    strJson += ",\"input_bytes\":" +
               (report.llInputBytes >= 0 ? std::to_string(report.llInputBytes) : "null");
    strJson += ",\"output_bytes\":" + std::to_string(report.llOutputBytes);
    strJson += ",\"video\":" + (bRan ? JsonStats(counters.statsVideo) : std::string("null"));
    strJson += ",\"audio\":" + (bRan ? JsonStats(counters.statsAudio) : std::string("null"));
    strJson += ",\"format\":" + JsonString(pszFormat);
    // Both conditions are needed: a run may have begun without writing a program stream, and that
    // gives null as well.
    strJson += ",\"program_stream\":" + (bRan && counters.bWroteProgramStream
                                             ? JsonProgramStreamStats(counters.statsProgram)
                                             : std::string("null"));
    strJson += ",\"messages\":[";
    // Without messages the loop adds nothing and the array is [], so the key is present in every
    // object.
    for (size_t i = 0; i < report.messages.size(); ++i) {
        strJson += (i > 0 ? "," : "") + JsonString(report.messages[i]);
    }
    return strJson + "]}\n";
}
