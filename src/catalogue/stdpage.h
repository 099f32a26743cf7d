// The toolkit's standard classes of the page size, the custom page size and the resolutions, and the
// page-size filter of a started driver.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/catlayers.h"

class SDKTagPageSizeC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_PageSize> {
public:
    void Initialize() override;
    ChoicePtr GetChoice() override;
    void SetAscii(const char* pszText) override;
    // The stored text names the custom size.
    virtual bool IsCustom();

protected:
    // The entry named "Custom" in the page-size list, or -1.
    int m_iCustomIndex = -1;
};

// The twins CustomPageSizeWidthInch and CustomPageSizeLengthInch: enabled while the page size is
// "Custom"; their texts follow Units.
template <int kId, bool bLength> class SDKCustomPageSizeC : public SDKCatalogueTagC<SDKTagRatC, kId> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    const char* GetValueText(int iElement, std::uint32_t dwMask) override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
    void SetFromText(const char* pszText, std::uint32_t dwMask) override;
    SDKRatC GetDisabledValue() override { return SDKRatC(); }

private:
    int LengthUnit();
};
class SDKTagCustomPageSizeWidthInchC : public SDKCustomPageSizeC<CAT_CustomPageSizeWidthInch, false> {};
class SDKTagCustomPageSizeLengthInchC : public SDKCustomPageSizeC<CAT_CustomPageSizeLengthInch, true> {};

class SDKTagXResolutionC : public SDKCatalogueTagC<SDKTagRatC, CAT_XResolution> {
public:
    ChoicePtr GetChoice() override;
    void SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) override;

protected:
    std::uint8_t m_bInSetRational = 0;
};

class SDKTagYResolutionC : public SDKCatalogueTagC<SDKTagRatC, CAT_YResolution> {
public:
    ChoicePtr GetChoice() override;
    SDKRatC GetRational(int iElement) override;
    void SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) override;

private:
    bool FollowsHorizontal();

    SDKKeptValueC<bool> m_KeptFollows;
};

// The page sizes that fit the scanner's bounds, refiltered at every choice of the page size.
class PageSizeFilterC {
public:
    // Copies the page-size list; its count becomes the capacity.
    void Fill(int iCount, const SDKAsciiChoiceItemC* pEntries);
    // Keeps the entries no larger than the bounds, and "Scanner's Maximum" always, whose length in the
    // source list becomes the maximum length. Answers the count kept.
    int FilterPageSizes(std::vector<SDKAsciiChoiceItemC>& source, std::int32_t lWidthNumerator,
                        std::int32_t lWidthDenominator, std::int32_t lLengthNumerator,
                        std::int32_t lLengthDenominator);
    // The same, each entry judged by the size that the table gives the entry at its place, and kept with
    // the sizes it carries in the source.
    int FilterPageSizes(std::vector<SDKAsciiChoiceItemC>& source,
                        const std::vector<SDKAsciiChoiceItemC>& table, std::int32_t lWidthNumerator,
                        std::int32_t lWidthDenominator, std::int32_t lLengthNumerator,
                        std::int32_t lLengthDenominator);
    bool HasEntries() const { return !m_Entries.empty(); }
    int GetCount() const { return m_iCount; }
    int GetCapacity() const { return static_cast<int>(m_Entries.size()); }
    const SDKAsciiChoiceItemC* GetEntries() const { return m_Entries.data(); }
    // The entries kept by the last filtering, as a copy that lists can share; the copy of the filtering
    // before is handed out again while the entries are the same.
    std::shared_ptr<const std::vector<SDKAsciiChoiceItemC>> KeptEntries();

private:
    int Filter(std::vector<SDKAsciiChoiceItemC>& source, const std::vector<SDKAsciiChoiceItemC>* pTable,
               std::int32_t lWidthNumerator, std::int32_t lWidthDenominator, std::int32_t lLengthNumerator,
               std::int32_t lLengthDenominator);

    int m_iCount = 0;
    std::shared_ptr<const std::vector<SDKAsciiChoiceItemC>> m_pKept;
    // The source and bounds of the last filtering.
    bool m_bSeen = false;
    std::array<std::int32_t, 4> m_alSeenBounds{};
    std::vector<SDKAsciiChoiceItemC> m_Seen;
    std::vector<SDKAsciiChoiceItemC> m_SeenTable;
    SDKRatC m_rMaxWidth;
    SDKRatC m_rMaxLength;
    std::vector<SDKAsciiChoiceItemC> m_Entries;
};

// A packed size of a rational that does not fit 16 bits each: halved together until it does.
std::uint32_t PackSizeHalving(const SDKRatC& r);
