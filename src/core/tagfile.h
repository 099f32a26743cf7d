// Tag files: every saved setting written to or read from one INI section.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Entries "key=value", each ended by a NUL, the block ended by one more NUL: the form in which one write
// replaces a whole INI section.
class SectionWriteBuffer {
public:
    void Append(const char* pszKey, const char* pszValue);
    // Writes the block as the whole content of the section and empties the buffer; -4512 when the file
    // cannot be written.
    void Flush(const char* pszSection, const char* pszFile);
    void Clear();
    bool IsEmpty() const { return m_fill == 0; }
    const char* Data() const { return m_block.data(); }

private:
    std::vector<char> m_block; // zero-filled slack ends the list
    std::size_t m_fill = 0;
};

// The default section name: the module base name, "-" and the ScannerID text, at most 127 characters, a
// "]" or line break made "_" so that it cannot end the section's header or start another.
std::string MakeTagSaveSection(const char* pszModuleBase, const char* pszScannerId);
