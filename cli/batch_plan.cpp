// Planning a batch: names compared as given, files by identity where they exist.
#include "cli/batch_plan.h"

#include "cli/file_status.h"
#include "cli/output_file.h"
#include "cli/output_name.h"
#include "engine/output_format.h"

namespace {

// Pairs each input with its output path and refuses an output that would land on another file of
// the batch. Each path becomes a Named, its spelling plus a file id when one could be queried, and
// SameFile compares those. PlanBatch returns one entry per input, PlanJoin a single entry for all
// of them.
struct Named {
    std::string strPath;
    bool bHasId = false;  // the path names an existing file
    FileId id{};
};

Named Look(const std::string& strPath) {
    Named named;
    named.strPath = strPath;
    named.bHasId = strPath != STDIO_PATH && QueryFileId(strPath.c_str(), &named.id);
    return named;
}

bool SameFile(const Named& a, const Named& b) {
    if (a.strPath == STDIO_PATH || b.strPath == STDIO_PATH) {
        return false;
    }
    // Both ids must have been found: two paths without one may hold the same default id, which
    // must not count as a match.
    return a.strPath == b.strPath || (a.bHasId && b.bHasId && a.id == b.id);
}

}  // namespace

std::string PlannedOutputPath(const CliOptions& options, const std::string& strInput) {
    return options.bHasOutput ? options.strOutput
                              : DefaultOutputPath(strInput, options.strDirectory,
                                                  OutputFormatRow(options.nFormat).pszExtension);
}

std::vector<PlannedInput> PlanBatch(const CliOptions& options) {
    std::vector<Named> inputs;
    std::vector<Named> outputs;
    std::vector<PlannedInput> plan;
    for (const std::string& strInput : options.inputs) {
        inputs.push_back(Look(strInput));
        PlannedInput planned;
        planned.strInput = strInput;
        planned.strOutput = PlannedOutputPath(options, strInput);
        outputs.push_back(Look(planned.strOutput));
        plan.push_back(planned);
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        // Stops at the first refusal, so strOther names the first later input that matches.
        for (size_t j = i + 1; j < plan.size() && plan[i].nRefusal == PLAN_OK; ++j) {
            if (SameFile(outputs[i], inputs[j])) {
                plan[i].nRefusal = PLAN_LATER_INPUT;
                plan[i].strOther = plan[j].strInput;
            }
        }
        for (size_t k = 0; k < i && plan[i].nRefusal == PLAN_OK; ++k) {
            // Entries before i are final here. Of three inputs with one output, the second and
            // third are both refused against the first.
            if (plan[k].nRefusal == PLAN_OK && SameFile(outputs[i], outputs[k])) {
                plan[i].nRefusal = PLAN_EARLIER_OUTPUT;
            }
        }
    }
    return plan;
}

std::vector<PlannedInput> PlanJoin(const CliOptions& options) {
    PlannedInput planned;
    // front() needs a non-empty list; ParseCommandLine asks for at least two inputs with --join.
    planned.strInput = options.inputs.front();
    planned.strOutput = PlannedOutputPath(options, planned.strInput);
    const Named output = Look(planned.strOutput);
    for (const std::string& strInput : options.inputs) {
        // Unlike in PlanBatch, every input counts, the first included.
        if (SameFile(output, Look(strInput))) {
            planned.nRefusal = PLAN_LATER_INPUT;
            planned.strOther = strInput;
            break;
        }
    }
    return {planned};
}
