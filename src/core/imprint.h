// Imprinter templates: texts in which codes stand, "#" or a run from one "%" to the next.
#pragma once

#include <cstdint>

#include "api/tagnumbers.h"

// The longest template text, without its terminating zero.
inline constexpr int KEL_IMPRINTER_TEXT_MAX = 8191;
