// Module-level state: the instance, the allocator's out-of-memory hook, the toolkit's version.
#pragma once

#include <windows.h>

#include <cstdint>

HINSTANCE GetKelModuleInstance();
void SetKelModuleInstance(HINSTANCE hInstance);

// Old-style new-handler: takes the requested size, returns 0 so the allocation fails as out of memory.
int __cdecl OutOfMemoryHandler(std::size_t cbSize);
void InstallOutOfMemoryHandler();

const char* GetToolkitVersion();
