/*
 * Writes the driver's saved settings to one section of an INI file and reads them back.
 * TagSaveFile and TagRestoreFile settle the section and file, raise m_bTagFileInProgress and run
 * the Ex forms with the driver's own callbacks; called without that flag, the Ex forms serve a
 * host's callbacks instead. A save gathers entries in the SectionWriteBuffer and writes them in
 * one go at the end, while a restore loads the section's keys first and answers each read from
 * them.
 */
#include "core/tagfile.h"

#include <windows.h>

#include <cstring>

#include "api/kelapi.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/settings.h"
#include "core/tagguard.h"
#include "base/winkit.h"
#include "tags/sdktags.h"

namespace {

// GetTagSaveSection copies up to this many characters plus a NUL into buffers of kSectionMax + 1
// bytes, so the limit and those buffers must change together.
constexpr std::size_t kSectionMax = 127;
constexpr std::size_t kEntrySlack = 20;
constexpr std::size_t kFirstCapacity = 4096;
constexpr int kLoggedFileMax = 128;

// While the driver's own save or restore runs, the keys go to its buffer or come from its key list.
int KEL_CALLBACK AddEntryThroughDriver(const void* pContext, const char* pszKey, const char* pszValue,
                                       const char*) {
    // The context is the driver only while m_bTagFileInProgress is set; otherwise TagSaveFileEx
    // passes a HostWrite, and this cast would be wrong.
    static_cast<SDKDriverBaseC*>(const_cast<void*>(pContext))->AddSectionEntry(pszKey, pszValue);
    return 0;
}

int KEL_CALLBACK ReadKeyThroughDriver(const void* pContext, const char* pszKey, const char* pszDefault,
                                      char* pszBuffer, std::uint32_t cchBuffer, const char* pszFile) {
    return static_cast<SDKDriverBaseC*>(const_cast<void*>(pContext))
        ->ReadSectionKey(pszKey, pszDefault, pszBuffer, static_cast<int>(cchBuffer), pszFile);
}

// A host's write callback gets the section as its context and no text that would break its file's lines.
struct HostWrite {
    const char* pszSection;
    KelTagFileWriteProc pfnHost;
};

int KEL_CALLBACK WriteThroughHost(const void* pContext, const char* pszKey, const char* pszValue,
                                  const char* pszFile) {
    // The HostWrite lives on the stack of TagSaveFileEx, so the pointer holds only during that
    // call.
    const auto* pHost = static_cast<const HostWrite*>(pContext);
    CheckProfileText(pszKey);
    CheckProfileText(pszValue);
    return pHost->pfnHost(pHost->pszSection, pszKey, pszValue, pszFile);
}

bool IsReadOnlyFile(const char* pszFile) {
    const DWORD dwAttributes = GetFileAttributesA(pszFile);
    // INVALID_FILE_ATTRIBUTES has every bit set, the read-only bit too; without the first test a
    // file that does not exist yet would count as read-only and could never be created.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY);
}

// Every saved setting that can be restored, pushed so that a failed restore can put them all back.
void PushSavedSettings(SDKDriverBaseC& driver, TagValuesGuard& guard) {
    for (int i = 0; i < driver.GetTagCount(); ++i) {
        SDKTagBaseC* pTag = driver.GetTagEntry(i).pTag;
        if (pTag->IsSaved() && pTag->HasValueStorage()) guard.Add(pTag);
    }
}

} // namespace

// ---- SectionWriteBuffer ----

void SectionWriteBuffer::Append(const char* pszKey, const char* pszValue) {
    const std::size_t cchKey = std::strlen(pszKey), cchValue = std::strlen(pszValue);
    const std::size_t cbEntry = cchKey + 1 + cchValue + 1;
    if (m_block.empty()) m_block.assign(kFirstCapacity, '\0');
    std::size_t capacity = m_block.size();
    // The free space must exceed key, value and slack, while the entry takes only two bytes more
    // than key and value, so at least 19 zero bytes follow it and end the list. With 4000 of 4096
    // bytes filled, a key and value of 40 each need more than 100 and find 96: the block grows to
    // 8192.
    while (capacity - m_fill <= cchKey + cchValue + kEntrySlack)
        capacity *= 2;
    if (capacity != m_block.size()) m_block.resize(capacity, '\0');
    // Taken after the resize, which may move the block.
    char* p = m_block.data() + m_fill;
    std::memcpy(p, pszKey, cchKey);
    p[cchKey] = '=';
    std::memcpy(p + cchKey + 1, pszValue, cchValue);
    p[cchKey + 1 + cchValue] = '\0';
    m_fill += cbEntry;
}

