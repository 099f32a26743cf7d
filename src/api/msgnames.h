// Names of the interface's message codes, for logs and for hosts that show messages in plain words.
#pragma once

#include <cstdint>

// The interface name of a code, or the code as "%04x" (in a per-thread text) when it has none.
const char* GetMessageName(std::uint32_t wCode);
int GetMessageNameCount();
std::uint32_t GetMessageNameCode(int i);
