// Folder macros: known folders named between delimiters in a path.
#include <gtest/gtest.h>

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/foldermacro.h"

namespace {

// Returns an empty string when the shell can't supply the folder, so callers can tell a failed
// lookup from a path.
std::wstring Known(REFKNOWNFOLDERID id) {
    PWSTR psz = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &psz))) path = psz;
    // The shell allocates the string, and the caller has to free it whether or not the call
    // succeeded. CoTaskMemFree accepts the null left by a failure.
    CoTaskMemFree(psz);
    return path;
}

// Each wide character is cut to one char on its own, so only ASCII survives. That is enough for
// failure messages and must not be used for paths under test.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

class FolderMacroTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no expander state carries over between tests.
    std::unique_ptr<PathMacroExpander> expander = CreatePathMacroExpander();
};

TEST_F(FolderMacroTest, NamesExpandToTheirFoldersWhateverTheirCase) {
    struct Case {
        const wchar_t* name;
        const KNOWNFOLDERID* id;
    };
    // Several names may stand for one folder: "appdata" and "RoamingAppData" both give the roaming
    // folder, not the local one. The mixed case of the names is part of the check.
    const Case cases[] = {
        {L"Desktop", &FOLDERID_Desktop},
        {L"DOCUMENTS", &FOLDERID_Documents},
        {L"appdata", &FOLDERID_RoamingAppData},
        {L"RoamingAppData", &FOLDERID_RoamingAppData},
        {L"windir", &FOLDERID_Windows},
        {L"windows", &FOLDERID_Windows},
        {L"user", &FOLDERID_Profile},
        {L"profile", &FOLDERID_Profile},
        {L"users", &FOLDERID_UserProfiles},
        {L"userprofiles", &FOLDERID_UserProfiles},
        {L"syswow64", &FOLDERID_SystemX86},
        {L"systemx86", &FOLDERID_SystemX86},
        {L"localappdata", &FOLDERID_LocalAppData},
        {L"programdata", &FOLDERID_ProgramData},
        {L"system", &FOLDERID_System},
        {L"programfiles", &FOLDERID_ProgramFiles},
    };
    for (const Case& c : cases) {
        const std::wstring folder = Known(*c.id);
        // An empty folder would turn the expected text into just "\trace.log", so the test stops
        // here instead of comparing against a meaningless path.
        ASSERT_FALSE(folder.empty()) << Narrow(c.name);
        EXPECT_EQ(expander->ExpandPathMacroSyntax(std::wstring(L"[") + c.name + L"]\\trace.log",
                                                  PATH_MACRO_DEFAULT),
                  folder + L"\\trace.log")
            << Narrow(c.name);
    }
}

TEST_F(FolderMacroTest, KelWorkIsWindowsFolderWithKelwork) {
    // The text on both sides is joined with no separator added. With Windows in C:\Windows the
    // result is "xC:\Windows\kelworky".
    EXPECT_EQ(expander->ExpandPathMacroSyntax(L"x[KelWork]y", PATH_MACRO_DEFAULT),
              L"x" + Known(FOLDERID_Windows) + L"\\kelworky");
}

TEST_F(FolderMacroTest, TextOutsideMacroKeepsEveryCharacter) {
    // Accented and Japanese characters don't fit together in one ordinary single-byte code page,
    // so a conversion to narrow text on the way would show up as a changed tail.
    const std::wstring tail = L"\\\u00e9t\u00e9\\\u65e5\u672c\u8a9e.log";
    EXPECT_EQ(expander->ExpandPathMacroSyntax(L"[windows]" + tail, PATH_MACRO_DEFAULT),
              Known(FOLDERID_Windows) + tail);
}

