// What yvlconv tells a person and a script, run as a program: names that would act on the terminal
// shown quoted, one --info --json object for every input with its failure, the bytes of names that
// are not UTF-8 in the JSON, and counts of one in the singular.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/recording_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A null field turns its check off, while an empty string does not: "" as pszStderr demands that
// the program wrote nothing at all to stderr.
constexpr const char* UNCHECKED = nullptr;  // a field of the table that says nothing

// One run of yvlconv and what must come of it. The exit status is compared in every row; the three
// text fields are compared only where they are not UNCHECKED.
struct ReportCase {
    const char* pszWhat;
    std::vector<std::string> args;
    int nExit;
    const char* pszJq;      // holds over stdout's objects, slurped into an array (jq -s)
    const char* pszStderr;  // the whole of stderr
    const char* pszShown;   // a text that stdout or stderr holds
};

// Gives the test a folder of its own with the inputs that the table names. Run starts yvlconv
// inside that folder, so rows use bare relative names and the expected messages hold no temporary
// path.
class YvlconvReports : public ::testing::Test {
protected:
    void SetUp() override {
        const RecordingBuilder eight = PacketRecording(8);
        // The two "bad" names differ in a single byte that is not valid UTF-8, so both read the
        // same once that byte is replaced by U+FFFD. Only the hex fields can then tell them apart.
        // The last name begins with the terminal sequence for red text.
        for (const char* pszName : {"show.yvl", "bad\xff.yvl", "bad\xfe.yvl", "\x1b[31mred.yvl"}) {
            ASSERT_TRUE(eight.Write(m_dir / pszName));
        }
        // The table expects one packet fewer than the blocks fed, at 8192 bytes each: eight blocks
        // give 7 * 8192 = 57344 bytes, and two blocks give the single packet that the singular
        // case needs.
        ASSERT_TRUE(PacketRecording(2).Write(m_dir / "two.yvl"));
        // These are 18 bytes, the size that the row for a file without packets expects.
        ASSERT_TRUE(WriteFileText(m_dir / "notes.txt", "no recording here\n"));
        fs::create_directories(m_dir / "folder");
        fs::create_directories(m_dir / "out");
    }
    ProgramResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {YVLCONV_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.strDirectory = m_dir.string();
        return RunProgram(argv, options);
    }
    // Whether jq finds the filter true of the JSON lines, slurped into one array.
    bool JqHolds(const std::string& filter, const std::string& strJson) {
        // The scratch file lies beside the inputs and is overwritten by each call, so no input may
        // be named out.json.
        const std::string scratch = m_dir / "out.json";
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns bool.
        EXPECT_TRUE(WriteFileText(scratch, strJson));
        // With -e, jq exits 0 only when its last result is neither false nor null, so the exit
        // status carries the answer.
        const ProgramResult r = RunProgram({"jq", "-s", "-e", filter, scratch});
        // A mistake in the filter or malformed JSON makes jq write to stderr; this tells it apart
        // from a filter that is simply false.
        EXPECT_EQ(r.strErr, "");
        return r.nExit == 0;
    }

    // Must stay declared before m_dir, which is initialised from it: members are initialised in
    // the order of their declaration.
    TempDir m_temp{"yvlconv-reports"};
    fs::path m_dir = m_temp.Path();
};

// A byte that a terminal acts on, other than the line end; npos when there is none.
size_t ControlByte(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Where char is signed, a byte such as 0xFF would be negative and count as below 0x20. As
        // unsigned it is 255 and passes, so bytes of non-ASCII names are not reported.
        const auto by = static_cast<unsigned char>(s[i]);
        // Tab and carriage return count as control bytes here as well; only the line end is
        // exempt.
        if ((by < 0x20 && by != '\n') || by == 0x7F) {
            return i;
        }
    }
    return std::string::npos;
}

