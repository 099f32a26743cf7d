// The largest single allocation of the program since the last reset (a replaced operator new).
#pragma once

#include <cstddef>

namespace allocsize {
void Reset();
std::size_t Largest();
} // namespace allocsize
