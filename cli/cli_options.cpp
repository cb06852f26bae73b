// The command line of yvlconv, parsed with CLI11.
#include "cli/cli_options.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "yvl_version.h"

namespace {

#ifdef YVL_HAVE_REMUX
#define HELP_CONTAINERS                                                                           \
    "  ts   an MPEG transport stream, and mkv a Matroska file: the program stream remuxed with\n" \
    "       the packets' own timestamps, nothing decoded.\n"
#else
#define HELP_CONTAINERS "  ts, mkv  not in this build: it writes .mvp and .mpg only.\n"
#endif

constexpr char HELP_FOOTER[] =
    "Formats:\n"
    "  What is written: the format of --format; without it the extension of -o (.mvp, .mpg,\n"
    "  .ts, .mkv, in any letter case); with neither (-o - or another extension) .mvp.\n"
    "  mvp  the PES packets as the recording holds them, one after the other.\n"
    "  mpg  an MPEG-2 program stream (packs, a system header, the packets and their timestamps)\n"
    "       that players and editors open. It starts at the first video sequence header, the\n"
    "       audio before the first picture left out (--keep-all keeps everything), and it keeps\n"
    "       the last packet of each kind when that is whole.\n" HELP_CONTAINERS
    "  With --stats a program-stream output also shows what the writer left out, and why, and\n"
    "  what it split or joined.\n"
    "Outputs:\n"
    "  Each output is named after its input, the extension replaced by the format's (show.yvl\n"
    "  gives show.mvp, or show.mpg with --format mpg), beside the input or in the folder of -d;\n"
    "  -o names the one output, - for standard output (not a terminal). An input of - is a\n"
    "  recording read from standard input (needs -o).\n"
    "  An output file is written as .NAME.yvlconv-partial-XXXXXX in its folder and renamed to\n"
    "  NAME only once the whole conversion succeeded; a failed or stopped run leaves no output\n"
    "  and an earlier one untouched. With --sync the file is also on the disk before it gets\n"
    "  its name, and the name before yvlconv reports success, at the cost of waiting for the\n"
    "  disk; without it the system writes the file back in its own time, as for cp.\n"
    "  A leftover .NAME.yvlconv-partial-XXXXXX comes from a run that was killed and may be\n"
    "  deleted.\n"
    "  An existing output is an error unless -f is given. -f replaces a file when the new one\n"
    "  is done, never before; a symbolic link keeps pointing to the new file; a device or FIFO\n"
    "  is written to in place. Two inputs that would write one output: the second is refused.\n"
    "  Messages, the progress and the summary go to standard error; standard output carries\n"
    "  only the stream of -o - or the objects of --json.\n"
    "Exit status:\n"
    "  0    every input converted\n"
    "  1    an input failed (the others were converted), or a write to stdout or stderr failed\n"
    "  2    a usage error; nothing was converted\n"
    "  128+N  stopped by signal N after the block under way, the partial output removed:\n"
    "       130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE\n"
    "Recording summary:\n"
    "  With --info nothing is written: for each recording its size and blocks of each kind,\n"
    "  each stream with what its headers say (video size, frame rate and bit rate; audio layer,\n"
    "  sample rate and bit rate), the first and last PTS, the duration, the offset of the first\n"
    "  audio to the first video PTS, timestamp jumps over one second and wraps, and packets cut\n"
    "  at the carry limit, on standard output; with --json as one JSON object per recording.";

// The combinations CLI11 cannot check: an explanation, or empty when the options make sense.
std::string ExplainMisuse(const CliOptions& options) {
    if (options.bInfo &&
        (options.bHasOutput || !options.strDirectory.empty() || options.bForce || options.bSync ||
         options.bFormatGiven || options.bKeepAll || options.bFlushLast || options.bStats)) {
        return "--info writes no output: it takes none of --output, --directory, --force, "
               "--sync, --format, --keep-all, --flush-last and --stats";
    }
    if (options.bHasOutput && options.inputs.size() > 1) {
        return "--output names the output of one input; use --directory for several";
    }
    const OutputFormatInfo& format = OutputFormatRow(options.nFormat);
    if (!format.bBuiltIn) {
        return std::string("this build of yvlconv cannot write ") + format.pszExtension;
    }
    if (options.bKeepAll && options.nFormat == OUTPUT_PACKET_STREAM) {
        return "--keep-all is for the program-stream outputs (.mpg, .ts, .mkv); the .mvp stream "
               "leaves nothing out at its start";
    }
    const bool bStdinInput =
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    if (bStdinInput && !options.bHasOutput && !options.bInfo) {
        return "an input of - (standard input) has no name to give its output; use --output";
    }
    if (options.bJson && options.bHasOutput && options.strOutput == "-") {
        return "--json writes to standard output, which --output - takes for the stream";
    }
    return std::string();
}

}  // namespace

