// The toolkit's standard classes of the scan area: Units and SnapCoords, the area in inches (the stored
// values) and in dots (computed from the inches and written into them).
#pragma once

#include "catalogue/catlayers.h"

// Offers 0 and 1 with 1 as default, and is enabled while the units setting reads anything but 0. A
// driver without a units setting counts as inches.
class SDKTagSnapCoordsC : public SDKCatalogueTagC<SDKTagLongC, CAT_SnapCoords> {
public:
    bool IsEnabled() override;
    bool IsOutOfWindowScope() override { return false; }
    ChoicePtr GetChoice() override;
};

// Offers the units 0 to 3 with 1 as default. It can be changed only while the driver's units lock
// is 0; the area settings read it whenever they parse or show a length.
class SDKTagUnitsC : public SDKCatalogueTagC<SDKTagLongC, CAT_Units> {
public:
    bool IsEnabled() override;
    bool IsOutOfWindowScope() override { return false; }
    ChoicePtr GetChoice() override;
};

// One quantity of the area: its axis, whether it is a size, its inch and dot settings and the position
// setting of its axis.
struct SDKAreaQuantity {
    // Picks the axis of the driver's area limits and, with the two orientations, the dot extent
    // that caps a size.
    bool bHorizontal;
    // Separates the two kinds of range: a position starts at 0, a size starts at the lower limit
    // and ends where the position leaves room.
    bool bSize;
    KelScanSetting inch;
    KelScanSetting dots;
    KelScanSetting positionDots;
    // Read for sizes only, to find the room left behind the position. A position names itself
    // here, so reading it while building its own range would come back to the same setting.
    KelScanSetting positionInch;
    // Converts between the two views of the quantity. It must belong to the same axis as the inch
    // and dot settings, or values written in dots come back changed.
    KelScanSetting resolution;
};
// These descriptions serve as reference template arguments. Being inline constexpr objects, they
// have one address in the whole program, so an instantiation names the same type in each source
// that uses it.
inline constexpr SDKAreaQuantity KEL_AREA_X_POSITION{true,
                                                     false,
                                                     KEL_SS_X_POSITION_INCH,
                                                     KEL_SS_X_POSITION,
                                                     KEL_SS_X_POSITION,
                                                     KEL_SS_X_POSITION_INCH,
                                                     KEL_SS_X_RESOLUTION};
inline constexpr SDKAreaQuantity KEL_AREA_Y_POSITION{false,
                                                     false,
                                                     KEL_SS_Y_POSITION_INCH,
                                                     KEL_SS_Y_POSITION,
                                                     KEL_SS_Y_POSITION,
                                                     KEL_SS_Y_POSITION_INCH,
                                                     KEL_SS_Y_RESOLUTION};
inline constexpr SDKAreaQuantity KEL_AREA_WIDTH{true,
                                                true,
                                                KEL_SS_IMAGE_WIDTH_INCH,
                                                KEL_SS_IMAGE_WIDTH,
                                                KEL_SS_X_POSITION,
                                                KEL_SS_X_POSITION_INCH,
                                                KEL_SS_X_RESOLUTION};
inline constexpr SDKAreaQuantity KEL_AREA_LENGTH{false,
                                                 true,
                                                 KEL_SS_IMAGE_LENGTH_INCH,
                                                 KEL_SS_IMAGE_LENGTH,
                                                 KEL_SS_Y_POSITION,
                                                 KEL_SS_Y_POSITION_INCH,
                                                 KEL_SS_Y_RESOLUTION};

// The stored side of a quantity. Numbers are inches whatever the unit setting says; only the text
// functions follow the unit, handing dots to the twin for display.
template <int kId, const SDKAreaQuantity& q> class SDKAreaInchC : public SDKCatalogueTagC<SDKTagRatC, kId> {
public:
    ChoicePtr GetChoice() override;
    const char* GetValueText(int iElement, std::uint32_t dwMask) override;
    void SetFromText(const char* pszText, std::uint32_t dwMask) override;
};

// The computed side of a quantity. It stores no value of its own: reads are worked out by the
// driver, while writes, defaults and the value stack go to the inch twin, so the two settings
// cannot drift apart.
template <int kId, const SDKAreaQuantity& q> class SDKAreaDotsC : public SDKCatalogueTagC<SDKTagLongC, kId> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    std::int32_t DriverGetLong(int iElement) override;
    void SetDefaultAll() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;

private:
    // The inch setting of the same quantity, looked up in the driver at each use; a missing one is
    // refused with KEL_ERR_NOTAG.
    SDKTagBaseC* InchTwin();

    // The result of GetLong, kept because one read needs several other settings.
    SDKKeptValueC<std::int32_t> m_KeptDots;
    // The area the scanner delivers: the scan thread asks it on every page.
    SDKKeptValueC<std::int32_t> m_KeptScanDots;
};

// Each class pairs a catalogue id with its quantity. The same pair must be instantiated beside the
// member bodies, and the outer layer's assertion checks only the id, so the quantity has to be
// matched by hand.
class SDKTagXPositionInchC : public SDKAreaInchC<CAT_XPositionInch, KEL_AREA_X_POSITION> {};
class SDKTagYPositionInchC : public SDKAreaInchC<CAT_YPositionInch, KEL_AREA_Y_POSITION> {};
class SDKTagImageWidthInchC : public SDKAreaInchC<CAT_ImageWidthInch, KEL_AREA_WIDTH> {};
class SDKTagImageLengthInchC : public SDKAreaInchC<CAT_ImageLengthInch, KEL_AREA_LENGTH> {};
class SDKTagXPositionC : public SDKAreaDotsC<CAT_XPosition, KEL_AREA_X_POSITION> {};
class SDKTagYPositionC : public SDKAreaDotsC<CAT_YPosition, KEL_AREA_Y_POSITION> {};
class SDKTagImageWidthC : public SDKAreaDotsC<CAT_ImageWidth, KEL_AREA_WIDTH> {};
class SDKTagImageLengthC : public SDKAreaDotsC<CAT_ImageLength, KEL_AREA_LENGTH> {};
