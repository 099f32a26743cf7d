// Gamma tables (*.KLG) and dither patterns (*.KLH): plain text files read whole before any setting changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/tagnumbers.h"

inline constexpr int KEL_FILE_LINE_MAX = 80;
// The most values a dither pattern holds.
inline constexpr int KEL_DITHER_MAX_VALUES = 1024;

// Gamma table setting numbers: the table T, its entry count T - 16; dither pattern T, columns T - 16,
// rows T - 48.
inline constexpr std::uint16_t KEL_GAMMA_COUNT_OFFSET = 16;
inline constexpr std::uint16_t KEL_DITHER_COLUMNS_OFFSET = 16;
inline constexpr std::uint16_t KEL_DITHER_ROWS_OFFSET = 48;

// The lines of a file: each ends at CR LF, a lone LF or a lone CR; -4501 for a line longer than
// KEL_FILE_LINE_MAX characters.
std::vector<std::string> SplitFileLines(const std::vector<char>& bytes);

// The longest run of digits at pszText: its value cut to 16 bits, and how many digits it had.
std::uint16_t ParseDecimal16(const char* pszText, int* piDigits);
// The same run's full value; -4501 when it does not fit 32 bits.
std::uint32_t ParseDecimal32(const char* pszText, int* piDigits);

// A gamma table: its entry values.
std::vector<std::uint16_t> ParseGammaLines(const std::vector<std::string>& lines, int iMaxEntries);

// A dither pattern: columns, rows and the values row by row.
struct DitherPattern {
    int iColumns = 0;
    int iRows = 0;
    std::vector<std::uint16_t> values;
};
DitherPattern ParseDitherLines(const std::vector<std::string>& lines);