TEST_F(FolderMacroTest, UnusableMacroLeavesTextUnchanged) {
    // In order: an unknown name, no closing delimiter, no opening delimiter, an empty name, an
    // unknown name before a known one, no macro, and empty text. The result must equal the input,
    // with nothing removed.
    const wchar_t* cases[] = {
        L"[nosuchfolder]\\a.log",
        L"[windows\\a.log",
        L"windows]\\a.log",
        L"[]\\a.log",
        L"[nosuchfolder][windows]\\a.log", // only the first macro counts
        L"C:\\plain\\a.log",
        L"",
    };
    for (const wchar_t* text : cases)
        EXPECT_EQ(expander->ExpandPathMacroSyntax(text, PATH_MACRO_DEFAULT), text) << Narrow(text);
}

TEST_F(FolderMacroTest, OnlyFirstMacroIsExpanded) {
    // "system" is a name that expands elsewhere, so it stays in brackets here only because it
    // comes second.
    EXPECT_EQ(expander->ExpandPathMacroSyntax(L"[windows]\\[system]", PATH_MACRO_DEFAULT),
              Known(FOLDERID_Windows) + L"\\[system]");
}

TEST_F(FolderMacroTest, EachSyntaxUsesItsDelimiters) {
    const std::wstring win = Known(FOLDERID_Windows);
    struct Case {
        int syntax;
        const wchar_t* text;
    };
    // The number 42 belongs to no syntax tested here and is expected to act like the default, with
    // square brackets.
    const Case cases[] = {
        {PATH_MACRO_DEFAULT, L"[windows]\\a"},
        {PATH_MACRO_UNKNOWN, L"[windows]\\a"},
        {PATH_MACRO_BRACKETS, L"[windows]\\a"},
        {PATH_MACRO_BRACES, L"{windows}\\a"},
        {PATH_MACRO_CPP, L"{windows}\\a"},
        {PATH_MACRO_PARENTHESES, L"(windows)\\a"},
        {PATH_MACRO_ENVVAR, L"%windows%\\a"},
        {PATH_MACRO_BATCH, L"%windows%\\a"},
        {PATH_MACRO_MAKE, L"$(windows)\\a"},
        {PATH_MACRO_XMLTAG, L"<windows>\\a"},
        {42, L"[windows]\\a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expander->ExpandPathMacroSyntax(c.text, c.syntax), win + L"\\a") << c.syntax;
    // Two adjacent signs name nothing.
    EXPECT_EQ(expander->ExpandPathMacroSyntax(L"%%windows%", PATH_MACRO_ENVVAR), L"%%windows%");
}

TEST_F(FolderMacroTest, DelimiterTextForms) {
    const std::wstring win = Known(FOLDERID_Windows);
    struct Case {
        const wchar_t* delimiters;
        const wchar_t* text;
    };
    // Empty text means square brackets. One character, or a run such as "@@@", serves at both
    // ends, while "<>" is split into an opening and a closing half. With blanks, the first word
    // opens and the last one closes, so "mid" is ignored.
    const Case cases[] = {
        {L"", L"[windows]\\a"},        {L"#", L"#windows#\\a"},       {L"<>", L"<windows>\\a"},
        {L"@@@", L"@@@windows@@@\\a"}, {L"${ x }", L"${windows}\\a"}, {L"<< mid >>", L"<<windows>>\\a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expander->ExpandPathMacroDelimited(c.text, c.delimiters), win + L"\\a")
            << Narrow(c.delimiters);
}

TEST_F(FolderMacroTest, SyntaxNames) {
    // Case doesn't matter and several spellings share a number. Empty text counts as the default,
    // 0, while an unrecognised name gives 1. The spellings are matched as they stand here, so
    // changing one changes what is accepted.
    const std::pair<const wchar_t*, int> cases[] = {
        {L"", 0},      {L"Default", 0},     {L"brackets", 2}, {L"BRACES", 3},
        {L"cpp", 4},   {L"parantheses", 5}, {L"paran", 5},    {L"EnvironmentVariable", 6},
        {L"envar", 6}, {L"batch", 7},       {L"make", 8},     {L"xmltag", 9},
        {L"tag", 9},   {L"xml", 9},         {L"other", 1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(expander->PathMacroSyntaxByName(name), number) << Narrow(name);
}

} // namespace