std::string VersionText() {
    return "yvlconv " YVL_VERSION;
}

int ParseCommandLine(int argc, const char* const* argv, CliOptions* pOptions) {
    CLI::App app{
        "Converts recordings (.yvl) into streams of PES packets (.mvp), MPEG-2 program "
        "streams (.mpg)"
#ifdef YVL_HAVE_REMUX
        ", MPEG transport streams (.ts) and Matroska files (.mkv)"
#endif
        ".",
        "yvlconv"};
    app.set_version_flag("--version", VersionText());
    app.footer(HELP_FOOTER);

    // Where the outputs go.
    auto* pOutput = app.add_option("-o,--output", pOptions->strOutput,
                                   "Output file (with one input only); - for standard output")
                        ->type_name("FILE");
    auto* pDirectory = app.add_option("-d,--directory", pOptions->strDirectory,
                                      "Put the outputs in DIR instead of beside the inputs")
                           ->type_name("DIR")
                           ->check(CLI::ExistingDirectory);
    pOutput->excludes(pDirectory);
    app.add_flag("-f,--force", pOptions->bForce,
                 "Replace an existing output once the new one is complete");
    app.add_flag("--sync", pOptions->bSync,
                 "Wait until each output file and its name are on the disk before reporting "
                 "success");
    std::string strFormat;
    auto* pFormat = app.add_option("--format", strFormat,
                                   "What to write: mvp, mpg"
#ifdef YVL_HAVE_REMUX
                                   ", ts or mkv"
#else
                                   " (this build has no ts and mkv)"
#endif
                                   "; without it the output's extension chooses, else mvp")
                        ->type_name("FORMAT");

    // What is shown.
    auto* pQuiet =
        app.add_flag("-q,--quiet", pOptions->bQuiet, "No progress bar and no summary line");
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
                 "Also write the last open packet of each kind (.mvp)");
    app.add_flag("--keep-all", pOptions->bKeepAll,
                 "Program-stream outputs: no clean start, keep what comes before "
                 "the first sequence header and the audio before the first "
                 "picture");
    app.add_flag("--info", pOptions->bInfo,
                 "Write no output: print a summary of each recording on standard "
                 "output (with --json, one JSON object each)");
    app.add_option("INPUT", pOptions->inputs,
                   "Recordings to convert (or, with --info, to sum up); - for standard input")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int nStatus = app.exit(e);
        return nStatus == 0 ? EXIT_CONVERTED : EXIT_USAGE;
    }
    pOptions->bHasOutput = pOutput->count() > 0;
    pOptions->bFormatGiven = pFormat->count() > 0;
    if (pOptions->bFormatGiven) {
        const OutputFormatInfo* pFormatRow = OutputFormatByName(strFormat.c_str());
        if (pFormatRow != nullptr) {
            pOptions->nFormat = pFormatRow->nFormat;
        } else {
            std::cerr << "--format: '" << strFormat << "' is no format; choose mvp, mpg, ts or mkv"
                      << "\nRun with --help for more information.\n";
            return EXIT_USAGE;
        }
    } else if (pOptions->bHasOutput && pOptions->strOutput != "-") {
        const OutputFormatInfo* pFormatRow = OutputFormatByPath(pOptions->strOutput.c_str());
        pOptions->nFormat = pFormatRow != nullptr ? pFormatRow->nFormat : OUTPUT_PACKET_STREAM;
    }
    const std::string strMisuse = ExplainMisuse(*pOptions);
    if (!strMisuse.empty()) {
        std::cerr << strMisuse << "\nRun with --help for more information.\n";
        return EXIT_USAGE;
    }
    return -1;
}
