/*
 * Finds the engine library through a registry value, holds it loaded and picks from its journal
 * the lines that explain a failed start. Wherever the constructor gives up, both members are null;
 * Reasons then returns an empty list, so a caller needs no check of its own.
 */
#include "enginejournal.h"

#include <algorithm>

#include "engine/ccapext.h"

namespace zent {

EngineJournal::EngineJournal() {
    wchar_t szFolder[MAX_PATH * 2] = L"";
    // One character less than the buffer: a registry string may be stored without its terminating
    // zero, and the zeroed last element then ends it.
    DWORD cb = sizeof szFolder - sizeof(wchar_t), dwType = 0;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CCAP_REGISTRY_KEY, 0, KEY_READ | KEY_WOW64_64KEY, &hKey) !=
        ERROR_SUCCESS)
        return;
    const LSTATUS status =
        RegQueryValueExW(hKey, CCAP_REGISTRY_VALUE, nullptr, &dwType, reinterpret_cast<BYTE*>(szFolder), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS || dwType != REG_SZ) return;
    std::wstring path = szFolder;
    if (path.empty()) return;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += CCAP_LIBRARY_SUBPATH;
    // Only a library already there: no search of other folders.
    m_hEngine = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_hEngine) return;
    m_pfnJournal =
        reinterpret_cast<JournalFn>(reinterpret_cast<void*>(GetProcAddress(m_hEngine, "VScanJournal")));
    if (!m_pfnJournal) {
        FreeLibrary(m_hEngine);
        m_hEngine = nullptr;
    }
}

EngineJournal::~EngineJournal() {
    if (m_hEngine) FreeLibrary(m_hEngine);
}

std::vector<std::string> EngineJournal::Reasons() const {
    std::vector<std::string> reasons;
    if (!m_pfnJournal) return reasons;
    // The call without a buffer yields the text length; the second gets one byte more for the
    // terminating zero, which the resize removes again.
    const int n = m_pfnJournal(nullptr, 0);
    if (n <= 0) return reasons;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    m_pfnJournal(text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    // For "a\nb" the lines are cut at 0 to 1 and 2 to 3; then at is 4, past the end, and the loop
    // stops.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const bool bReason = line.find("not understood") != std::string::npos ||
                             line.find("the cover is open") != std::string::npos;
        // The same reason at every retry of the start is said once.
        if (bReason && std::find(reasons.begin(), reasons.end(), line) == reasons.end())
            reasons.push_back(line);
        at = end + 1;
    }
    return reasons;
}

} // namespace zent
