// The command line of yvlconv, parsed with CLI11.
#include "cli/cli_options.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/help_formatter.h"
#include "engine/container_output.h"
#include "yvl_version.h"

namespace {

// Turns argv into a filled CliOptions, or into an exit status with the message already printed.
// CLI11 handles the syntax, the pairs of options that exclude each other and --help. Options with
// a grammar of their own (the format, ranges, edit list and split) are first taken as plain text
// and parsed afterwards. ExplainMisuse runs last, because it judges combinations from the fields
// that those steps have set. The format names in the help and in the messages are drawn from
// OUTPUT_FORMATS through FormatList, so they follow what the build can write.
constexpr char USAGE[] =
    "Usage: yvlconv [OPTIONS] INPUT...\n"
    "   or: yvlconv --info [--json] INPUT...\n";
// Begins with a line end, so the messages streamed before it carry none of their own.
constexpr char TRY_HELP[] = "\nRun with --help for more information.\n";

// Serves as a filter for FormatList, which takes a plain function pointer; IsContainerOutput is
// used the same way.
bool IsBuiltIn(const OutputFormatInfo& row) {
    return row.bBuiltIn;
}

// Tests bBuiltIn as well, so that the help and the error messages do not offer a container that
// this build cannot write.
bool IsContainerOutput(const OutputFormatInfo& row) {
    return row.bBuiltIn && OutputIsContainer(row);
}

// The names (or extensions) of the rows that pfnTake takes, in the table's order: "mvp, mpg, ts
// or mkv" with pszLast " or ".
std::string FormatList(bool (*pfnTake)(const OutputFormatInfo&), bool bExtensions,
                       const char* pszLast) {
    std::vector<std::string> names;
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (pfnTake(row)) {
            names.emplace_back(bExtensions ? row.pszExtension : row.pszName);
        }
    }
    std::string strList;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // The separator goes before a name, and the last name gets pszLast. With two names, i
            // = 1 is already the last index, so the result is "mvp or mpg" without a comma; a
            // single name gets no separator, and no matching row gives an empty string.
            strList += i + 1 == names.size() ? pszLast : ", ";
        }
        strList += names[i];
    }
    return strList;
}

