// The batch planned before anything is written: each input's output, and the inputs whose output
// would replace a later input of the batch or the output of an earlier one, which are refused.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

enum PlanRefusal {
    PLAN_OK,
    PLAN_LATER_INPUT,     // the output is a later input, by name or as the same file
    PLAN_EARLIER_OUTPUT,  // the output is an earlier input's output, by name or as the same file
};

struct PlannedInput {
    std::string strInput;
    std::string strOutput;  // "-" for standard output
    PlanRefusal nRefusal = PLAN_OK;
    std::string strOther;  // the later input that the output would replace
};

// Standard output and standard input never collide. An earlier input that is itself refused
// writes nothing, so its output is no collision.
std::vector<PlannedInput> PlanBatch(const CliOptions& options);
// --join: the one output of every input, planned as the first input's; refused when it is one
// of the inputs.
std::vector<PlannedInput> PlanJoin(const CliOptions& options);
// The output an input gets: -o, or the default name (output_name.h).
std::string PlannedOutputPath(const CliOptions& options, const std::string& strInput);
