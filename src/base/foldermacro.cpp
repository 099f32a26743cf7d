/*
 * Replaces a folder name between delimiters with the path Windows reports for it. A syntax number
 * or a delimiter text is first reduced to an opening and a closing string, and ExpandPathMacro
 * then does the search, lookup and replacement for both. The two tables are filled in the
 * constructor and only read afterwards. Failure is not reported: the caller gets its text back as
 * it was.
 */
#include "base/foldermacro.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwctype>

#include "base/settings.h"

namespace {

// Not a Windows known folder: the Windows folder followed by "\kelwork".
// {6b656c77-6f72-4b00-8000-6b656c776f72}
constexpr KNOWNFOLDERID kFolderKelWork = {
    0x6b656c77, 0x6f72, 0x4b00, {0x80, 0x00, 0x6b, 0x65, 0x6c, 0x77, 0x6f, 0x72}};

// Both tables are searched with lowered names, which makes macro and syntax names
// case-insensitive.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

} // namespace

// Keys must be written in lower case, or no lookup can reach them. The last rows of the folder
// table are second names for folders already listed: appdata and roamingappdata share one
// identifier.
PathMacroExpander::PathMacroExpander()
    : m_folders{
          {L"desktop", FOLDERID_Desktop},
          {L"programs", FOLDERID_Programs},
          {L"recent", FOLDERID_Recent},
          {L"documents", FOLDERID_Documents},
          {L"favorites", FOLDERID_Favorites},
          {L"templates", FOLDERID_Templates},
          {L"commonprograms", FOLDERID_CommonPrograms},
          {L"publicdesktop", FOLDERID_PublicDesktop},
          {L"programdata", FOLDERID_ProgramData},
          {L"publicdocuments", FOLDERID_PublicDocuments},
          {L"roamingappdata", FOLDERID_RoamingAppData},
          {L"localappdata", FOLDERID_LocalAppData},
          {L"localappdatalow", FOLDERID_LocalAppDataLow},
          {L"system", FOLDERID_System},
          {L"systemx86", FOLDERID_SystemX86},
          {L"windows", FOLDERID_Windows},
          {L"profile", FOLDERID_Profile},
          {L"pictures", FOLDERID_Pictures},
          {L"programfilesx86", FOLDERID_ProgramFilesX86},
          {L"programfilescommonx86", FOLDERID_ProgramFilesCommonX86},
          {L"programfilesx64", FOLDERID_ProgramFilesX64},
          {L"programfilescommonx64", FOLDERID_ProgramFilesCommonX64},
          {L"programfiles", FOLDERID_ProgramFiles},
          {L"programfilescommon", FOLDERID_ProgramFilesCommon},
          {L"userprogramfiles", FOLDERID_UserProgramFiles},
          {L"userprogramfilescommon", FOLDERID_UserProgramFilesCommon},
          {L"publicpictures", FOLDERID_PublicPictures},
          {L"resourcedir", FOLDERID_ResourceDir},
          {L"commonoemlinks", FOLDERID_CommonOEMLinks},
          {L"userprofiles", FOLDERID_UserProfiles},
          {L"public", FOLDERID_Public},
          {L"downloads", FOLDERID_Downloads},
          {L"publicdownloads", FOLDERID_PublicDownloads},
          {L"libraries", FOLDERID_Libraries},
          {L"publiclibraries", FOLDERID_PublicLibraries},
          {L"kelwork", kFolderKelWork},
          {L"appdata", FOLDERID_RoamingAppData},
          {L"syswow64", FOLDERID_SystemX86},
          {L"user", FOLDERID_Profile},
          {L"users", FOLDERID_UserProfiles},
          {L"windir", FOLDERID_Windows},
      },
      m_syntaxes{
          {L"default", PATH_MACRO_DEFAULT},   {L"brackets", PATH_MACRO_BRACKETS},
          {L"braces", PATH_MACRO_BRACES},     {L"cpp", PATH_MACRO_CPP},
          {L"parantheses", PATH_MACRO_PARENTHESES}, {L"paran", PATH_MACRO_PARENTHESES},
          {L"environmentvariable", PATH_MACRO_ENVVAR}, {L"envar", PATH_MACRO_ENVVAR},
          {L"batch", PATH_MACRO_BATCH},       {L"make", PATH_MACRO_MAKE},
          {L"xmltag", PATH_MACRO_XMLTAG},     {L"tag", PATH_MACRO_XMLTAG},
          {L"xml", PATH_MACRO_XMLTAG},
      } {}