// The text after the options: the formats of this build from the table, then how outputs are
// written, the exit status and --info.
std::string HelpFooter() {
    std::string strFooter = "Formats:\n";
    strFooter += HelpParagraph(
        "What is written: the format that --format names; without it the format whose extension "
        "ends the -o file, in any letter case; with neither (-o -, another extension, no -o) "
        "mvp.");
    strFooter += "\n";
    constexpr size_t FORMAT_COLUMN = 15;
    for (const OutputFormatInfo& row : OUTPUT_FORMATS) {
        if (row.bBuiltIn) {
            strFooter += HelpEntry(std::string(row.pszName) + " (" + row.pszExtension + ")",
                                   row.pszSummary, FORMAT_COLUMN);
        }
    }
    // Built as a string of its own because the list of container extensions depends on the formats
    // in this build.
    const std::string strNotes =
        "Container outputs (" + FormatList(&IsContainerOutput, true, ", ") +
        ") carry the recording's video and audio as they are, nothing decoded: every PES packet "
        "recovered as the source wrote it, each picture and audio frame with its timestamps on "
        "one time line (wraps unwrapped, a gap kept, a take whose timestamps start again "
        "following on from the one before), interleaved by decode time with a clock derived "
        "from that schedule. They start clean: video at the first sequence header and "
        "I-picture, audio at the first frame not before the first picture (--keep-all keeps "
        "the audio before it). With --stats a container output also shows what was left out, "
        "and why.";
    strFooter += "\n" + HelpParagraph(strNotes);

    // The rules told here are enforced elsewhere: ExplainMisuse refuses --keep with --cut or
    // --edl, --join without -o, and editing options on a packet stream. A change to one of those
    // checks needs the matching change in this text.
    strFooter += "\nEditing:\n";
    strFooter += HelpParagraph(
        "The editing options --keep, --cut, --edl, --split and --join are for the container "
        "outputs and re-encode "
        "nothing. RANGES are comma-separated START-END in increasing order; a time is seconds "
        "(90, 90.5) or [[HH:]MM:]SS[.fff], on the recording's own time line, 0 being its first "
        "picture, as --info shows it; an empty END runs to the end (600-). Nothing asked for is "
        "lost: a kept range grows to the start of the GOP that holds its START and the end of "
        "the GOP that holds its END, a removed range shrinks to GOP borders the same way. "
        "--cut and --edl may be given together; --keep with either is an error. A time past the "
        "recording's end is found only once the recording has been read: that input then fails "
        "with exit status 2 and its output is not written (an edit list's times past the end "
        "are cut to it instead).");
    strFooter += "\n";
    strFooter += HelpParagraph(
        "Every run of kept pictures starts clean: with a sequence header and an I-picture, the "
        "B-pictures that refer to the GOP cut away left out and the GOP marked closed; audio "
        "is cut at frame boundaries, within one frame of the video; timestamps run on across "
        "cuts, parts and joins without a gap. --split writes NAME-001.EXT, NAME-002.EXT, ... "
        "after the output's name, each part beginning at a GOP (a part exceeds its size by less "
        "than one GOP); not to standard output. --join writes every input, in the order given, "
        "into the one output of -o; with --split the joined time line is split into parts. "
        "--stats and --json list the ranges kept and each part's duration and bytes.");

    strFooter += "\nOutputs:\n";
    strFooter += HelpParagraph(
        "Each output is named after its input, the extension replaced by the format's (show.yvl "
        "gives show.mvp, or show.mpg with --format mpg), beside the input or in the folder of "
        "-d; -o names the one output, - for standard output (not a terminal). An input of - is "
        "a recording read from standard input (needs -o).");
    strFooter += "\n";
    strFooter += HelpParagraph(
        "An output file is written as .NAME.yvlconv-partial-XXXXXX in its folder and renamed to "
        "NAME only once the whole conversion succeeded; a failed or stopped run leaves no output "
        "and an earlier one untouched. With --sync the file is also on the disk before it gets "
        "its name, and the name before yvlconv reports success, at the cost of waiting for the "
        "disk; without it the system writes the file back in its own time, as for cp. A leftover "
        ".NAME.yvlconv-partial-XXXXXX comes from a run that was killed and may be deleted.");
    strFooter += "\n";
    strFooter += HelpParagraph(
        "An existing output is an error unless -f is given. -f replaces a file when the new one "
        "is done, never before; a symbolic link keeps pointing to the new file; a device or "
        "FIFO is written to in place. Two inputs that would write one output: the second is "
        "refused.");
    strFooter += "\n";
    strFooter += HelpParagraph(
        "Messages, the progress and the summary go to standard error; standard output carries "
        "only the stream of -o - or the objects of --json.");

    constexpr size_t EXIT_COLUMN = 9;
    // The numbers below are written out by hand and have to agree with the EXIT_ constants in
    // cli_options.h. A signal's number is added to EXIT_SIGNAL_BASE, so SIGINT, number 2, gives
    // 128 + 2 = 130.
    strFooter += "\nExit status:\n";
    strFooter += HelpEntry("0", "every input converted", EXIT_COLUMN);
    strFooter += HelpEntry(
        "1", "an input failed (the others were converted), or a write to stdout or stderr failed",
        EXIT_COLUMN);
    strFooter += HelpEntry("2", "a usage error; nothing was converted", EXIT_COLUMN);
    strFooter += HelpEntry("128+N",
                           "stopped by signal N, also while a read or write waits, the partial "
                           "output removed: 130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE",
                           EXIT_COLUMN);

    strFooter += "\nRecording summary:\n";
    strFooter += HelpParagraph(
        "With --info nothing is written: for each recording its size and blocks of each kind, "
        "each stream with what its headers say (video size, frame rate and bit rate; audio "
        "layer, sample rate and bit rate), the first and last PTS, the duration, the offset of "
        "the first audio to the first video PTS, timestamp jumps over one second and wraps, and "
        "packets cut at the carry limit, on standard output; with --json as one JSON object per "
        "recording.");
    // Removes one character whatever it is, so the paragraph appended last has to end in a line
    // end, or its text would lose a letter.
    strFooter.pop_back();  // CLI11 ends the help with its own line end
    return strFooter;
}

