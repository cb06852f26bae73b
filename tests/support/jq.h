// jq's answer to a filter over JSON text, for the tests that read a program's JSON (native only:
// jq runs as a child).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// jq's answer to a filter over JSON text, without its newline; "" with a failure added. The text
// goes through the file scratch.
inline std::string Jq(const std::string& filter, const std::string& json,
                      const std::string& scratch) {
    if (!WriteFileText(scratch, json)) {
        ADD_FAILURE() << "cannot write " << scratch;
        return "";
    }
    const ProgramResult r = RunProgram({"jq", "-e", "-r", filter, scratch});
    if (r.nExit != 0) {
        ADD_FAILURE() << "jq " << filter << ": " << r.strOut << r.strErr << "\non: " << json;
        return "";
    }
    std::string text = r.strOut;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}
