// Every engine operation sits at the position the engine gives it: read from the member pointer, whose
// value for a virtual function is one more than its byte offset in the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "imaging/ipengine.h"

namespace {

using namespace ipengine;

// Gives the zero-based table position of a virtual function. With 8-byte pointers, position 10 is
// stored as 10 x 8 + 1 = 81, and (81 - 1) / 8 gives 10 again. A function that is not virtual has
// its address stored there instead, so the result would mean nothing for it.
template <class M> std::size_t SlotOf(M pmf) {
    // The two words of a member function pointer in the Itanium C++ ABI. The second adjusts the
    // object pointer; it is not used here but must be present for the sizes to agree.
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } r;
    // Stops the build on a compiler whose member pointers have another size, where the calculation
    // below would not hold.
    static_assert(sizeof(M) == sizeof(Representation));
    // The bytes are copied because a member pointer cannot be cast to an integer.
    std::memcpy(&r, &pmf, sizeof r);
    return (r.ptr - 1) / sizeof(void*);
}

TEST(EngineLayout, EachOperationIsAtItsPosition) {
    // uSlot is what the compiler made of the declaration, uPosition what the engine expects.
    struct Case {
        const char* pszName;
        std::size_t uSlot, uPosition;
    };
    // Positions include inherited functions. A virtual function added, removed or moved in an
    // interface shifts those behind it: with one fewer ahead of it, SetPassCount would go from 22
    // to 21, and a call would land in a different engine function. The same numbers appear as "op"
    // in the journal lines that the filter tests compare, so a change here affects those as well.
    const Case cases[] = {
        {"process count", SlotOf(&IKelEngineProcess::GetComponentCount), 10},
        {"process insert", SlotOf(&IKelEngineProcess::InsertComponent), 11},
        {"process text", SlotOf(&IKelEngineProcess::GetConfigurationText), 16},
        {"process configure", SlotOf(&IKelEngineProcess::Configure), 17},
        {"process run", SlotOf(&IKelEngineProcess::Run), 18},
        {"image page", SlotOf(&IKelEngineImage::AttachPage), 7},
        {"result module", SlotOf(&IKelResultImage::GetModuleRecord), 14},
        {"result results", SlotOf(&IKelResultImage::GetResults), 15},
        {"results item", SlotOf(&IKelResults::GetItem), 8},
        {"results count", SlotOf(&IKelResults::GetCount), 9},
        {"item name", SlotOf(&IKelResultItem::GetName), 7},
        {"item value", SlotOf(&IKelResultItem::GetValue), 9},
        {"code text", SlotOf(&IKelBarcodeResult::GetText), 7},
        {"code bits", SlotOf(&IKelBarcodeResult::GetSymbology), 8},
        {"code 1", SlotOf(&IKelBarcodeResult::GetNumber1), 9},
        {"code 4", SlotOf(&IKelBarcodeResult::GetNumber4), 12},
        {"deskew on", SlotOf(&IKelDeskew::SetEnabled), 22},
        {"deskew fill", SlotOf(&IKelDeskew::SetFillColor), 27},
        {"deskew direction", SlotOf(&IKelDeskew::SetDirection), 29},
        {"border mode", SlotOf(&IKelBlackBorder::SetMode), 23},
        {"border colour threshold", SlotOf(&IKelBlackBorder::SetColorThreshold), 25},
        {"border grey threshold", SlotOf(&IKelBlackBorder::SetGreyThreshold), 27},
        {"border colour contrast", SlotOf(&IKelBlackBorder::SetColorContrast), 29},
        {"border grey contrast", SlotOf(&IKelBlackBorder::SetGreyContrast), 31},
        {"barcode 1 text", SlotOf(&IKelBarcodeV1::Configure), 10},
        {"barcode 2 text", SlotOf(&IKelBarcodeV2::Configure), 10},
        {"barcode 2 symbologies", SlotOf(&IKelBarcodeV2::SetSymbologies), 20},
        {"barcode 2 directions", SlotOf(&IKelBarcodeV2::SetDirections), 22},
        {"barcode 2 decode", SlotOf(&IKelBarcodeV2::SetDecodeSymbol), 24},
        {"barcode 2 checksum", SlotOf(&IKelBarcodeV2::SetUseChecksum), 26},
        {"barcode 2 mode", SlotOf(&IKelBarcodeV2::SetMode), 31},
        {"patch text", SlotOf(&IKelPatchcode::Configure), 10},
        {"patch defaults", SlotOf(&IKelPatchcodeDefaults::GetDefaultText), 9},
        {"dilation mask", SlotOf(&IKelDilation::SetDirections), 20},
        {"dilation passes", SlotOf(&IKelDilation::SetPassCount), 22},
        {"erosion mask", SlotOf(&IKelErosion::SetDirections), 20},
        {"erosion passes", SlotOf(&IKelErosion::SetPassCount), 22},
        {"smoothing", SlotOf(&IKelSmoothing::SetOptions), 20},
        {"noise width", SlotOf(&IKelNoiseRemoval::SetMaxWidth), 20},
        {"noise height", SlotOf(&IKelNoiseRemoval::SetMaxHeight), 22},
        {"noise separation", SlotOf(&IKelNoiseRemoval::SetMinSeparation), 24},
        {"noise area", SlotOf(&IKelNoiseRemoval::SetMaxAreaPercent), 26},
        {"line mode", SlotOf(&IKelLineRemoval::SetMode), 20},
        {"line h enable", SlotOf(&IKelLineRemoval::SetHorizontalEnable), 22},
        {"line v enable", SlotOf(&IKelLineRemoval::SetVerticalEnable), 24},
        {"line h straight", SlotOf(&IKelLineRemoval::SetHorizontalStraight), 26},
        {"line v straight", SlotOf(&IKelLineRemoval::SetVerticalStraight), 28},
        {"line h length", SlotOf(&IKelLineRemoval::SetHorizontalMinLength), 30},
        {"line v length", SlotOf(&IKelLineRemoval::SetVerticalMinLength), 32},
        {"line h gap", SlotOf(&IKelLineRemoval::SetHorizontalMaxGap), 34},
        {"line v gap", SlotOf(&IKelLineRemoval::SetVerticalMaxGap), 36},
    };
    // The check does not stop at the first difference, so one run names every operation that has
    // moved, which shows where the shift begins.
    for (const Case& c : cases)
        EXPECT_EQ(c.uSlot, c.uPosition) << c.pszName;
}

} // namespace