// The first editing option given, or null.
const char* EditingOption(const CliOptions& options) {
    // Callers use the result both as a test for any editing option and as the name to show. With
    // several given, the order here decides: --cut together with --split yields "--cut".
    return options.bKeep                       ? "--keep"
           : options.bCut                      ? "--cut"
           : options.bEdl                      ? "--edl"
           : options.split.nKind != SPLIT_NONE ? "--split"
           : options.bJoin                     ? "--join"
                                               : nullptr;
}

// The combinations CLI11 cannot check: an explanation, or empty when the options make sense.
std::string ExplainMisuse(const CliOptions& options) {
    // The checks below return at the first one that applies, so their order decides which
    // explanation the user sees when several things are wrong at once.
    const char* pszEditing = EditingOption(options);
    // --quiet, --verbose and --json are not in this list and may go with --info. Past this check,
    // --info implies that neither -o nor --format was given, so nFormat still has its default in
    // the checks that follow.
    if (options.bInfo && (options.bHasOutput || !options.strDirectory.empty() || options.bForce ||
                          options.bSync || options.bFormatGiven || options.bKeepAll ||
                          options.bFlushLast || options.bStats || pszEditing != nullptr)) {
        // The message spells out the options tested above, so one added to the condition has to be
        // added here too.
        return "--info writes no output: it takes none of --output, --directory, --force, "
               "--sync, --format, --keep-all, --flush-last, --stats, --keep, --cut, --edl, "
               "--split and --join";
    }
    // One -o path can take several inputs only when --join merges them into a single output.
    if (options.bHasOutput && options.inputs.size() > 1 && !options.bJoin) {
        return "--output names the output of one input; use --directory for several, or --join "
               "to write them all into it";
    }
    const OutputFormatInfo& format = OutputFormatRow(options.nFormat);
    // nFormat may come from --format or from the extension of -o, and neither lookup tests
    // bBuiltIn, so this one check covers both ways.
    if (!format.bBuiltIn) {
        return "this build of yvlconv writes only " + FormatList(&IsBuiltIn, true, " and ") +
               ", not " + format.pszExtension;
    }
    // This also catches an editing option given without any format. For --cut 0-10 show.yvl,
    // nFormat keeps its default, OUTPUT_PACKET_STREAM, and the message names --cut.
    if (pszEditing != nullptr && format.nWriter == WRITER_PACKET_STREAM) {
        return std::string(pszEditing) + " is for the container outputs (" +
               FormatList(&IsContainerOutput, true, ", ") + "); the " + format.pszExtension +
               " stream is the recording's packets as they are";
    }
    // With all three options given, the message names --cut alone.
    if (options.bKeep && (options.bCut || options.bEdl)) {
        return std::string("--keep names what stays and ") + (options.bCut ? "--cut" : "--edl") +
               " what goes: give one or the other";
    }
    // Only a name given with -o is tested here; without -o the output takes its default name from
    // the input. CanSplitOutput supplies the reason that is shown.
    if (options.split.nKind != SPLIT_NONE && options.bHasOutput) {
        std::string strWhy;
        if (!CanSplitOutput(options.strOutput, &strWhy)) {
            return "--split: " + strWhy;
        }
    }
    if (options.bJoin) {
        if (!options.bHasOutput) {
            return "--join writes one output: name it with --output";
        }
        if (options.inputs.size() < 2) {
            return "--join needs two inputs or more";
        }
        // The message prints the same constant that is compared, so the limit told to the user
        // stays the limit applied.
        if (options.inputs.size() > static_cast<size_t>(CONTAINER_MAX_INPUTS)) {
            return "--join takes at most " + std::to_string(CONTAINER_MAX_INPUTS) + " inputs";
        }
        if (std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
            return "--join reads files: an input of - (standard input) cannot be joined";
        }
        // --split is the one editing option that goes together with --join.
        if (options.bKeep || options.bCut || options.bEdl) {
            return "--join takes no --keep, --cut or --edl: cut each recording first, or split "
                   "the joined one with --split";
        }
    }
    if (options.bKeepAll && format.nWriter == WRITER_PACKET_STREAM) {
        return "--keep-all is for the container outputs (" +
               FormatList(&IsContainerOutput, true, ", ") + "); the " + format.pszExtension +
               " stream leaves nothing out at its start";
    }
    // The mirror of the --keep-all check: that option needs a writer other than
    // WRITER_PACKET_STREAM and this one needs exactly that writer, so the two can never be used
    // together.
    if (options.bFlushLast && format.nWriter != WRITER_PACKET_STREAM) {
        return std::string("--flush-last is for the ") +
               OutputFormatRow(OUTPUT_PACKET_STREAM).pszExtension + " stream; " +
               format.pszExtension + " keeps the last packet of each kind whenever it is whole";
    }
    const bool bStdinInput =
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    // --directory does not help here, since it gives the folder but no file name. --info is exempt
    // because it writes no output that would need a name.
    if (bStdinInput && !options.bHasOutput && !options.bInfo) {
        return "an input of - (standard input) has no name to give its output; use --output";
    }
    // Both would go to standard output, and the JSON objects would end up inside the converted
    // stream.
    if (options.bJson && options.bHasOutput && options.strOutput == "-") {
        return "--json writes to standard output, which --output - takes for the stream";
    }
    return std::string();
}

}  // namespace

