// The program file's resources, read as data the way Explorer and a resource viewer read them:
// the version block with its keys in order, the icon group, the string and both dialog
// templates byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/window_driver.h"
#include "yvl_version.h"

namespace {

// 1033 is 0x0409, the language that also opens the string table's key "040904B0" and,
// byte-swapped, the Translation value checked further down.
constexpr WORD LANG_EN_US = 1033;
constexpr WORD LANG_KO_KR = 1042;

// One module handle serves the whole suite. SetUpTestSuite loads it once, SetUp stops a test when
// the load failed, and the static helpers turn resources into plain vectors that the tests then
// parse.
class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As a data file the program is mapped without its entry point running or its imports
        // being resolved, so nothing of it executes here. A failed load leaves null, which SetUp
        // reports.
        s_hModule = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() {
        // The suite is torn down after a failed load too, and then there is no module to free.
        if (s_hModule != nullptr) {
            FreeLibrary(s_hModule);
        }
    }
    // ASSERT in SetUp keeps the test body from running, so the tests can use s_hModule without a
    // check of their own.
    void SetUp() override {
        ASSERT_NE(s_hModule, nullptr) << "cannot load " << ProgramPath() << " as data";
    }

    // The bytes of one resource in one language; empty when there is none.
    static std::vector<uint8_t> Bytes(LPCSTR pszType, LPCSTR pszName, WORD wLang) {
        // FindResourceExA takes the type before the name, the reverse of FindResourceA, which the
        // icon test calls. Swapped arguments would still compile, as both are LPCSTR.
        HRSRC hInfo = FindResourceExA(s_hModule, pszType, pszName, wLang);
        if (hInfo == nullptr) {
            return {};
        }
        // The locked memory belongs to the module. The vector built from it is a copy, which a
        // Reader can refer to for as long as the test needs.
        const auto* pby = static_cast<const uint8_t*>(LockResource(LoadResource(s_hModule, hInfo)));
        return std::vector<uint8_t>(pby, pby + SizeofResource(s_hModule, hInfo));
    }
    // Gathers each language a resource exists in. The tests compare the whole list with a single
    // entry, so a stray second language fails as a missing one does.
    static std::vector<WORD> Languages(LPCSTR pszType, LPCSTR pszName) {
        std::vector<WORD> langs;
        EnumResourceLanguagesA(s_hModule, pszType, pszName, CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&langs));
        return langs;
    }

    // lParam is the caller's vector, passed through the enumeration. TRUE asks for the next entry;
    // FALSE would end the list early.
    static BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD wLang, LONG_PTR lParam) {
        reinterpret_cast<std::vector<WORD>*>(lParam)->push_back(wLang);
        return TRUE;
    }
    // A numeric id arrives as a pointer whose value is the number itself, so it must not be read
    // as text: id 128 becomes "#128", while a real string is copied.
    static BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR pszName, LONG_PTR lParam) {
        reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(
            IS_INTRESOURCE(pszName) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(pszName))
                                    : std::string(pszName));
        return TRUE;
    }

    static HMODULE s_hModule;
};

HMODULE Resources::s_hModule = nullptr;

