// The settings that the driver prepares when it is created, before it knows its scanner; names compare
// exactly. Some name settings that other models have and this model lacks.
#pragma once

extern const char* const g_EarlyStartNames[];
extern const int g_iEarlyStartCount;
bool IsEarlyStartName(const char* pszName);
