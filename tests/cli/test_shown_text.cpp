// Names and texts on the terminal: which bytes make a name quoted, the quoting a POSIX shell reads
// back, and the escapes inside a message's text.
#include <gtest/gtest.h>

#include <string>

#include "cli/shown_text.h"
#include "tests/support/run_program.h"

namespace {

struct NameCase {
    const char* pszWhat;
    // A std::string, not a C string, because one case holds a NUL that would otherwise end the
    // name after its first byte.
    std::string strName;
    const char* pszShown;
};

// Expected names are runs set side by side: text in '...', control bytes in $'...', with
// neighbouring controls sharing one run. A quote inside text closes the run, adds \' and reopens
// it, so it's plus a line end gives 'it'\''s'$'\n'.
TEST(ShownText, NamesAreQuotedOnlyWhenATerminalWouldActOnThem) {
    const NameCase cases[] = {
        {"plain", "rec/show.yvl", "rec/show.yvl"},
        {"spaces, quotes and UTF-8 pass", "it's \xed\x95\x9c.yvl", "it's \xed\x95\x9c.yvl"},
        {"a line end", "a\nb", "'a'$'\\n''b'"},
        {"an escape sequence first", "\x1b[31mred", "$'\\033''[31mred'"},
        {"controls together and last", "x\t\r", "'x'$'\\t\\r'"},
        {"a quote beside a control", "it's\n", "'it'\\''s'$'\\n'"},
        {"DEL", "a\x7f", "'a'$'\\177'"},
        {"a NUL inside", std::string("a\0b", 3), "'a'$'\\000''b'"},
        {"U+00A0 is text",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
#ifndef _WIN32  // where the terminal reads UTF-8
        {"a C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "1m",
         "'a'$'\\302\\233''1m'"},
        {"bytes that are no UTF-8", "\xe9t\xe9", "$'\\351''t'$'\\351'"},
#endif
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(TerminalName(c.strName), c.pszShown) << c.pszWhat;
    }
}

#ifndef _WIN32
TEST(ShownText, AShellReadsAQuotedNameBackToItsBytes) {
    const std::string strName = "a'b\n\x1b[0m\xff c";
    // The shell has to be bash, since $'...' is not known to every sh. The format '%s' adds no
    // line end, so the output can be compared byte for byte.
    const ProgramResult r = RunProgram({"bash", "-c", "printf '%s' " + TerminalName(strName)});
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(r.strOut, strName);
}
#endif

TEST(ShownText, TextsEscapeTheirControlsAndKeepTheRest) {
    EXPECT_EQ(TerminalText("Invalid file! (No such file)"), "Invalid file! (No such file)");
    // Unlike a name, a text gets no quotes around it; the control bytes alone turn into visible
    // escapes.
    EXPECT_EQ(TerminalText("x (a\nb\x1b)"), "x (a\\nb\\033)");
}

TEST(ShownText, CountsTakeTheNounOfTheirNumber) {
    // Zero takes the plural.
    EXPECT_EQ(CountText(0, "packet", "packets"), "0 packets");
    EXPECT_EQ(CountText(1, "packet", "packets"), "1 packet");
    EXPECT_EQ(CountText(2, "byte", "bytes"), "2 bytes");
}

}  // namespace