// Little-endian reads over a resource, with the alignment rules of the two formats.
class Reader {
public:
    // Keeps a reference, not a copy, so the vector must outlive the reader.
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    size_t Offset() const { return m_n; }
    bool Failed() const { return m_bFailed; }
    // Takes any position without a check. One past the end shows up at the next read, which Get
    // refuses.
    void Seek(size_t n) { m_n = n; }
    // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. Offsets count from the start of
    // the resource, which is where both formats measure their alignment from.
    void AlignTo4() { m_n = (m_n + 3) & ~size_t{3}; }
    // Get has already moved the position on, so the byte just granted lies behind it, at m_n - 1.
    // U16 looks back two bytes for the same reason.
    uint8_t U8() { return Get(1) ? m_bytes[m_n - 1] : 0; }
    uint16_t U16() {
        return Get(2) ? static_cast<uint16_t>(m_bytes[m_n - 2] | m_bytes[m_n - 1] << 8) : 0;
    }
    // The low half is read in a statement of its own, because the operands of | have no fixed
    // order and the two reads must follow the file.
    uint32_t U32() {
        const uint32_t uLow = U16();
        return uLow | static_cast<uint32_t>(U16()) << 16;
    }
    // Gives back the sign: an id stored as 0xFFFF reads as -1, as the About box's static controls
    // have it.
    int16_t S16() { return static_cast<int16_t>(U16()); }
    // Consumes the closing zero as well, so the position ends just behind the string. A failed
    // read yields 0 and so ends the loop too. Characters beyond ASCII become '?', which no
    // expected text contains.
    std::string WideString() {
        std::string s;
        for (uint16_t w = U16(); w != 0 && !m_bFailed; w = U16()) {
            s += w < 0x80 ? static_cast<char>(w) : '?';
        }
        return s;
    }
    // Ordinal or string, as in dialog templates: "" for none, "#n" for an ordinal.
    std::string NameOrOrdinal() {
        const uint16_t w = U16();
        if (w == 0x0000) {
            return "";
        }
        if (w == 0xFFFF) {
            return "#" + std::to_string(U16());
        }
        // The word was neither marker, so it is the string's first character; step back and read
        // it again as part of the string.
        m_n -= 2;
        return WideString();
    }

private:
    // Each read passes through here. The first one that would overrun sets m_bFailed for good, and
    // later reads return 0 without moving. A parser can therefore run to its end and test Failed()
    // once.
    bool Get(size_t n) {
        if (m_bFailed || m_n + n > m_bytes.size()) {
            m_bFailed = true;
            return false;
        }
        m_n += n;
        return true;
    }
    const std::vector<uint8_t>& m_bytes;
    size_t m_n = 0;
    bool m_bFailed = false;
};

// One node of a version block: key, value and children, in file order.
struct VersionNode {
    // wType 1 marks a text value, stored as 16-bit characters. The value is kept as raw bytes
    // either way, and TextValue decodes it where text is wanted.
    std::string key;
    uint16_t wType = 0;
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;
};

// Reads a node and, by recursion, its children. The head is three words: the length of the whole
// node, the length of its value, and the type. The key follows, then the value, then the children,
// with padding to four bytes between them. The reader is left where a sibling would start.
VersionNode ParseVersionNode(Reader& r, const std::vector<uint8_t>& bytes) {
    VersionNode node;
    const size_t nStart = r.Offset();
    const uint16_t wLength = r.U16();
    const uint16_t wValueLength = r.U16();
    node.wType = r.U16();
    node.key = r.WideString();
    r.AlignTo4();
    // Text values count 16-bit characters, binary ones bytes.
    const size_t nValueBytes = node.wType == 1 ? wValueLength * 2u : wValueLength;
    // wLength counts from the node's first byte, hence nStart and not the current offset. The
    // minimum keeps a length that overstates the node within the resource.
    const size_t nEnd = std::min(nStart + wLength, bytes.size());
    const size_t nValueEnd = std::min(r.Offset() + nValueBytes, nEnd);
    node.value.assign(bytes.begin() + static_cast<ptrdiff_t>(r.Offset()),
                      bytes.begin() + static_cast<ptrdiff_t>(nValueEnd));
    r.Seek(nValueEnd);
    r.AlignTo4();
    while (r.Offset() + 6 < nEnd && !r.Failed()) {
        node.children.push_back(ParseVersionNode(r, bytes));
        r.AlignTo4();
    }
    // The node's own length decides where the next one starts, wherever the parsing of the
    // children stopped.
    r.Seek(nEnd);
    r.AlignTo4();
    return node;
}