// The fixture is set up once for the whole table, so files that one row writes are still there for
// the next. A row that converts to a name already written needs -f.
TEST_F(YvlconvReports, EachCaseSaysWhatHappenedInAFormThatCannotMislead) {
    // In the expected texts, '$'\n'' and '$'\033'' are shell quoting spelled out in visible
    // characters, not the bytes themselves.
    const ReportCase cases[] = {
        {"--info --json: a missing file has its object",
         {"--info", "--json", "missing.yvl"},
         1,
         "length == 1 and .[0] == {\"file\": \"missing.yvl\", "
         "\"error\": \"Invalid file! (No such file or directory)\"}",
         "yvlconv: missing.yvl: Invalid file! (No such file or directory)\n",
         UNCHECKED},
        {"--info --json: a folder",
         {"--info", "--json", "folder"},
         1,
         "length == 1 and .[0].file == \"folder\" and .[0].error == \"Invalid file! (Is a "
         "directory)\"",
         UNCHECKED,
         UNCHECKED},
        {"--info --json: a device",
         {"--info", "--json", "/dev/null"},
         1,
         ".[0].error == \"Invalid file! (not a regular file)\"",
         UNCHECKED,
         UNCHECKED},
        {"--info --json: a file without packets has its summary and the failure",
         {"--info", "--json", "notes.txt"},
         1,
         ".[0].size == 18 and .[0].error == \"no packets found, not a recording?\"",
         "yvlconv: notes.txt: no packets found, not a recording?\n",
         UNCHECKED},
        {"--info --json: a failure among recordings, one object each",
         {"--info", "--json", "missing.yvl", "show.yvl"},
         1,
         "length == 2 and .[0].error != null and .[1].error == null and .[1].size == 589824 and "
         "(.[1] | has(\"file_hex\") | not)",
         UNCHECKED,
         UNCHECKED},
        {"--json: names that differ only in bytes that are no UTF-8 differ in their bytes",
         {"-q", "--json", "-d", "out", "bad\xff.yvl", "bad\xfe.yvl"},
         0,
         "[.[].input] == [\"bad\\ufffd.yvl\", \"bad\\ufffd.yvl\"] and "
         "[.[].input_hex] == [\"626164ff2e79766c\", \"626164fe2e79766c\"] and "
         ".[0].output_hex == \"6f75742f626164ff2e6d7670\" and .[0].result == \"converted\"",
         "",
         UNCHECKED},
        {"--info --json: the same for a recording's name",
         {"--info", "--json", "bad\xff.yvl"},
         0,
         ".[0].file_hex == \"626164ff2e79766c\" and .[0].error == null",
         "",
         UNCHECKED},
        {"a line end in a name forges no second message",
         {"a\nyvlconv: forged.yvl"},
         1,
         UNCHECKED,
         "yvlconv: 'a'$'\\n''yvlconv: forged.yvl': Invalid file! (No such file or directory)\n",
         UNCHECKED},
        {"an escape sequence in a name recolours no summary line",
         {"-f", "\x1b[31mred.yvl"},
         0,
         UNCHECKED,
         UNCHECKED,
         "$'\\033''[31mred.yvl' -> $'\\033''[31mred.mvp' (57344 bytes)\n"},
        {"nor the text of --info",
         {"--info", "\x1b[31mred.yvl"},
         0,
         UNCHECKED,
         "",
         "$'\\033''[31mred.yvl': 589824 bytes, 8 video blocks and 0 audio blocks\n"},
        {"--stats: a count of one is singular",
         {"--stats", "-f", "two.yvl"},
         0,
         UNCHECKED,
         UNCHECKED,
         "  video: 2 blocks fed, 1 packet written, 0 packets cut, 8192 bytes written"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const ProgramResult r = Run(c.args);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        if (c.pszJq != nullptr) {
            EXPECT_TRUE(JqHolds(c.pszJq, r.strOut)) << c.pszJq << "\non: " << r.strOut;
        }
        if (c.pszStderr != nullptr) {
            // Compares the whole text, so a surplus line fails too. That is what catches a forged
            // second message, as ControlByte lets line ends through.
            EXPECT_EQ(r.strErr, c.pszStderr);
        }
        if (c.pszShown != nullptr) {
            // The streams are joined because a row does not say which of the two holds the text.
            EXPECT_NE((r.strOut + r.strErr).find(c.pszShown), std::string::npos)
                << r.strOut << r.strErr;
        }
        // Holds for every row, whatever it leaves unchecked, so a new row is tested for raw
        // control bytes without asking for it.
        EXPECT_EQ(ControlByte(r.strOut), std::string::npos) << r.strOut;
        EXPECT_EQ(ControlByte(r.strErr), std::string::npos) << r.strErr;
    }
}

}  // namespace
