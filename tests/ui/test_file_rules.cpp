// The text rules of Read and Save, and the string operations they are made of.
#include <gtest/gtest.h>

#include <string>

#include "ui/afx/cstring.h"
#include "ui/file_rules.h"

namespace {

struct FolderCase {
    const char* pszPath;
    int nPathLen;  // -1: the path's own length
    int nNameLen;
    const char* pszFolder;
};

TEST(FileRules, FolderTextIsThePathWithoutNameAndSeparator) {
    const FolderCase cases[] = {
        {"C:\\rec\\show.yvl", -1, 8, "C:\\rec"},
        {"C:\\show.yvl", -1, 8, "C:"},  // a drive root keeps no backslash
        {"\\\\host\\share\\a.yvl", -1, 5, "\\\\host\\share"},
        {"D:\\a.yvl\\b.yvl", -1, 5, "D:\\a.yvl"},
        // Save measures before it appends ".mvp": the folder stays the folder.
        {"C:\\rec\\out.mvp", 10, 3, "C:\\rec"},
        {"C:\\rec\\OUT.MVP", 14, 7, "C:\\rec"},
        // Lengths that describe no folder give none rather than a bad copy.
        {"show.yvl", -1, 8, ""},
        {"", 0, 0, ""},
        {"C:\\x", -1, 10, ""},
    };
    for (const FolderCase& c : cases) {
        const CString strPath(c.pszPath);
        const int nPathLen = c.nPathLen >= 0 ? c.nPathLen : strPath.GetLength();
        EXPECT_STREQ(FolderText(strPath, nPathLen, c.nNameLen), c.pszFolder) << c.pszPath;
    }
}

TEST(FileRules, ProposalReplacesEveryExactYvl) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\rec\\show.yvl", "C:\\rec\\show.mvp"},
        {"D:\\a.yvl\\b.yvl", "D:\\a.mvp\\b.mvp"},    // folder names too
        {"C:\\rec\\SHOW.YVL", "C:\\rec\\SHOW.YVL"},  // case-sensitive
        {"C:\\rec\\show.Yvl", "C:\\rec\\show.Yvl"},
        {"C:\\x.yvl.yvl", "C:\\x.mvp.mvp"},
        {"C:\\a.yvlx", "C:\\a.mvpx"},  // anywhere, not only at the end
        {"C:\\a..yvl", "C:\\a..mvp"},
        {"C:\\rec\\show.mvp", "C:\\rec\\show.mvp"},
        {"", ""},  // a Save before any Read proposes nothing
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ProposeOutputPath(c.first), c.second) << c.first;
    }
}

TEST(FileRules, ExtensionTestLooksAtTheLastFourCharactersLowerCased) {
    const std::pair<const char*, bool> cases[] = {
        {"out.mvp", true}, {"OUT.MVP", true}, {"x.MvP", true},      {".mvp", true},
        {"out", false},    {"mvp", false},    {"a.mvp.txt", false}, {"a.mvpx", false},
        {"", false},       {"a_mvp", false},  {"a.mv", false},      {"x.yvl", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasOutputExtension(c.first), c.second) << c.first;
    }
}

TEST(FileRules, TheSaveDialogOffersThePacketStreamFirstThenTheProgramAndTransportStreams) {
    EXPECT_STREQ(SaveDialogFilter(), "mvp File (*.mvp)|*.mvp|MPEG program stream (*.mpg)|*.mpg|"
                                     "MPEG transport stream (*.ts)|*.ts|");
}

TEST(FileRules, TheSaveTypeChoosesTheExtensionThatIsTestedAndAppended) {
    EXPECT_STREQ(OutputExtensionOf(1), ".mvp");
    EXPECT_STREQ(OutputExtensionOf(2), ".mpg");
    EXPECT_STREQ(OutputExtensionOf(3), ".ts");
    // An index the dialog should never report keeps the first type's rule.
    EXPECT_STREQ(OutputExtensionOf(0), ".mvp");
    EXPECT_STREQ(OutputExtensionOf(4), ".mvp");

    struct Case {
        const char* pszName;
        const char* pszExtension;
        bool bHasIt;
    };
    const Case cases[] = {
        {"out.mpg", ".mpg", true},
        {"OUT.MPG", ".mpg", true},
        {"a.Mpg", ".mpg", true},
        {"out", ".mpg", false},
        {"a.mvp", ".mpg", false},
        {"a.mpg.mvp", ".mpg", false},
        {"mpg", ".mpg", false},
        {"a.mpeg", ".mpg", false},
        // The first type: a program stream's name still gets ".mvp".
        {"a.mpg", ".mvp", false},
        {"a.mvp", ".mvp", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasOutputExtension(c.pszName, c.pszExtension), c.bHasIt)
            << c.pszName << " " << c.pszExtension;
    }
}

TEST(CStringOps, ReplaceCountsAndNeverOverlaps) {
    CString str("aaaa");
    EXPECT_EQ(str.Replace("aa", "b"), 2);
    EXPECT_STREQ(str, "bb");

    CString strGrow("xyx");
    EXPECT_EQ(strGrow.Replace("x", "xx"), 2);  // replaced text is not searched again
    EXPECT_STREQ(strGrow, "xxyxx");

    CString strSame("abc");
    EXPECT_EQ(strSame.Replace("", "z"), 0);
    EXPECT_EQ(strSame.Replace("q", "z"), 0);
    EXPECT_EQ(strSame.Replace("b", ""), 1);
    EXPECT_STREQ(strSame, "ac");
}

TEST(CStringOps, RightLeftAndLowerStayInBounds) {
    const CString str("Ab.MVP");
    EXPECT_STREQ(str.Right(4), ".MVP");
    EXPECT_STREQ(str.Right(6), "Ab.MVP");
    EXPECT_STREQ(str.Right(100), "Ab.MVP");
    EXPECT_STREQ(str.Right(0), "");
    EXPECT_STREQ(str.Right(-1), "");
    EXPECT_STREQ(str.Left(2), "Ab");
    EXPECT_STREQ(str.Left(100), "Ab.MVP");
    EXPECT_STREQ(str.Left(-3), "");

    CString strLower("A\xC4Z[@");
    strLower.MakeLower();
    EXPECT_STREQ(strLower, "a\xC4z[@");  // only A-Z change
    EXPECT_EQ(str.GetLength(), 6);

    CString strAppend;
    EXPECT_TRUE(strAppend.IsEmpty());
    strAppend += "out";
    strAppend += nullptr;
    strAppend += ".mvp";
    EXPECT_STREQ(strAppend, "out.mvp");
    EXPECT_STREQ(CString(nullptr), "");
}

}  // namespace
