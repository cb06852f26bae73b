// The one JSON escaper: what JSON requires escaped, UTF-8 that passes whole, the bytes of invalid
// UTF-8, and the extra field that keeps such a name's bytes.
#include <gtest/gtest.h>

#include <string>

#include "cli/json_text.h"

namespace {

struct JsonCase {
    const char* pszWhat;
    std::string strIn;
    const char* pszOut;
};

TEST(JsonText, StringsEscapeWhatJsonRequiresAndReplaceWhatIsNoUtf8) {
    const JsonCase cases[] = {
        {"empty", "", "\"\""},
        {"plain", "rec/show.yvl", "\"rec/show.yvl\""},
        {"quote and backslash", "q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"controls, short forms first", "\b\t\n\v\f\r\x01\x1f\x7f",
         "\"\\b\\t\\n\\u000b\\f\\r\\u0001\\u001f\\u007f\""},
        {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\""},
        {"a Hangul syllable", "\xed\x95\x9c.yvl", "\"\xed\x95\x9c.yvl\""},
        {"a byte that is no UTF-8",
         "a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"cut short at the end", "\xc3", "\"\\ufffd\""},
        {"overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const JsonCase& c : cases) {
        EXPECT_EQ(JsonString(c.strIn), c.pszOut) << c.pszWhat;
    }
}

TEST(JsonText, ANameThatIsNoUtf8AlsoGivesItsBytes) {
    EXPECT_EQ(JsonNameFields("file", "caf\xc3\xa9.yvl"), "\"file\":\"caf\xc3\xa9.yvl\"");
    // Two names that differ only in their invalid bytes read alike but for their bytes.
    EXPECT_EQ(JsonNameFields("file", "a\xff"), "\"file\":\"a\\ufffd\",\"file_hex\":\"61ff\"");
    EXPECT_EQ(JsonNameFields("file", "a\xfe"), "\"file\":\"a\\ufffd\",\"file_hex\":\"61fe\"");
    EXPECT_EQ(JsonNameFields("input", std::string("\n\0", 2)), "\"input\":\"\\n\\u0000\"");
}

}  // namespace
