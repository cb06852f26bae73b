// The main window right after start-up, under the locale the harness gives: its size against
// the client area its template makes, the twelve control rectangles, the texts and list
// columns, the focus, and the About box behind system command 0x10.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/wine/window_driver.h"

namespace {

INT_PTR CALLBACK MeasureProc(HWND, UINT uMsg, WPARAM, LPARAM) {
    return uMsg == WM_INITDIALOG;
}

// The client area that template 102 gives before the program's layout: the same template,
// made in this process, under the same locale and fonts.
SIZE TemplateClientSize() {
    SIZE size{0, 0};
    HMODULE hModule = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (hModule == nullptr) {
        return size;
    }
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(102), RT_DIALOG);
    if (hInfo != nullptr) {
        const auto* pby = static_cast<const uint8_t*>(LockResource(LoadResource(hModule, hInfo)));
        std::vector<uint8_t> copy(pby, pby + SizeofResource(hModule, hInfo));
        // Kept hidden; the style follows version, signature, help id and extended style.
        DWORD dwStyle;
        std::memcpy(&dwStyle, &copy[12], sizeof dwStyle);
        dwStyle &= ~static_cast<DWORD>(WS_VISIBLE);
        std::memcpy(&copy[12], &dwStyle, sizeof dwStyle);
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        HWND hDialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                                  reinterpret_cast<LPCDLGTEMPLATEA>(copy.data()),
                                                  nullptr, MeasureProc, 0);
        if (hDialog != nullptr) {
            RECT r;
            GetClientRect(hDialog, &r);
            size = SIZE{r.right - r.left, r.bottom - r.top};
            DestroyWindow(hDialog);
        }
    }
    FreeLibrary(hModule);
    return size;
}

// The texts of the About box that need more room than their static gives them: template 100
// made hidden in this process, under the same locale and fonts, each text measured as a
// static draws it, broken at words.
std::vector<std::string> AboutTextsThatDoNotFit() {
    std::vector<std::string> tooLong;
    HMODULE hModule = LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (hModule == nullptr) {
        return {"<the program file cannot be loaded>"};
    }
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(100), RT_DIALOG);
    HWND hDialog =
        hInfo == nullptr
            ? nullptr
            : CreateDialogIndirectParamA(
                  GetModuleHandleA(nullptr),
                  static_cast<LPCDLGTEMPLATEA>(LockResource(LoadResource(hModule, hInfo))), nullptr,
                  MeasureProc, 0);
    if (hDialog == nullptr) {
        FreeLibrary(hModule);
        return {"<template 100 cannot be made>"};
    }
    for (HWND hChild : ChildrenOf(hDialog)) {
        const LONG lStyle = GetWindowLongA(hChild, GWL_STYLE);
        if (ClassOf(hChild) != "Static" || (lStyle & SS_TYPEMASK) == SS_ICON) {
            continue;
        }
        const std::string text = WindowText(hChild);
        RECT room;
        GetClientRect(hChild, &room);
        HDC hdc = GetDC(hChild);
        HGDIOBJ hOld =
            SelectObject(hdc, reinterpret_cast<HGDIOBJ>(SendMessageA(hChild, WM_GETFONT, 0, 0)));
        RECT need = {0, 0, room.right, 0};
        const UINT uPrefix = (lStyle & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
        DrawTextA(hdc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | uPrefix);
        SelectObject(hdc, hOld);
        ReleaseDC(hChild, hdc);
        if (need.right > room.right || need.bottom > room.bottom) {
            tooLong.push_back(text + " (" + std::to_string(need.right) + "x" +
                              std::to_string(need.bottom) + " in " + std::to_string(room.right) +
                              "x" + std::to_string(room.bottom) + ")");
        }
    }
    DestroyWindow(hDialog);
    FreeLibrary(hModule);
    return tooLong;
}

std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// One program for the whole suite: start-up state is only looked at, never changed. Its first
// argument names a recording that is not there, which leaves every text and list as at a
// start without one; the others are ignored.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pProgram = new Program();
        s_bStarted = s_pProgram->Start("Y:\\show.yvl /s --help");
    }
    static void TearDownTestSuite() {
        if (s_pProgram->Running()) {
            PostMessageA(s_pProgram->Main(), WM_CLOSE, 0, 0);
            DWORD dwCode = 0;
            s_pProgram->WaitForExit(20000, &dwCode);
        }
        delete s_pProgram;
        s_pProgram = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_bStarted) << s_pProgram->Failure();
        ASSERT_TRUE(s_pProgram->Running());
    }
    Program& P() { return *s_pProgram; }

    static Program* s_pProgram;
    static bool s_bStarted;
};

Program* MainWindow::s_pProgram = nullptr;
bool MainWindow::s_bStarted = false;

TEST_F(MainWindow, IsTitledAndSizedByTheSystemLocale) {
    // Else the harness gave the wrong locale, and the sizes below would prove nothing.
    ASSERT_EQ(GetSystemDefaultLCID(), ExpectedLcid());
    EXPECT_EQ(WindowText(P().Main()), "YVL Converter 1.03");

    const SIZE client = TemplateClientSize();
    ASSERT_GT(client.cx, 0);
    RECT r;
    ASSERT_TRUE(GetWindowRect(P().Main(), &r));
    const SIZE window{r.right - r.left, r.bottom - r.top};
    if (ExpectedLcid() == 1042) {
        EXPECT_EQ(window.cx, client.cx + 7);
        EXPECT_EQ(window.cy, client.cy + 25);
    } else {
        EXPECT_EQ(window.cx, client.cx + 70);
        EXPECT_EQ(window.cy, client.cy);
    }
}