std::string VersionText() {
    // Adjacent string literals are joined at compile time, so YVL_VERSION has to expand to a
    // string literal.
    return "yvlconv " YVL_VERSION;
}

// Expects a default-constructed *pOptions, since fields whose option is absent are largely left as
// they are. CLI11 writes straight into it during the parse, so after a usage error it may be
// partly filled; only a return of -1 means that it can be used.
int ParseCommandLine(int argc, const char* const* argv, CliOptions* pOptions) {
    CLI::App app{"Converts video recorder recordings (.yvl) into " +
                     FormatList(&IsBuiltIn, true, " or ") + " files (see Formats below).",
                 "yvlconv"};
    app.formatter(std::make_shared<CHelpFormatter>(USAGE));
    app.set_version_flag("--version", VersionText());
    // The footer is put together on every run, not just for --help, because CLI11 needs it before
    // it parses.
    app.footer(HelpFooter());
    // Unknown options are named below, after the parse, rather than a missing INPUT first.
    app.allow_extras();

    // Where the outputs go.
    auto* pOutput = app.add_option("-o,--output", pOptions->strOutput,
                                   "Output file (one input only, not with -d); - for standard "
                                   "output")
                        ->type_name("FILE");
    // CLI11 tests for the folder during the parse, so a missing one ends as a usage error before
    // anything is converted.
    auto* pDirectory = app.add_option("-d,--directory", pOptions->strDirectory,
                                      "Put the outputs in DIR, an existing folder, instead of "
                                      "beside the inputs")
                           ->type_name("DIR")
                           ->check(CLI::ExistingDirectory);
    // CLI11 itself refuses the pair during the parse, which is why ExplainMisuse has no check for
    // it. The same holds for --quiet with --verbose.
    pOutput->excludes(pDirectory);
    app.add_flag("-f,--force", pOptions->bForce,
                 "Replace an existing output once the new one is complete");
    app.add_flag("--sync", pOptions->bSync,
                 "Wait until each output file and its name are on the disk before reporting "
                 "success");
    // Receives the raw name, which is looked up in the format table after the parse. The option
    // pointer is kept too, because its count() tells an option given with an empty value from one
    // left out.
    std::string strFormat;
    auto* pFormat = app.add_option("--format", strFormat,
                                   "What to write: " + FormatList(&IsBuiltIn, false, " or ") +
                                       " (see Formats below); without it the output's "
                                       "extension chooses, else mvp")
                        ->type_name("FORMAT");

    // What is shown.
    auto* pQuiet = app.add_flag("-q,--quiet", pOptions->bQuiet,
                                "No progress bar and no summary line (not with -v)");
    auto* pVerbose = app.add_flag("-v,--verbose", pOptions->bVerbose,
                                  "Print the free-space line and every percentage line");
    pQuiet->excludes(pVerbose);
    app.add_flag("--stats", pOptions->bStats,
                 "After each file, the summary with the counters of each kind (also with -q)");
    app.add_flag("--json", pOptions->bJson,
                 "One JSON object per input on standard output: result, sizes, counters, "
                 "messages");

    // How the conversion goes.
    app.add_flag("--flush-last", pOptions->bFlushLast,
                 std::string("The ") + OutputFormatRow(OUTPUT_PACKET_STREAM).pszExtension +
                     " stream only: also write the last open packet of each kind (the other "
                     "formats keep it when it is whole)");
    app.add_flag("--keep-all", pOptions->bKeepAll,
                 "Container outputs (" + FormatList(&IsContainerOutput, true, ", ") +
                     "): keep the audio before the first picture");
    // Cutting, splitting and joining.
    std::string strKeep;
    // CLI11 keeps references to these strings and fills them during app.parse, so they have to
    // live until then. Parsing their contents later lets each error message begin with the name of
    // its option.
    std::string strCut;
    std::string strEdl;
    std::string strSplit;
    auto* pKeep = app.add_option("--keep", strKeep,
                                 "Keep only these ranges: START-END,... on the recording's time "
                                 "line (see Editing below)")
                      ->type_name("RANGES");
    auto* pCut =
        app.add_option("--cut", strCut, "Remove these ranges: START-END,... (see Editing below)")
            ->type_name("RANGES");
    auto* pEdl = app.add_option("--edl", strEdl,
                                "Remove the cuts (action 0) and commercial breaks (action 3) of "
                                "an edit decision list: START END ACTION lines, in seconds")
                     ->type_name("FILE");
    auto* pSplit =
        app.add_option("--split", strSplit,
                       "Write parts NAME-001.EXT, NAME-002.EXT, ... of about N bytes "
                       "(size:N[K|M|G]), of TIME each (duration:TIME) or beginning at the times "
                       "given (timestamps:T1,T2,...), each from a GOP on")
            ->type_name("SPEC");
    app.add_flag("--join", pOptions->bJoin,
                 "Write every input, in the order given, into the one output of -o as one time "
                 "line");
    app.add_flag("--info", pOptions->bInfo,
                 "Write no output: print a summary of each recording on standard "
                 "output (with --json, one JSON object each)");
    // Bound to a vector, so it takes any number of names. It is not marked as required; an empty
    // list is reported by a check after the parse.
    app.add_option("INPUT", pOptions->inputs,
                   "Recordings to convert (or, with --info, to sum up); - for standard input")
        ->type_name("INPUT");

    try {
        // CLI11 also throws for --help and --version, since both leave the parse early, so the
        // handler below is not for errors alone.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help or the version on standard output, or the error on standard error, and
        // returns 0 for the first two.
        const int nStatus = app.exit(e);
        // CLI11 has different codes for its kinds of error; all of them become the one EXIT_USAGE
        // that the help promises.
        return nStatus == 0 ? EXIT_CONVERTED : EXIT_USAGE;
    }
    for (const std::string& strExtra : app.remaining()) {
        // The -- separator can itself be among the leftovers and is not an unknown option.
        if (strExtra != "--") {
            std::cerr << "unknown option " << strExtra
                      << " (a file whose name begins with - goes after --)" << TRY_HELP;
            return EXIT_USAGE;
        }
    }
    // Has to come after the loop above: a command line of just --foo has both an unknown option
    // and no input, and the loop names --foo, which is the more useful message.
    if (pOptions->inputs.empty()) {
        std::cerr << "no INPUT: name the recordings to convert, or - for standard input"
                  << TRY_HELP;
        return EXIT_USAGE;
    }
    pOptions->bHasOutput = pOutput->count() > 0;
    pOptions->bFormatGiven = pFormat->count() > 0;
    // --format wins over the extension: --format mpg -o show.ts selects mpg, and the extension is
    // not looked at. With -o - or without -o, and no --format, nFormat keeps its default.
    if (pOptions->bFormatGiven) {
        const OutputFormatInfo* pFormatRow = OutputFormatByName(strFormat.c_str());
        if (pFormatRow != nullptr) {
            pOptions->nFormat = pFormatRow->nFormat;
        } else {
            std::cerr << "--format: '" << strFormat << "' is no format; choose "
                      << FormatList(&IsBuiltIn, false, " or ") << TRY_HELP;
            return EXIT_USAGE;
        }
    } else if (pOptions->bHasOutput && pOptions->strOutput != "-") {
        const OutputFormatInfo* pFormatRow = OutputFormatByPath(pOptions->strOutput.c_str());
        // Unlike an unknown name after --format, an extension that is not in the table is no
        // error: -o show.xyz selects the packet stream.
        pOptions->nFormat = pFormatRow != nullptr ? pFormatRow->nFormat : OUTPUT_PACKET_STREAM;
    }
    // Shared by all the parsers below; it is read only right after one of them has failed, and
    // that failure ends the function.
    std::string strError;
    pOptions->bKeep = pKeep->count() > 0;
    // The parser runs only when the option was given, so an empty value still reaches it instead
    // of passing for an absent option.
    if (pOptions->bKeep && !ParseEditRanges(strKeep.c_str(), &pOptions->keep, &strError)) {
        std::cerr << "--keep: " << strError << TRY_HELP;
        return EXIT_USAGE;
    }
    pOptions->bCut = pCut->count() > 0;
    if (pOptions->bCut && !ParseEditRanges(strCut.c_str(), &pOptions->cut, &strError)) {
        std::cerr << "--cut: " << strError << TRY_HELP;
        return EXIT_USAGE;
    }
    pOptions->bEdl = pEdl->count() > 0;
    if (pOptions->bEdl) {
        // Binary mode hands the bytes to ParseEdl as they are in the file, line ends included.
        std::ifstream file(strEdl, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        // The input stream is tested and not text: copying an empty file sets the fail bit of
        // text, though the file could be opened. An empty list thus goes on to ParseEdl, while a
        // file that did not open stops here.
        if (!file) {
            std::cerr << "--edl: cannot read " << strEdl << TRY_HELP;
            return EXIT_USAGE;
        }
        if (!ParseEdl(text.str(), &pOptions->edlCut, &strError)) {
            std::cerr << "--edl: " << strEdl << ": " << strError << TRY_HELP;
            return EXIT_USAGE;
        }
    }
    // There is no flag for --split. Without the option nKind stays SPLIT_NONE, and that is what
    // EditingOption and ExplainMisuse test.
    if (pSplit->count() > 0 && !ParseSplitSpec(strSplit.c_str(), &pOptions->split, &strError)) {
        std::cerr << "--split: " << strError << TRY_HELP;
        return EXIT_USAGE;
    }
    // Needs bHasOutput, nFormat and split.nKind as set above. Called earlier it would see their
    // defaults and, for one, miss a --split given with a packet-stream output.
    const std::string strMisuse = ExplainMisuse(*pOptions);
    if (!strMisuse.empty()) {
        std::cerr << strMisuse << TRY_HELP;
        return EXIT_USAGE;
    }
    // Must differ from EXIT_CONVERTED, which is 0 and tells the caller that --help or --version
    // has already done all there was to do.
    return -1;
}
