// The default output path: beside the input or in the -d folder, extension replaced by .mvp.
#include <gtest/gtest.h>

#include <string>

#include "cli/output_name.h"

namespace {

// What joins the -d folder and the name: the platform's own separator.
#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

struct NameCase {
    const char* pszInput;
    const char* pszDirectory;
    const char* pszExpected;
};

TEST(DefaultOutputPath, ReplacesOnlyTheLastComponentsExtension) {
    const NameCase cases[] = {
        {"show.yvl", "", "show.mvp"},
        {"show", "", "show.mvp"},
        {"show.YVL", "", "show.mvp"},
        {"show.mvp", "", "show.mvp"},  // the input's own name: refused later as the same file
        {"show.tar.yvl", "", "show.tar.mvp"},
        {"show.", "", "show.mvp"},
        {".hidden", "", ".hidden.mvp"},
        {".hidden.yvl", "", ".hidden.mvp"},
        {"rec/show.yvl", "", "rec/show.mvp"},
        {"/rec/show.yvl", "", "/rec/show.mvp"},
        {"rec.d/show", "", "rec.d/show.mvp"},
        {"./rec.d/show", "", "./rec.d/show.mvp"},
        {"../show.yvl", "", "../show.mvp"},
        {"rec/show.yvl", "out", "out" SEP "show.mvp"},
        {"rec/show.yvl", "out/", "out/show.mvp"},
        {"/a/b/show.yvl", "/", "/show.mvp"},
        {"show", "rec.d", "rec.d" SEP "show.mvp"},
#ifdef _WIN32
        {"C:\\rec\\show.yvl", "", "C:\\rec\\show.mvp"},
        {"C:\\rec.d\\show", "", "C:\\rec.d\\show.mvp"},
        {"C:show.yvl", "", "C:show.mvp"},
        {"C:\\rec\\show.yvl", "D:\\out", "D:\\out\\show.mvp"},
        {"C:\\rec\\show.yvl", "D:", "D:show.mvp"},
#endif
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(DefaultOutputPath(c.pszInput, c.pszDirectory), c.pszExpected)
            << "input \"" << c.pszInput << "\", directory \"" << c.pszDirectory << "\"";
    }
}

}  // namespace