std::wstring PathMacroExpander::ExpandPathMacroSyntax(const std::wstring& text, int iSyntax) const {
    switch (iSyntax) {
    case PATH_MACRO_BRACES:
    case PATH_MACRO_CPP:
        return ExpandPathMacro(text, L"{", L"}");
    case PATH_MACRO_PARENTHESES:
        return ExpandPathMacro(text, L"(", L")");
    case PATH_MACRO_ENVVAR:
    case PATH_MACRO_BATCH:
        return ExpandPathMacro(text, L"%", L"%");
    case PATH_MACRO_MAKE:
        return ExpandPathMacro(text, L"$(", L")");
    case PATH_MACRO_XMLTAG:
        return ExpandPathMacro(text, L"<", L">");
    // Also takes the default, bracket and unknown numbers and any value outside the enum, so an
    // unrecognized syntax still expands [ ] macros.
    default:
        return ExpandPathMacro(text, L"[", L"]");
    }
}

// With [ and ], the text "[appdata]\trace.log" gives iOpen 0, iName 1 and iClose 8. The name is
// the 7 characters from 1, and 8 + 1 - 0 = 9 characters are replaced, leaving "\trace.log" behind
// the folder.
std::wstring PathMacroExpander::ExpandPathMacro(const std::wstring& text, const std::wstring& open,
                                                const std::wstring& close) const {
    // An empty opening string would match at position 0 of any text. ExpandPathMacroDelimited can
    // pass one when its delimiters begin or end with a blank.
    if (open.empty() || close.empty()) return text;
    const std::size_t iOpen = text.find(open);
    if (iOpen == std::wstring::npos) return text;
    // Starting one past the opening keeps equal delimiters such as % and % from matching the same
    // character twice.
    const std::size_t iClose = text.find(close, iOpen + 1);
    const std::size_t iName = iOpen + open.size();
    // A longer delimiter used on both sides can overlap itself: in "%%%x" with %% the closing
    // match is at 1, before the name starts at 2, and the length below would wrap around.
    if (iClose == std::wstring::npos || iClose < iName) return text;

    auto it = m_folders.find(Lower(text.substr(iName, iClose - iName)));
    if (it == m_folders.end()) return text;
    const bool bKelWork = IsEqualGUID(it->second, kFolderKelWork);
    // Windows does not know the private identifier, so its parent folder is requested and the last
    // part is appended below.
    const KNOWNFOLDERID& id = bKelWork ? FOLDERID_Windows : it->second;

    PWSTR pszFolder = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &pszFolder);
    if (FAILED(hr) || !pszFolder) {
        // The shell requires the buffer to be freed even when the call fails; freeing null does
        // nothing.
        CoTaskMemFree(pszFolder);
        return text;
    }
    std::wstring folder = pszFolder;
    CoTaskMemFree(pszFolder);
    if (bKelWork) {
        folder += L'\\';
        // Each char is widened by itself, which suits only ASCII in KEL_WORK_FOLDER.
        for (const char* p = KEL_WORK_FOLDER; *p; ++p)
            folder += static_cast<wchar_t>(*p);
    }
    std::wstring result = text;
    result.replace(iOpen, iClose + close.size() - iOpen, folder);
    return result;
}

std::wstring PathMacroExpander::ExpandPathMacroDelimited(const std::wstring& text,
                                                         const std::wstring& delimiters) const {
    if (delimiters.empty()) return ExpandPathMacroSyntax(text, PATH_MACRO_DEFAULT);
    if (delimiters.size() == 1) return ExpandPathMacro(text, delimiters, delimiters);
    if (delimiters.size() == 2)
        return ExpandPathMacro(text, delimiters.substr(0, 1), delimiters.substr(1, 1));
    // For "<< >>" both searches find the blank at 2, giving << and >>. Anything between the first
    // and the last blank is dropped.
    const std::size_t iFirst = delimiters.find(L' ');
    if (iFirst == std::wstring::npos) return ExpandPathMacro(text, delimiters, delimiters);
    const std::size_t iLast = delimiters.rfind(L' ');
    return ExpandPathMacro(text, delimiters.substr(0, iFirst), delimiters.substr(iLast + 1));
}

int PathMacroExpander::PathMacroSyntaxByName(const std::wstring& name) const {
    if (name.empty()) return PATH_MACRO_DEFAULT;
    auto it = m_syntaxes.find(Lower(name));
    // The unknown number is a usable syntax, not an error: passing it on expands [ ] macros.
    return it == m_syntaxes.end() ? PATH_MACRO_UNKNOWN : it->second;
}

std::unique_ptr<PathMacroExpander> CreatePathMacroExpander() {
    return std::make_unique<PathMacroExpander>();
}