TEST_F(MainWindow, PutsTheTwelveControlsAtFixedPixelRectangles) {
    struct Place {
        int nId;
        RECT r;  // left, top, right, bottom in client pixels
    };
    const Place places[] = {
        {ID_INPUT_GROUP, {10, 10, 450, 115}},   {ID_INPUT_FOLDER, {20, 35, 370, 55}},
        {ID_READ, {375, 35, 440, 55}},          {ID_INPUT_LIST, {20, 65, 440, 100}},
        {ID_OUTPUT_GROUP, {10, 130, 450, 290}}, {ID_OUTPUT_FOLDER, {20, 155, 370, 175}},
        {ID_SAVE, {375, 155, 440, 175}},        {ID_OUTPUT_LIST, {20, 185, 440, 220}},
        {ID_PROGRESS, {20, 240, 370, 250}},     {ID_PERCENT, {375, 235, 440, 255}},
        {ID_START, {125, 300, 225, 320}},       {ID_EXIT, {235, 300, 335, 320}},
    };
    for (const Place& place : places) {
        HWND hItem = P().Item(place.nId);
        ASSERT_NE(hItem, nullptr) << "control " << place.nId;
        EXPECT_EQ(RectText(ChildRect(hItem)), RectText(place.r)) << "control " << place.nId;
    }
}

TEST_F(MainWindow, StartsWithItsTextsEmptyListsAndTheFocusOnExit) {
    EXPECT_EQ(P().Text(ID_INPUT_FOLDER), "Not selected");
    EXPECT_EQ(P().Text(ID_OUTPUT_FOLDER), "Not selected");
    EXPECT_EQ(P().Text(ID_PERCENT), "0 % ");
    EXPECT_EQ(P().Focus(), P().Item(ID_EXIT));

    const ListColumn expected[] = {{"file name", 205, LVCFMT_LEFT},
                                   {"file size (bytes)", 110, LVCFMT_LEFT},
                                   {"status", 100, LVCFMT_LEFT}};
    for (int nList : {ID_INPUT_LIST, ID_OUTPUT_LIST}) {
        SCOPED_TRACE("list " + std::to_string(nList));
        EXPECT_EQ(P().ItemCount(nList), 0);
        for (int n = 0; n < 3; ++n) {
            ListColumn column;
            ASSERT_TRUE(P().Column(nList, n, &column)) << "column " << n;
            EXPECT_EQ(column.text, expected[n].text);
            EXPECT_EQ(column.nWidth, expected[n].nWidth) << column.text;
            EXPECT_EQ(column.nFormat & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT) << column.text;
        }
        ListColumn extra;
        EXPECT_FALSE(P().Column(nList, 3, &extra)) << "a fourth column: " << extra.text;
        const DWORD_PTR dwExStyle =
            SendMessageA(P().Item(nList), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
        EXPECT_EQ(dwExStyle & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT),
                  static_cast<DWORD_PTR>(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT));
    }
}

TEST_F(MainWindow, SystemCommand0x10OpensTheModalAboutBox) {
    auto isAbout = [](HWND h) { return WindowText(h) == "About YVL_Converter"; };
    // Any command id whose low four bits differ opens it too; OK and Esc close it.
    for (WPARAM wCommand : {WPARAM{0x10}, WPARAM{0x13}}) {
        SCOPED_TRACE("system command " + std::to_string(wCommand));
        PostMessageA(P().Main(), WM_SYSCOMMAND, wCommand, 0);
        HWND hAbout = P().WaitForWindow(isAbout);
        ASSERT_NE(hAbout, nullptr);
        EXPECT_EQ(ClassOf(hAbout), "#32770");
        EXPECT_FALSE(IsWindowEnabled(P().Main())) << "the About box is not modal";

        std::vector<std::string> texts;
        bool bIcon = false;
        for (HWND hChild : ChildrenOf(hAbout)) {
            if ((GetWindowLongA(hChild, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                ClassOf(hChild) == "Static") {
                bIcon = SendMessageA(hChild, STM_GETICON, 0, 0) != 0;
            } else {
                texts.push_back(WindowText(hChild));
            }
        }
        EXPECT_TRUE(bIcon) << "no icon in the About box";
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[0], "YVL_Converter Version 1.0");
        EXPECT_EQ(WindowText(GetDlgItem(hAbout, IDOK)), "OK");

        if (wCommand == 0x10) {
            PostMessageA(hAbout, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hAbout, IDOK)));
        } else {
            P().PressKey(VK_ESCAPE);
        }
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hAbout); })) << "the About box stays";
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(P().Main()) != FALSE; }));
        EXPECT_TRUE(P().Running());
    }
}

TEST_F(MainWindow, TheAboutBoxTextsFitTheirLines) {
    EXPECT_EQ(AboutTextsThatDoNotFit(), std::vector<std::string>{});
}

TEST_F(MainWindow, ASecondCopyRunsBesideTheFirst) {
    Program second;
    ASSERT_TRUE(second.Start()) << second.Failure();
    EXPECT_NE(second.Main(), P().Main());
    EXPECT_EQ(WindowText(second.Main()), "YVL Converter 1.03");
    PostMessageA(second.Main(), WM_CLOSE, 0, 0);
    DWORD dwCode = 1;
    ASSERT_TRUE(second.WaitForExit(20000, &dwCode));
    EXPECT_EQ(dwCode, 0u);
    EXPECT_TRUE(P().Running());
    EXPECT_TRUE(IsWindow(P().Main()));
}

}  // namespace