void SectionWriteBuffer::Flush(const char* pszSection, const char* pszFile) {
    // With nothing appended there is no block to pass; a zeroed one is an empty list, so the
    // section's old keys are still replaced.
    if (m_block.empty()) m_block.assign(kFirstCapacity, '\0');
    // The profile call writes through a read-only mark when it runs with rights that ignore it.
    const bool bWritten =
        !IsReadOnlyFile(pszFile) && WritePrivateProfileSectionA(pszSection, m_block.data(), pszFile);
    // Emptied before the refusal, so that a failed write leaves no entries for the next save.
    Clear();
    if (!bWritten) KelRefuseText(nullptr, 0, "tag file section written", pszFile, KEL_ERR_FILEWRITE);
}

void SectionWriteBuffer::Clear() {
    m_block.clear();
    m_block.shrink_to_fit();
    m_fill = 0;
}

std::string MakeTagSaveSection(const char* pszModuleBase, const char* pszScannerId) {
    std::string section = pszModuleBase ? pszModuleBase : "";
    section += '-';
    if (pszScannerId) section += pszScannerId;
    // The cut falls on the end, so the module base name survives before the scanner's text does.
    if (section.size() > kSectionMax) section.resize(kSectionMax);
    for (char& c : section)
        if (c == ']' || c == '\r' || c == '\n') c = '_';
    return section;
}

// ---- Driver operations ----

void SDKDriverBaseC::GetTagSaveSection(char* pszSection) {
    char szBase[MAX_PATH];
    if (GetModuleBaseName(szBase) < 0) szBase[0] = '\0';
    std::string scannerId;
    SDKTagBaseC* pScannerId = FindTagById(keltag::ScannerID);
    if (pScannerId && pScannerId->HasValueStorage()) scannerId = pScannerId->GetAscii();
    const std::string section = MakeTagSaveSection(szBase, scannerId.c_str());
    std::memcpy(pszSection, section.c_str(), section.size() + 1);
}

void SDKDriverBaseC::AddSectionEntry(const char* pszKey, const char* pszValue) {
    CheckProfileText(pszKey);
    CheckProfileText(pszValue);
    m_SectionWriteBuffer.Append(pszKey, pszValue);
}

void SDKDriverBaseC::TagSaveFile(const char* pszSection, const char* pszFile) {
    LogPrintfDefault("TagSaveFile: Enter");
    char szDefault[kSectionMax + 1];
    if (!pszSection) {
        GetTagSaveSection(szDefault);
        pszSection = szDefault;
    }
    if (!pszFile) pszFile = GetUserSettingsPath();
    m_CurrentSection = pszSection;
    // Raised before the Ex call, which reads it to choose the driver rather than a HostWrite as
    // the callback's context.
    m_bTagFileInProgress = 1;
    m_SectionWriteBuffer.Clear();
    // The buffer is empty and the state cleared on every way out.
    KelScopeExit clear([this] {
        m_SectionWriteBuffer.Clear();
        m_bTagFileInProgress = 0;
        m_CurrentSection.clear();
    });
    try {
        CheckProfileText(pszSection);
        TagSaveFileEx(&AddEntryThroughDriver, pszFile);
        // Reached only when every tag has delivered its keys; an error before this point leaves
        // the section in the file as it was.
        m_SectionWriteBuffer.Flush(m_CurrentSection.c_str(), pszFile);
    } catch (...) {
        LogPrintfDefault("TagSaveFile throwing error.");
        throw;
    }
    LogPrintfDefault("TagSaveFile: Exit");
}

