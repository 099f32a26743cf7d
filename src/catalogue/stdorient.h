// The toolkit's standard classes of the orientation settings: ScanOrientation and DataOrientation hold
// the values, PageOrientation, FeedOrientation and TotalOrientation are views of the same two.
#pragma once

#include "catalogue/catlayers.h"

// Orientation settings whose value is shown by a text table.
template <class Base, int kId> class SDKOrientationTextC : public SDKCatalogueTagC<Base, kId> {
public:
    // Ignores the mask and shows the translated TextOf word for the value at the position.
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;

protected:
    // Override this to change the wording only; translation stays with GetChoiceTextOf, so return
    // the untranslated word.
    virtual const char* TextOf(std::int32_t lValue);
};

// Its list depends on the page size as well as on the capability, so it can change while the
// driver is open.
class SDKTagScanOrientationC : public SDKOrientationTextC<SDKTagLongC, CAT_ScanOrientation> {
public:
    ChoicePtr GetChoice() override;
    void SetLong(int iElement, std::int32_t lValue) override;
};

// Becomes a mirror of ScanOrientation, for reads and writes, when the driver lacks the rotation
// capability.
class SDKTagDataOrientationC : public SDKOrientationTextC<SDKTagLongC, CAT_DataOrientation> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
};

// A write here touches both stored settings, while defaults and the stack touch only
// DataOrientation.
class SDKTagPageOrientationC : public SDKOrientationTextC<SDKTagLongC, CAT_PageOrientation> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetDefaultAll() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;
};

// Reads as the quarter turns from scan to data, plus one: data 1 with scan 4 reads 2.
class SDKTagFeedOrientationC : public SDKOrientationTextC<SDKTagLongC, CAT_FeedOrientation> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetDefaultAll() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;
    // Agrees with GetLong, since without the capability the data orientation reads as the scan
    // orientation and the turn is 0.
    std::int32_t GetDisabledValue() override { return 1; }

protected:
    const char* TextOf(std::int32_t lValue) override;
};

// Does not derive from the text table class, whose words cover 1 to 4 while totals run to 8.
class SDKTagTotalOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_TotalOrientation> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetDefaultAll() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;
};