// Joins byte pairs, low byte first, up to the first zero or the end of the value: 31 00 2E 00 00
// 00 gives "1.". An empty value and a lone terminator both give "", which is what the empty
// entries expect.
std::string TextValue(const VersionNode& node) {
    std::string s;
    for (size_t n = 0; n + 1 < node.value.size(); n += 2) {
        const uint16_t w = static_cast<uint16_t>(node.value[n] | node.value[n + 1] << 8);
        if (w == 0) {
            break;
        }
        s += static_cast<char>(w);
    }
    return s;
}

// Returns the first child with that key, or null. The pointer leads into node.children, so it is
// good only while the parent node lives unchanged.
const VersionNode* Child(const VersionNode& node, const std::string& key) {
    for (const auto& child : node.children) {
        if (child.key == key) {
            return &child;
        }
    }
    return nullptr;
}

TEST_F(Resources, VersionBlockHasTheFixedPartTheKeysInOrderAndTheTranslation) {
    EXPECT_EQ(Languages(RT_VERSION, MAKEINTRESOURCEA(1)), std::vector<WORD>{LANG_EN_US});
    const std::vector<uint8_t> bytes = Bytes(RT_VERSION, MAKEINTRESOURCEA(1), LANG_EN_US);
    ASSERT_FALSE(bytes.empty());
    Reader r(bytes);
    const VersionNode root = ParseVersionNode(r, bytes);
    ASSERT_FALSE(r.Failed());
    EXPECT_EQ(root.key, "VS_VERSION_INFO");

    // The size is asserted before the copy below, which reads a full VS_FIXEDFILEINFO from the
    // value.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // The project's version, as CMake sets it.
    const DWORD dwVersion[] = {YVL_VERSION_RC};
    // MAKELONG takes the low word first, so the major number goes second, into the high word:
    // version 1, 2 gives 0x00010002.
    EXPECT_EQ(fixed.dwFileVersionMS, MAKELONG(dwVersion[1], dwVersion[0]));
    EXPECT_EQ(fixed.dwFileVersionLS, MAKELONG(dwVersion[3], dwVersion[2]));
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileSubtype, 0u);

    const VersionNode* pStrings = Child(root, "StringFileInfo");
    ASSERT_NE(pStrings, nullptr);
    ASSERT_EQ(pStrings->children.size(), 1u);
    const VersionNode& table = pStrings->children[0];
    // Language 0x0409 and code page 0x04B0 (1200, Unicode), written as eight hex digits.
    EXPECT_EQ(table.key, "040904B0");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", ""},
        {"FileDescription",
         "YVL_Converter: recordings to .mvp packet streams or .mpg MPEG-2 program streams"},
        {"FileVersion", YVL_VERSION_RC_TEXT},
        {"InternalName", "YVL_Converter"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "YVL_Converter.EXE"},
        {"ProductName", "YVL_Converter Application"},
        {"ProductVersion", YVL_VERSION_RC_TEXT},
    };
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto& entry : table.children) {
        actual.emplace_back(entry.key, TextValue(entry));
    }
    // Vectors of pairs compare in order, so a moved, extra or missing entry fails just as a
    // changed text does.
    EXPECT_EQ(actual, expected);

    const VersionNode* pVars = Child(root, "VarFileInfo");
    ASSERT_NE(pVars, nullptr);
    const VersionNode* pTranslation = Child(*pVars, "Translation");
    ASSERT_NE(pTranslation, nullptr);
    // The same pair as the table's key, as two little-endian words: 0x0409 is stored as 09 04, and
    // 0x04B0 as B0 04. Explorer uses this value to find the string table, so the two must agree.
    EXPECT_EQ(pTranslation->value, (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
}

TEST_F(Resources, IconGroup128IsTheOnlyGroupWithTwoSixteenColourImages) {
    std::vector<std::string> groups;
    EnumResourceNamesA(s_hModule, RT_GROUP_ICON, CollectName, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, std::vector<std::string>{"#128"});
    EXPECT_EQ(Languages(RT_GROUP_ICON, MAKEINTRESOURCEA(128)), std::vector<WORD>{LANG_KO_KR});

    const std::vector<uint8_t> group = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEA(128), LANG_KO_KR);
    ASSERT_FALSE(group.empty());
    Reader r(group);
    EXPECT_EQ(r.U16(), 0);  // reserved
    EXPECT_EQ(r.U16(), 1);  // icons, not cursors
    const uint16_t wCount = r.U16();
    ASSERT_EQ(wCount, 2);
    std::vector<int> sizes;
    for (int n = 0; n < wCount; ++n) {
        const int nWidth = r.U8();
        const int nHeight = r.U8();
        const int nColours = r.U8();
        r.U8();
        const int nPlanes = r.U16();
        const int nBits = r.U16();
        r.U32();
        // In a resource the group's entry ends with the id of an RT_ICON resource, where an .ico
        // file has an offset. The id leads to the image checked below.
        const uint16_t wId = r.U16();
        ASSERT_FALSE(r.Failed());
        EXPECT_EQ(nWidth, nHeight);
        EXPECT_EQ(nColours, 16) << "image " << n;
        EXPECT_EQ(nPlanes, 1) << "image " << n;
        EXPECT_EQ(nBits, 4) << "image " << n;
        sizes.push_back(nWidth);

        // The image itself must say the same: a 4-bit DIB of that size (height doubled for
        // the mask).
        HRSRC hImage = FindResourceA(s_hModule, MAKEINTRESOURCEA(wId), RT_ICON);
        ASSERT_NE(hImage, nullptr) << "image " << wId;
        // Guards the copy of the header that follows.
        ASSERT_GE(SizeofResource(s_hModule, hImage), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        std::memcpy(&header, LockResource(LoadResource(s_hModule, hImage)), sizeof header);
        EXPECT_EQ(header.biWidth, nWidth);
        EXPECT_EQ(header.biHeight, 2 * nHeight);
        EXPECT_EQ(header.biBitCount, 4);
    }
    EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
}

TEST_F(Resources, String101IsTheAboutEntry) {
    char sz[256] = {};
    EXPECT_GT(LoadStringA(s_hModule, 101, sz, sizeof sz), 0);
    EXPECT_STREQ(sz, "&About YVL_Converter...");
    // Strings live in tables of 16: 101 is in table 7.
    EXPECT_EQ(Languages(RT_STRING, MAKEINTRESOURCEA(101 / 16 + 1)), std::vector<WORD>{LANG_EN_US});
}

// The common form of a control from either kind of template. In items read from the program
// dwStyle is the complete style; the expected ones leave out two bits, which ExpectItems adds.
struct TemplateItem {
    int nId;
    std::string cls;
    std::string text;
    DWORD dwStyle;  // beyond WS_CHILD | WS_VISIBLE
    DWORD dwExStyle;
    short x, y, cx, cy;
};

// Turns a control into one line of text, so that a failed comparison shows all its fields side by
// side.
std::string Describe(const TemplateItem& item) {
    char sz[256];
    std::snprintf(sz, sizeof sz,
                  "id %d, class %s, text \"%s\", style 0x%08lX, ex 0x%08lX, %d %d %d %d", item.nId,
                  item.cls.c_str(), item.text.c_str(), static_cast<unsigned long>(item.dwStyle),
                  static_cast<unsigned long>(item.dwExStyle), item.x, item.y, item.cx, item.cy);
    return sz;
}

// Dialog classes written as atoms are named as the resource compiler's keywords name them.
std::string ClassName(const std::string& raw) {
    // The templates store the predefined classes as atoms, 0x0080 for buttons and 0x0082 for
    // statics, which NameOrOrdinal writes in decimal as "#128" and "#130".
    if (raw == "#128") {
        return "button";
    }
    if (raw == "#130") {
        return "static";
    }
    std::string s = raw;
    // Class names are compared without regard to case. The expected names pass through here too,
    // so "SysListView32" in a table matches any spelling in the file. The cast is needed because
    // tolower is undefined for negative values.
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The count is asserted first because the loop indexes both vectors by the expected size. The
// assertion leaves this helper only, not the calling test.
void ExpectItems(const std::vector<TemplateItem>& actual,
                 const std::vector<TemplateItem>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
        TemplateItem want = expected[n];
        want.cls = ClassName(want.cls);
        want.dwStyle |= WS_CHILD | WS_VISIBLE;
        EXPECT_EQ(Describe(actual[n]), Describe(want)) << "control #" << n + 1;
    }
}

constexpr DWORD LIST_STYLE = LVS_REPORT | LVS_NOSCROLL | LVS_NOSORTHEADER | WS_BORDER;

TEST_F(Resources, MainTemplate102IsExtendedWithItsTwelveControlsInTabOrder) {
    EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEA(102)), std::vector<WORD>{LANG_EN_US});
    const std::vector<uint8_t> bytes = Bytes(RT_DIALOG, MAKEINTRESOURCEA(102), LANG_EN_US);
    ASSERT_FALSE(bytes.empty());
    Reader r(bytes);
    // A version of 1 followed by 0xFFFF marks the extended form. A classic template has its style
    // in these four bytes, as the About test reads it.
    EXPECT_EQ(r.U16(), 1);       // dialog version
    EXPECT_EQ(r.U16(), 0xFFFF);  // extended form
    EXPECT_EQ(r.U32(), 0u);      // help id
    // The extended form puts the extended style before the style; the classic form has them the
    // other way round, for the dialog and for each control.
    EXPECT_EQ(r.U32(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(r.U32(), static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                          DS_MODALFRAME | DS_SETFONT));
    const uint16_t wItems = r.U16();
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 262);
    EXPECT_EQ(r.S16(), 225);
    EXPECT_EQ(r.NameOrOrdinal(), "");  // no menu
    EXPECT_EQ(r.NameOrOrdinal(), "");  // the default class
    EXPECT_EQ(r.WideString(), "YVL_Converter");
    // The font fields are present because DS_SETFONT is set. Weight, italic and character set
    // belong to the extended form; the classic one has just the size and the face name.
    EXPECT_EQ(r.U16(), 8);  // points
    EXPECT_EQ(r.U16(), 0);  // weight
    EXPECT_EQ(r.U8(), 0);   // not italic
    EXPECT_EQ(r.U8(), DEFAULT_CHARSET);
    EXPECT_EQ(r.WideString(), "MS Sans Serif");

    std::vector<TemplateItem> items;
    for (int n = 0; n < wItems && !r.Failed(); ++n) {
        // Each control starts on a four-byte boundary, while the strings before it can end on any
        // even offset.
        r.AlignTo4();
        TemplateItem item;
        r.U32();  // help id
        item.dwExStyle = r.U32();
        item.dwStyle = r.U32();
        item.x = r.S16();
        item.y = r.S16();
        item.cx = r.S16();
        item.cy = r.S16();
        // The id takes 32 bits here but 16 in a classic template.
        item.nId = static_cast<int>(r.U32());
        item.cls = ClassName(r.NameOrOrdinal());
        item.text = r.NameOrOrdinal();
        const uint16_t wExtra = r.U16();
        // Creation data may follow a control. Its length must be skipped, or the next control
        // would be read from the middle of it.
        r.Seek(r.Offset() + wExtra);
        items.push_back(item);
    }
    ASSERT_FALSE(r.Failed());
    const DWORD STATIC_BOX = SS_LEFT | SS_CENTERIMAGE | WS_GROUP;
    ExpectItems(
        items,
        {
            {2, "button", "&Exit", BS_PUSHBUTTON | WS_TABSTOP, 0, 133, 198, 50, 14},
            {1003, "static", "Not selected", STATIC_BOX, WS_EX_CLIENTEDGE, 10, 22, 200, 14},
            {1001, "button", "&Read", BS_PUSHBUTTON | WS_TABSTOP, 0, 213, 22, 36, 14},
            {1002, "SysListView32", "List1", LIST_STYLE, 0, 10, 43, 60, 27},
            {1011, "button", "Input file :", BS_GROUPBOX, 0, 5, 7, 252, 69},
            {1004, "static", "Not selected", STATIC_BOX, WS_EX_CLIENTEDGE, 10, 99, 200, 14},
            {1005, "button", "&Save", BS_PUSHBUTTON | WS_TABSTOP, 0, 213, 99, 36, 14},
            {1006, "SysListView32", "List1", LIST_STYLE | WS_TABSTOP, 0, 10, 119, 60, 27},
            {1012, "button", "Output file :", BS_GROUPBOX, 0, 5, 81, 252, 108},
            {1007, "msctls_progress32", "Progress1", WS_BORDER, 0, 10, 151, 200, 9},
            {1008, "button", "&Start", BS_PUSHBUTTON | WS_TABSTOP, 0, 78, 198, 50, 14},
            {1009, "static", "0 % ", SS_RIGHT | SS_CENTERIMAGE | WS_GROUP, 0, 213, 148, 36, 14},
        });
}