void SDKDriverBaseC::TagRestoreFile(const char* pszSection, const char* pszFile) {
    LogPrintfDefault("TagRestoreFile: Enter");
    char szDefault[kSectionMax + 1];
    if (!pszSection) {
        GetTagSaveSection(szDefault);
        pszSection = szDefault;
    }
    if (!pszFile) pszFile = GetUserSettingsPath();
    m_CurrentSection = pszSection;
    m_bTagFileInProgress = 1;
    KelScopeExit clear([this] {
        m_bTagFileInProgress = 0;
        m_CurrentSection.clear();
    });
    try {
        // Must come before the Ex call: ReadSectionKey ignores the file name it is given and looks
        // only in m_SectionKeys.
        m_SectionKeys.Load(pszSection, pszFile);
        TagRestoreFileEx(&ReadKeyThroughDriver, pszFile);
    } catch (...) {
        LogPrintfDefault("TagRestoreFile throwing error.");
        throw;
    }
    LogPrintfDefault("TagRestoreFile: Exit");
}

void SDKDriverBaseC::TagSaveFileEx(KelTagFileWriteProc pfnWrite, const char* pszFile) {
    if (!pfnWrite) KelRefuse(nullptr, 0, "write callback given", 0);
    char szDefault[kSectionMax + 1];
    GetTagSaveSection(szDefault);
    LogPrintfDefault("TagSaveFileEx: (%.128s) section=[%s]\n", pszFile ? pszFile : "null",
                     m_bTagFileInProgress ? m_CurrentSection.c_str() : "null");
    const HostWrite hostWrite{szDefault, pfnWrite};
    const void* pContext = this;
    KelTagFileWriteProc pfnStep = pfnWrite;
    if (!m_bTagFileInProgress) {
        pContext = &hostWrite;
        pfnStep = &WriteThroughHost;
    }
    KelRestoreOnExit<std::uint8_t> saving(m_bSavingOrRestoring, 1);
    for (int i = 0; i < GetTagCount(); ++i) {
        SDKTagBaseC* pTag = GetTagEntry(i).pTag;
        if (pTag->IsSaved()) SDKTagCellC(pTag, -1).SaveKeys(pfnStep, pContext, pszFile);
    }
    LogPrintfDefault("TagSaveFileEx: Exiting!");
}

int SDKDriverBaseC::ReadSectionKey(const char* pszKey, const char* pszDefault, char* pszBuffer, int cchBuffer,
                                   const char*) {
    return m_SectionKeys.GetString(pszKey, pszDefault, pszBuffer, cchBuffer);
}

void SDKDriverBaseC::TagRestoreFileEx(KelTagFileReadProc pfnRead, const char* pszFile) {
    if (!pfnRead) KelRefuse(nullptr, 0, "read callback given", 0);
    char szDefault[kSectionMax + 1];
    GetTagSaveSection(szDefault);
    LogPrintfDefault("TagRestoreFileEx (%.*s) section=[%s]\n", kLoggedFileMax, pszFile ? pszFile : "null",
                     m_bTagFileInProgress ? m_CurrentSection.c_str() : "null");
    // A host's read callback is called directly and gets the section name itself as its context,
    // with no wrapper as in the save.
    const void* pContext = m_bTagFileInProgress ? static_cast<const void*>(this) : szDefault;
    // All or nothing: a value the file gets wrong puts every setting back.
    TagValuesGuard pushed;
    PushSavedSettings(*this, pushed);
    {
        // This inner scope ends before the guard's, so on an error the flag is put back first and
        // the old values are popped after it.
        KelRestoreOnExit<std::uint8_t> saving(m_bSavingOrRestoring, 1);
        for (int i = 0; i < GetTagCount(); ++i) {
            SDKTagBaseC* pTag = GetTagEntry(i).pTag;
            if (pTag->IsSaved()) SDKTagCellC(pTag, -1).RestoreKeys(pfnRead, pContext, pszFile);
        }
    }
    // Last step on purpose: from here the guard drops the pushed values instead of popping them
    // over the restored ones.
    pushed.Keep();
}
