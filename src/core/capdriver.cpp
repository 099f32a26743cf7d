// The driver's capability refresh: the model's capability table turned into the capability data and the
// page-size list; and the option mask that the offered modes and ModeLimit give.
#include <cstring>
#include <string>

#include "base/readscope.h"
#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "tags/sdktags.h"

std::uint32_t PackSize(const SDKRatC& r) {
    return (static_cast<std::uint32_t>(r.Numerator()) & 0xFFFFu) |
           ((static_cast<std::uint32_t>(r.Denominator()) & 0xFFFFu) << 16);
}

SDKRatC UnpackSize(std::uint32_t dw) {
    return SDKRatC(static_cast<std::int32_t>(dw & 0xFFFFu), static_cast<std::int32_t>(dw >> 16));
}

namespace {

const SDKRatC kParseResolution(200, 1);

// A length text in inches; a text the parser refuses reads as 0.
SDKRatC ParseLength(const char* pszText) {
    try {
        return ParseRationalText(pszText, KEL_UNIT_INCH, kParseResolution);
    } catch (int) {
        LogPrintfDefault("page size: unreadable length \"%s\"\n", pszText);
        return SDKRatC();
    }
}

// "name,width,length" as a choice item {name, packed width, packed length}.
SDKAsciiChoiceItemC ParsePageSize(const char* pszText) {
    std::string text(pszText);
    if (text.size() > static_cast<std::size_t>(KEL_PAGE_SIZE_TEXT_MAX)) text.resize(KEL_PAGE_SIZE_TEXT_MAX);
    const std::size_t c1 = text.find(',');
    const std::string name = text.substr(0, c1);
    std::string width, length;
    if (c1 != std::string::npos) {
        const std::size_t c2 = text.find(',', c1 + 1);
        width = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) length = text.substr(c2 + 1);
    }
    return SDKAsciiChoiceItemC(name.c_str(), static_cast<std::int32_t>(PackSize(ParseLength(width.c_str()))),
                               static_cast<std::int32_t>(PackSize(ParseLength(length.c_str()))));
}

} // namespace

SDKAttrPairC* SDKDriverBaseC::GetCapabilityTable() { return nullptr; }

void SDKDriverBaseC::RefreshCapabilities() {
    // Before and after: a choice built on another thread while the refresh runs is never kept.
    const KelStateChange change;
    const SDKAttrListC list(GetCapabilityTable(), m_iModelStringId);
    RefreshImageCapabilities(m_Capabilities, list);
    GetPageSizeList();
    RefreshDeviceCapabilities(m_Capabilities, list);
}

bool SDKDriverBaseC::TestOptionMask() {
    // A ModeLimit that withdraws an offered mode masks the options whatever the dialog state.
    if (SDKTagBaseC* pLimit = ScanSetting(KEL_SS_MODE_LIMIT); pLimit && pLimit->HasValueStorage()) {
        const std::uint32_t dwMask = m_Capabilities.dwModeMask;
        if ((dwMask & ~static_cast<std::uint32_t>(pLimit->GetLong(0))) != dwMask) return false;
    }
    return !m_bDialogActive || (m_dwDialogFlags & 0x40);
}

void SDKDriverBaseC::GetPageSizeList() {
    const KelStateChange change;
    const SDKAttrListC list(GetCapabilityTable(), m_iModelStringId);
    SDKPageSizeDataC data;
    for (std::int32_t k = KEL_CAP_PAGE_FIRST;; ++k) {
        const char* pszText = list.GetString(k, "");
        if (!pszText[0]) break;
        data.entries.push_back(ParsePageSize(pszText));
    }
    if (data.entries.empty()) data.entries.push_back(ParsePageSize(KEL_PAGE_SIZE_FALLBACK));
    data.defaultEntry = ParsePageSize(list.GetString(KEL_CAP_PAGE_DEFAULT, KEL_PAGE_SIZE_FALLBACK));

    const std::int32_t alKeys[6] = {3101, 3103, 3105, 3107, 3108, 3109};
    for (int i = 0; i < 6; ++i) data.alAreaBounds[i] = list.GetLong(alKeys[i], 0);
    data.rMinWidth = ParseLength(list.GetString(KEL_CAP_MIN_WIDTH, "0"));
    data.rMaxWidth = ParseLength(list.GetString(KEL_CAP_MAX_WIDTH, "0"));
    data.rMinLength = ParseLength(list.GetString(KEL_CAP_MIN_LENGTH, "0"));
    data.rMaxLength = ParseLength(list.GetString(KEL_CAP_MAX_LENGTH, "0"));
    data.entries.emplace_back(KEL_PAGE_SIZE_MAXIMUM, static_cast<std::int32_t>(PackSize(data.rMaxWidth)),
                              static_cast<std::int32_t>(PackSize(data.rMaxLength)));
    data.tableEntries = data.entries;
    m_PageSizes = std::move(data);
}

SDKRatC SDKDriverBaseC::GetMinPageWidth() { return m_PageSizes.rMinWidth; }
SDKRatC SDKDriverBaseC::GetMinPageLength() { return m_PageSizes.rMinLength; }