TEST_F(Resources, AboutTemplate100IsClassicWithIconTextsAndOk) {
    EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEA(100)), std::vector<WORD>{LANG_EN_US});
    const std::vector<uint8_t> bytes = Bytes(RT_DIALOG, MAKEINTRESOURCEA(100), LANG_EN_US);
    ASSERT_FALSE(bytes.empty());
    Reader r(bytes);
    EXPECT_EQ(r.U32(),
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(r.U32(), 0u);  // extended style
    const uint16_t wItems = r.U16();
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 235);
    EXPECT_EQ(r.S16(), 55);
    EXPECT_EQ(r.NameOrOrdinal(), "");
    EXPECT_EQ(r.NameOrOrdinal(), "");
    EXPECT_EQ(r.WideString(), "About YVL_Converter");
    EXPECT_EQ(r.U16(), 8);
    EXPECT_EQ(r.WideString(), "MS Sans Serif");

    std::vector<TemplateItem> items;
    for (int n = 0; n < wItems && !r.Failed(); ++n) {
        r.AlignTo4();
        TemplateItem item;
        item.dwStyle = r.U32();
        item.dwExStyle = r.U32();
        item.x = r.S16();
        item.y = r.S16();
        item.cx = r.S16();
        item.cy = r.S16();
        // Read as signed, so that the statics' 0xFFFF compares equal to the -1 in the table.
        item.nId = r.S16();
        item.cls = ClassName(r.NameOrOrdinal());
        item.text = r.NameOrOrdinal();
        const uint16_t wExtra = r.U16();
        r.Seek(r.Offset() + wExtra);
        items.push_back(item);
    }
    ASSERT_FALSE(r.Failed());
    // Asserted here, ahead of ExpectItems' own count, because items[2] is used next.
    ASSERT_EQ(items.size(), 4u);
    // The second line's text is the program's own choice.
    EXPECT_FALSE(items[2].text.empty());
    // The third control's text is fed back as its own expectation, so it matches by construction;
    // its class, style and place are still compared.
    ExpectItems(
        items, {
                   {-1, "static", "#128", SS_ICON, 0, 11, 17, 20, 20},
                   {-1, "static", "YVL_Converter Version 1.0", SS_LEFT | SS_NOPREFIX | WS_GROUP, 0,
                    40, 10, 119, 8},
                   {-1, "static", items[2].text, SS_LEFT | WS_GROUP, 0, 40, 25, 119, 8},
                   {1, "button", "OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0, 178, 7, 50, 14},
               });
}

}  // namespace
