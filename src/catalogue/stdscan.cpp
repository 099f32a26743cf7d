/*
 * Builds the choices for the paper source, page limits, scanning ahead and windows, partly from
 * the driver's capability table, and turns their values into translated texts. A window value
 * carries its side in the sign: positive for the front, negative for the back and zero for both.
 * The window counts read the ends of the window's choice, so a different choice there changes them
 * too. Two writes reach further than their own value: a window resets the sub-window, and scanning
 * ahead, when switched off, sets the driver's scan stop.
 */
#include "catalogue/stdscan.h"

#include <climits>
#include <cstdio>

#include "catalogue/choicekit.h"
#include "base/sdkprint.h"

using namespace choicekit;

namespace {
constexpr std::uint32_t kNumberedWindowFlags = 0x380; // device flags of a scanner with numbered windows
}

const char* ScanTypeText(std::int32_t lValue) {
    switch (lValue) {
    case kelscantype::Automatic:
        return "Automatic";
    case kelscantype::Transparency:
        return "Transparency";
    case kelscantype::Flatbed:
        return "Flatbed";
    case kelscantype::Feeder:
        return "Feeder";
    case kelscantype::Duplex:
        return "Duplex";
    case kelscantype::BackThenFront:
        return "Back then Front";
    case kelscantype::BackOnly:
        return "Back Only";
    default:
        // An unknown value still gets a text, so callers can translate the result without testing
        // for null.
        return "Bad ScanType Choice";
    }
}

ChoicePtr SDKTagFeederC::GetChoice() {
    // Captured at the first call of the process and kept.
    static const std::int32_t s_lFeeder =
        static_cast<std::int32_t>(m_pDriver->GetCapabilities().dwFeederWord);
    return LongList({s_lFeeder}, GetChoiceManager());
}

ChoicePtr SDKTagScanTypeC::GetChoice() {
    return LongList(ValuesOf(m_pDriver->GetCapabilities().scanTypes), 0, GetChoiceManager());
}

const char* SDKTagScanTypeC::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    return Scratch(Translated(m_pDriver, ScanTypeText(c.GetLong(iPosition))));
}

ChoicePtr SDKTagNopageTimeoutC::GetChoice() { return LongRange(100, 32000, 1, 250, GetChoiceManager()); }

ChoicePtr SDKTagMaxPagesC::GetChoice() {
    // Taken once per process like the feeder value, whereas ScanAheadMaxPages reads the limit at
    // each call.
    static const std::int32_t s_lLimit = m_pDriver->GetCapabilities().lPageCountLimit;
    return LongList({s_lLimit}, GetChoiceManager());
}

ChoicePtr SDKTagScanAheadC::GetChoice() { return LongList({0, 1}, 0, GetChoiceManager()); }

void SDKTagScanAheadC::SetLong(int iElement, std::int32_t lValue) {
    SDKTagLongC::SetLong(iElement, lValue);
    LogPrintf(LOG_SCAN_APP, "Setting TAG_SCANAHEAD to %d\n", static_cast<int>(lValue));
    // Only zero touches the scan stop; switching on leaves it as it is.
    if (lValue == 0) m_pDriver->SetScanStop();
}

ChoicePtr SDKTagScanAheadMaxPagesC::GetChoice() {
    return LongRange(0, m_pDriver->GetCapabilities().lPageCountLimit, 1, 0, GetChoiceManager());
}

std::int32_t SDKTagScanAheadPagesC::GetLong(int) { return m_pDriver->GetPagesScannedAhead(); }

// ---- Windows ----

bool HasNumberedWindows(SDKDriverBaseC* pDriver) {
    // One of the three bits 0x80, 0x100 and 0x200 is enough.
    return (pDriver->GetCapabilities().dwDeviceFlags & kNumberedWindowFlags) != 0;
}

std::uint16_t SDKTagWindowC::GetTagId() { return HasNumberedWindows(m_pDriver) ? Row().wNumber : 0; }

