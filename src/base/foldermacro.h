// Folder macros in paths of the settings file: a Windows known folder named between delimiters, for
// example "[appdata]\trace.log". Paths are handled as UTF-16 throughout so that no folder name is narrowed.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

// Syntax numbers and the delimiters they stand for.
enum PathMacroSyntax : int {
    PATH_MACRO_DEFAULT = 0,     // [ ]
    PATH_MACRO_UNKNOWN = 1,     // [ ], the number of a syntax name not in the table
    PATH_MACRO_BRACKETS = 2,    // [ ]
    PATH_MACRO_BRACES = 3,      // { }
    PATH_MACRO_CPP = 4,         // { }
    PATH_MACRO_PARENTHESES = 5, // ( )
    PATH_MACRO_ENVVAR = 6,      // % %
    PATH_MACRO_BATCH = 7,       // % %
    PATH_MACRO_MAKE = 8,        // $( )
    PATH_MACRO_XMLTAG = 9,      // < >
};

class PathMacroExpander {
public:
    PathMacroExpander();

    std::wstring ExpandPathMacroSyntax(const std::wstring& text, int iSyntax) const;
    // Only the first macro of the text is considered; a text whose macro is unknown, unclosed, or names a
    // folder the system cannot give comes back unchanged.
    std::wstring ExpandPathMacro(const std::wstring& text, const std::wstring& open,
                                 const std::wstring& close) const;
    // Delimiters as one text: empty -> syntax 0; one character opens and closes; two -> open, close; longer
    // without a blank opens and closes; with a blank -> the part before the first and after the last blank.
    std::wstring ExpandPathMacroDelimited(const std::wstring& text, const std::wstring& delimiters) const;
    int PathMacroSyntaxByName(const std::wstring& name) const;

private:
    std::map<std::wstring, GUID> m_folders; // known-folder identifiers
    std::map<std::wstring, int> m_syntaxes;
};

std::unique_ptr<PathMacroExpander> CreatePathMacroExpander();
