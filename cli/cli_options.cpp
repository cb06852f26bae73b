// The command line of yvlconv, parsed with CLI11.
#include "cli/cli_options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "yvl_version.h"

std::string VersionText() {
    return "yvlconv " YVL_VERSION;
}

int ParseCommandLine(int argc, const char* const* argv, CliOptions* pOptions) {
    CLI::App app{"Converts recordings (.yvl) into streams of PES packets (.mvp).", "yvlconv"};
    app.set_version_flag("--version", VersionText());

    auto* pOutput =
        app.add_option("-o,--output", pOptions->strOutput, "Output file (with one input only)")
            ->type_name("FILE");
    auto* pDirectory = app.add_option("-d,--directory", pOptions->strDirectory,
                                      "Put the outputs in DIR instead of beside the inputs")
                           ->type_name("DIR")
                           ->check(CLI::ExistingDirectory);
    pOutput->excludes(pDirectory);
    app.add_flag("-f,--force", pOptions->bForce, "Replace an existing output");
    auto* pQuiet =
        app.add_flag("-q,--quiet", pOptions->bQuiet, "No progress bar and no summary line");
    auto* pVerbose = app.add_flag("-v,--verbose", pOptions->bVerbose,
                                  "Print the free-space line and every percentage line");
    pQuiet->excludes(pVerbose);
    app.add_flag("--stats", pOptions->bStats,
                 "After each file, the summary with the counters of each kind (also with -q)");
    app.add_flag("--flush-last", pOptions->bFlushLast,
                 "Also write the last open packet of each kind");
    app.add_option("INPUT", pOptions->inputs, "Recordings to convert")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int nStatus = app.exit(e);
        return nStatus == 0 ? EXIT_CONVERTED : EXIT_USAGE;
    }
    pOptions->bHasOutput = pOutput->count() > 0;
    if (pOptions->bHasOutput && pOptions->inputs.size() > 1) {
        std::cerr << "--output names the output of one input; use --directory for several\n"
                  << "Run with --help for more information.\n";
        return EXIT_USAGE;
    }
    return -1;
}
