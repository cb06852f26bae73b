// The command line of yvlconv, parsed with CLI11.
#include "cli/cli_options.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "yvl_version.h"

namespace {

constexpr char HELP_FOOTER[] =
    "Outputs:\n"
    "  Each output is named after its input, the extension replaced by .mvp (show.yvl gives\n"
    "  show.mvp), beside the input or in the folder of -d; -o names the one output, - for\n"
    "  standard output (not a terminal). An input of - is a recording read from standard input\n"
    "  (needs -o).\n"
    "  An output file is written as .NAME.yvlconv-partial-XXXXXX in its folder and renamed to\n"
    "  NAME only once the whole conversion succeeded and is on disk; a failed or stopped run\n"
    "  leaves no output and an earlier one untouched. A leftover .NAME.yvlconv-partial-XXXXXX\n"
    "  comes from a run that was killed and may be deleted.\n"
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
    "       130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE";

// The combinations CLI11 cannot check: an explanation, or empty when the options make sense.
std::string ExplainMisuse(const CliOptions& options) {
    if (options.bHasOutput && options.inputs.size() > 1) {
        return "--output names the output of one input; use --directory for several";
    }
    const bool bStdinInput =
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    if (bStdinInput && !options.bHasOutput) {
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
    CLI::App app{"Converts recordings (.yvl) into streams of PES packets (.mvp).", "yvlconv"};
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
                 "Also write the last open packet of each kind");
    app.add_option("INPUT", pOptions->inputs, "Recordings to convert; - for standard input")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int nStatus = app.exit(e);
        return nStatus == 0 ? EXIT_CONVERTED : EXIT_USAGE;
    }
    pOptions->bHasOutput = pOutput->count() > 0;
    const std::string strMisuse = ExplainMisuse(*pOptions);
    if (!strMisuse.empty()) {
        std::cerr << strMisuse << "\nRun with --help for more information.\n";
        return EXIT_USAGE;
    }
    return -1;
}
