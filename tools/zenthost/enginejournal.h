// The virtual scanner's own account of a failed start. Its journal says why it refused (a scenario line it
// cannot read, an open cover) where the driver's answer only says that the start failed. Loading the
// engine library here keeps it, and so its journal, alive after the driver lets it go; a library without
// the virtual scanner's journal entry is not kept.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zent {

class EngineJournal {
public:
    EngineJournal();
    ~EngineJournal();
    EngineJournal(const EngineJournal&) = delete;
    EngineJournal& operator=(const EngineJournal&) = delete;

    // The journal's lines that give a reason: a refused scenario line, an open cover.
    std::vector<std::string> Reasons() const;

private:
    using JournalFn = int(__stdcall*)(char*, int);
    HMODULE m_hEngine = nullptr;
    JournalFn m_pfnJournal = nullptr;
};

} // namespace zent
