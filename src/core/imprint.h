// Imprinter templates: texts in which codes stand, "#" or a run from one "%" to the next.
#pragma once

#include <cstdint>

// The longest template text, without its terminating zero.
inline constexpr int KEL_IMPRINTER_TEXT_MAX = 8191;

enum KelImprinterTag : std::uint16_t {
    KEL_TAG_IMPRINTER_TEMPLATE = 1411,
    KEL_TAG_IMPRINTER_COUNTER = 5874,
    KEL_TAG_IMPRINTER_CODE = 5878,
    KEL_TAG_IMPRINTER_EXAMPLE = 5879,
};