ChoicePtr SDKTagWindowC::GetChoice() {
    if (!HasNumberedWindows(m_pDriver)) return One(0);
    return LongRange(-1, 1, 1, 0, GetChoiceManager());
}

void SDKTagWindowC::SetLong(int iElement, std::int32_t lValue) {
    SDKTagLongC::SetLong(iElement, lValue);
    // Sub-window 0 is the whole scan area, so a settings area picked for the former window is not
    // carried over to the new one.
    if (SDKTagBaseC* pSubWindow = m_pDriver->ScanSetting(KEL_SS_SUB_WINDOW)) pSubWindow->SetLong(0, 0);
}

const char* SDKTagWindowC::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    const std::int32_t v = c.GetLong(iPosition);
    // While the units are locked, the plain number is answered in place of a translated name.
    if (m_pDriver->GetUnitsLock() != 0) {
        char szText[16];
        std::snprintf(szText, sizeof szText, "%ld", static_cast<long>(v));
        return Scratch(szText);
    }
    // The count is tested before the value: a scanner without numbered windows offers only 0,
    // which must read as the front and not as both.
    if (c.GetCount() == 1 || v == 1) return Scratch(Translated(m_pDriver, "Front"));
    if (v == -1) return Scratch(Translated(m_pDriver, "Back"));
    if (v == 0) return Scratch(Translated(m_pDriver, "Both"));
    if (v > 1) return Scratch(FormatLocalised(m_pDriver, "Front Window %d", v));
    // The sign is dropped for display, so -3 reads as back window 3. INT_MIN has no positive
    // counterpart and is replaced by INT_MAX.
    return Scratch(FormatLocalised(m_pDriver, "Back Window %d", v == INT_MIN ? INT_MAX : -v));
}

ChoicePtr SDKTagSubWindowC::GetChoice() { return LongList({0}, 0, GetChoiceManager()); }

const char* SDKTagSubWindowC::GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t) {
    const std::int32_t v = c.GetLong(iPosition);
    if (v == 0) return Scratch(Translated(m_pDriver, "Scan Area"));
    return Scratch(FormatLocalised(m_pDriver, "Settings Area %d", v));
}

ChoicePtr SDKTagSubWindowCountC::GetChoice() {
    std::int32_t n = 0;
    if (SDKTagBaseC* pSubWindow = m_pDriver->ScanSetting(KEL_SS_SUB_WINDOW)) {
        SharedChoicePtr c = RequireChoice(pSubWindow);
        // The highest sub-window is the limit; with the standard choice of 0 alone the range is 0
        // to 0.
        n = c->GetLong(KEL_CHOICE_LAST);
    }
    return LongRange(0, n < 0 ? 0 : n, 1, 0, GetChoiceManager());
}

ChoicePtr SDKTagWindowCountFrontC::GetChoice() {
    std::int32_t n = 1;
    if (SDKTagBaseC* pWindow = m_pDriver->ScanSetting(KEL_SS_WINDOW)) {
        SharedChoicePtr c = RequireChoice(pWindow);
        n = c->GetLong(KEL_CHOICE_LAST);
    }
    // A window choice that ends at 0 still counts as one front window.
    return LongRange(1, n < 1 ? 1 : n, 1, 1, GetChoiceManager());
}

ChoicePtr SDKTagWindowCountBackC::GetChoice() {
    std::int32_t n = 1;
    if (SDKTagBaseC* pWindow = m_pDriver->ScanSetting(KEL_SS_WINDOW)) {
        SharedChoicePtr c = RequireChoice(pWindow);
        const std::int32_t v = c->GetLong(KEL_CHOICE_FIRST);
        // The lowest window gives the number at the back: -1 gives 1 and -3 gives 3. Without a
        // negative value the count stays 1, as it does for INT_MIN, which cannot be negated.
        if (v < 0 && v != INT_MIN) n = -v;
    }
    return LongRange(1, n, 1, 1, GetChoiceManager());
}
