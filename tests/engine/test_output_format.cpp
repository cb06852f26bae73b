// Which format an output's name asks for.
#include <gtest/gtest.h>

#include "engine/output_format.h"

namespace {

// A name must end in the dot and the three letters, in any mix of case. Everything else, an empty
// or too short name included, gets the packet stream.
TEST(OutputFormat, AnMpgEndingInAnyCaseAsksForTheProgramStream) {
    struct Case {
        const char* pszPath;
        OutputFormat nFormat;
    };
    // ".mpg" passes with nothing before the dot, while "out_mpg" and "mpg" fail for want of one.
    const Case cases[] = {
        {"C:\\rec\\out.mpg", OUTPUT_PROGRAM_STREAM},
        {"/rec/OUT.MPG", OUTPUT_PROGRAM_STREAM},
        {"out.mPg", OUTPUT_PROGRAM_STREAM},
        {".mpg", OUTPUT_PROGRAM_STREAM},
        {"C:\\a.mpg\\out.mvp", OUTPUT_PACKET_STREAM},  // only the ending counts
        {"out.mpg.mvp", OUTPUT_PACKET_STREAM},
        {"out.mpeg", OUTPUT_PACKET_STREAM},
        {"out_mpg", OUTPUT_PACKET_STREAM},
        {"mpg", OUTPUT_PACKET_STREAM},
        {"out.mp", OUTPUT_PACKET_STREAM},
        {"", OUTPUT_PACKET_STREAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputFormatOfPath(c.pszPath), c.nFormat) << c.pszPath;
    }
}

}  // namespace
