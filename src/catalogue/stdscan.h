// The toolkit's standard classes of the scan control settings: paper source, page limits, scanning
// ahead and the windows that index the window-scoped settings.
#pragma once

#include "catalogue/catlayers.h"

// Texts of the paper sources, by ScanType value.
const char* ScanTypeText(std::int32_t lValue);

// Offers one value, the feeder word of the capability table, so the host can read it but has no
// alternative to pick.
class SDKTagFeederC : public SDKCatalogueTagC<SDKTagLongC, CAT_Feeder> {
public:
    ChoicePtr GetChoice() override;
};

// Offers the scan types listed in the capability table, with 0 as the default.
class SDKTagScanTypeC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanType> {
public:
    ChoicePtr GetChoice() override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
};

// The limits are constants and do not depend on the scanner.
class SDKTagNopageTimeoutC : public SDKCatalogueTagC<SDKTagLongC, CAT_NopageTimeout> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagMaxPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_MaxPages> {
public:
    ChoicePtr GetChoice() override;
};

// A switch of 0 or 1 that is off by default.
class SDKTagScanAheadC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAhead> {
public:
    ChoicePtr GetChoice() override;
    void SetLong(int iElement, std::int32_t lValue) override;
};

// Ranges from 0 to the scanner's page limit and starts at 0.
class SDKTagScanAheadMaxPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAheadMaxPages> {
public:
    ChoicePtr GetChoice() override;
};

// The value is the driver's running count, read at each call, so a stored value has no influence
// on it.
class SDKTagScanAheadPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAheadPages> {
public:
    std::int32_t GetLong(int iElement) override;
};

// The device flags of the capability table offer more than the two sides.
bool HasNumberedWindows(SDKDriverBaseC* pDriver);

// The choice, the tag id and the texts depend on HasNumberedWindows, so they must be kept in step
// when one of them changes.
class SDKTagWindowC : public SDKCatalogueTagC<SDKTagLongC, CAT_Window> {
public:
    // Answers 0 when the scanner has no numbered windows, else the number in the catalogue row.
    std::uint16_t GetTagId() override;
    bool IsOutOfWindowScope() override { return false; }
    ChoicePtr GetChoice() override;
    void SetLong(int iElement, std::int32_t lValue) override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
};

class SDKTagSubWindowC : public SDKCatalogueTagC<SDKTagLongC, CAT_SubWindow> {
public:
    ChoicePtr GetChoice() override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
};

// Takes its upper limit from the choice of the sub-window and treats a missing sub-window setting
// as 0.
class SDKTagSubWindowCountC : public SDKCatalogueTagC<SDKTagLongC, CAT_SubWindowCount> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagWindowCountFrontC : public SDKCatalogueTagC<SDKTagLongC, CAT_WindowCountFront> {
public:
    bool IsOutOfWindowScope() override { return false; }
    ChoicePtr GetChoice() override;
};

// Mirrors the front count, but reads the first value of the window's choice where the front count
// reads the last.
class SDKTagWindowCountBackC : public SDKCatalogueTagC<SDKTagLongC, CAT_WindowCountBack> {
public:
    bool IsOutOfWindowScope() override { return false; }
    ChoicePtr GetChoice() override;
};
