// What one input of a yvlconv batch came to, and the exit status of the whole batch.
#pragma once

#include "cli/cli_options.h"

enum FileOutcome {
    FILE_CONVERTED,
    FILE_FAILED,       // its message is shown; the batch goes on
    FILE_INTERRUPTED,  // stop requested; the batch ends
};

// nSignal: the signal that stopped the batch, or 0.
inline int BatchExitStatus(bool bAnyFailed, int nSignal) {
    if (nSignal != 0) {
        return EXIT_SIGNAL_BASE + nSignal;
    }
    return bAnyFailed ? EXIT_FAILED : EXIT_CONVERTED;
}
