// The maker's image-processing engine as this module calls it: the class and interface identifiers of its
// process, image, result and component objects, and each interface laid out so that every operation sits at
// the position the engine gives it (0 to 2 are IUnknown's). Positions this module never calls are
// placeholders. The stand-in engine implements these same layouts.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include "api/kelapi.h"

// A position this module never calls.
#define KEL_ENGINE_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Reserved##n() = 0

namespace ipengine {

// ---- Class identifiers ----
inline constexpr CLSID CLSID_Process = {
    0x87C6BA5A, 0x3748, 0x4D5E, {0xB6, 0x1E, 0xFB, 0x15, 0xE7, 0x31, 0x68, 0x70}};
// A class identifier says which kind of object to create; the interface identifiers further down
// say which of its interfaces to ask for. CLSID_Image, for example, goes with IID_Image and so
// with IKelEngineImage.
inline constexpr CLSID CLSID_Image = {
    0x510977CF, 0xE0F5, 0x474E, {0xBB, 0x6B, 0xFA, 0x1C, 0x85, 0x39, 0x5A, 0xF8}};
inline constexpr CLSID CLSID_Deskew = {
    0xEF1B96D8, 0x7D25, 0x4309, {0xB8, 0x4D, 0x4E, 0x31, 0xE7, 0x79, 0xE6, 0x90}};
inline constexpr CLSID CLSID_BlackBorder = {
    0x9B098744, 0x962E, 0x41B7, {0xB1, 0xC7, 0x62, 0x40, 0x44, 0x08, 0x67, 0xAD}};
inline constexpr CLSID CLSID_BarcodeV1 = {
    0xDD9EED0C, 0x6EAB, 0x4D13, {0xA6, 0x40, 0x6A, 0xD0, 0x72, 0x8E, 0x3E, 0x76}};
// The two bar-code versions are separate classes with separate interfaces, so an object of this
// class is paired with IID_BarcodeV2, not with IID_BarcodeV1.
inline constexpr CLSID CLSID_BarcodeV2 = {
    0x0E749AC6, 0xA642, 0x49B7, {0x83, 0x5D, 0xD0, 0xA5, 0x6C, 0xBC, 0xDA, 0x7A}};
inline constexpr CLSID CLSID_Patchcode = {
    0xED5CBCD1, 0x221B, 0x4199, {0xB3, 0x06, 0x77, 0xEA, 0x64, 0xF9, 0x40, 0xFE}};
// The binary filters' components.
inline constexpr CLSID CLSID_BorderRemoval = {
    0x99EF64E6, 0x9064, 0x4A4F, {0x8C, 0xCE, 0x00, 0x1E, 0xE5, 0x7A, 0xC2, 0x69}};
inline constexpr CLSID CLSID_Dilation = {
    0xA17D39E0, 0x3895, 0x44F7, {0x98, 0xC1, 0x98, 0xF6, 0x5E, 0xD8, 0x71, 0x14}};
inline constexpr CLSID CLSID_Erosion = {
    0x90C72B27, 0x162C, 0x4353, {0x81, 0xFB, 0xBA, 0xED, 0x08, 0x29, 0x52, 0x23}};
inline constexpr CLSID CLSID_HalftoneRemoval = {
    0xC0A4409B, 0x31D7, 0x496C, {0x97, 0x84, 0xCF, 0xD7, 0x86, 0xC0, 0x92, 0xB9}};
inline constexpr CLSID CLSID_HoleRemoval = {
    0x00221D02, 0x613E, 0x46DF, {0x82, 0xBF, 0xEC, 0x7E, 0x06, 0xE2, 0xC3, 0x43}};
inline constexpr CLSID CLSID_LineRemoval = {
    0xBEBBFB6A, 0x27E3, 0x43AB, {0x9A, 0x14, 0xFD, 0x5F, 0x05, 0x33, 0xE1, 0xC9}};
inline constexpr CLSID CLSID_NoiseRemoval = {
    0xB91D0E6B, 0x0557, 0x4186, {0x94, 0x11, 0x21, 0x46, 0x41, 0x01, 0xEB, 0xF6}};
inline constexpr CLSID CLSID_Skeleton = {
    0x3D2144B2, 0x19F6, 0x4755, {0xB1, 0x7B, 0x6C, 0x71, 0x15, 0x8B, 0x72, 0x7B}};
inline constexpr CLSID CLSID_Smoothing = {
    0x489CF7AF, 0xA502, 0x480F, {0x81, 0xEA, 0xD9, 0x57, 0x8F, 0x23, 0x7D, 0xE3}};

// ---- Interface identifiers ----
inline constexpr IID IID_Process = {
    0x6BEB43ED, 0x21A3, 0x4125, {0xBF, 0x4B, 0x78, 0xAD, 0xEB, 0x02, 0xAE, 0xE8}};
inline constexpr IID IID_Image = {
    0x37372716, 0x231E, 0x4F18, {0x97, 0xE6, 0x46, 0x1B, 0x8E, 0xBA, 0x2A, 0x95}};
// No class identifier stands above for the result image, the result collection or the bar-code
// result: these objects come out of a run and are not created by the caller.
inline constexpr IID IID_ResultImage = {
    0x69876ED2, 0x54C9, 0x41F9, {0x97, 0x32, 0x7B, 0xB4, 0x58, 0x01, 0xC6, 0xBB}};
inline constexpr IID IID_Results = {
    0x2922D9B4, 0xF716, 0x49C6, {0x96, 0x53, 0x32, 0x8A, 0xF3, 0xF8, 0x17, 0xFB}};
inline constexpr IID IID_BarcodeResult = {
    0xDA1A867C, 0x1373, 0x4FF1, {0x96, 0x3B, 0xA6, 0x87, 0x33, 0x7A, 0x4B, 0x64}};
inline constexpr IID IID_Deskew = {
    0x22E47412, 0xBAA1, 0x463F, {0xB2, 0x86, 0x2E, 0x0C, 0x34, 0xB2, 0x7E, 0x9C}};
inline constexpr IID IID_BlackBorder = {
    0x8566DD36, 0x633A, 0x4F47, {0xB6, 0x81, 0x6C, 0xB8, 0xCA, 0xD8, 0xCF, 0x1F}};
inline constexpr IID IID_BarcodeV1 = {
    0xF0801086, 0x6B99, 0x4725, {0x99, 0xE3, 0x2B, 0x3C, 0xD8, 0x88, 0xA3, 0x8A}};
inline constexpr IID IID_BarcodeV2 = {
    0xA05E6C96, 0x67D9, 0x4388, {0xBF, 0x28, 0x5E, 0x9F, 0x25, 0x99, 0xFD, 0x2E}};
inline constexpr IID IID_Patchcode = {
    0x27FAA4EF, 0xA06A, 0x40F0, {0xA6, 0x57, 0xAE, 0x23, 0x70, 0xF5, 0x01, 0x89}};
// A second patch-code interface with no class identifier of its own; it serves to read the default
// configuration text, while IID_Patchcode serves to set one.
inline constexpr IID IID_PatchcodeDefaults = {
    0x36F4CAA3, 0xD434, 0x40F0, {0x92, 0x78, 0xD7, 0xDF, 0x7E, 0x6C, 0x86, 0xC8}};
// COM compares all 16 bytes of an identifier. A mistyped digit here still compiles and shows up at
// run time, when the object refuses the interface.
inline constexpr IID IID_BorderRemoval = {
    0xC6FAFA02, 0x21C7, 0x4917, {0xB8, 0x16, 0xCA, 0x73, 0x5A, 0x2A, 0x00, 0x02}};
inline constexpr IID IID_Dilation = {
    0x410C12C1, 0x35CF, 0x491C, {0x91, 0x0B, 0xA8, 0x95, 0x33, 0x57, 0x03, 0x4E}};
inline constexpr IID IID_Erosion = {
    0xAD5A446F, 0x76FF, 0x40D3, {0xB1, 0xE9, 0x05, 0x17, 0x9B, 0x9B, 0x0A, 0xDE}};
inline constexpr IID IID_HalftoneRemoval = {
    0x20A116EF, 0x727B, 0x49F5, {0xB5, 0xE7, 0x07, 0x1E, 0x50, 0x90, 0x16, 0x51}};
inline constexpr IID IID_HoleRemoval = {
    0xA70920A3, 0xDCF8, 0x4833, {0x85, 0x85, 0x27, 0xF2, 0xB5, 0xAC, 0x32, 0xEB}};
inline constexpr IID IID_LineRemoval = {
    0xF1FFBCC6, 0x483C, 0x43AC, {0xBE, 0x26, 0xBA, 0x09, 0xEF, 0x4D, 0xB3, 0x29}};
inline constexpr IID IID_NoiseRemoval = {
    0xE9708D7F, 0x3844, 0x4532, {0x83, 0x4F, 0xCD, 0xFB, 0xAB, 0x69, 0x70, 0xFA}};
inline constexpr IID IID_Skeleton = {
    0x6A4FE86E, 0xEB55, 0x4951, {0xA1, 0x4F, 0xBC, 0xE8, 0x4C, 0xB7, 0x15, 0x7D}};
inline constexpr IID IID_Smoothing = {
    0x78887961, 0xC7F3, 0x4BA9, {0x8E, 0x16, 0x96, 0x1E, 0x29, 0xCC, 0x4E, 0x19}};

// ---- Interfaces; each knows its identifier, so that a failing call can say which interface refused ----

struct IKelResultImage;
// Forward declarations are enough here, because Run and GetItem take just pointers to these
// interfaces, which are defined further down.
struct IKelEngineImage;
struct IKelResultItem;

// A process: components in order, its configuration as text, and a run on an image.
struct IKelEngineProcess : IUnknown {
    // A static member takes no place in the virtual table, so this function leaves the numbering
    // of the positions below untouched.
    static const IID& Iid() { return IID_Process; }
    // A placeholder holds one entry of the virtual table open. Seven of them, 3 to 9, put
    // GetComponentCount at position 10, which is byte offset 80 with 8-byte pointers. Adding,
    // dropping or moving one shifts the later operations, and calls would then land on the wrong
    // engine function. Placeholders declare no arguments, so none may be called as it stands.
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    KEL_ENGINE_SLOT(7);
    KEL_ENGINE_SLOT(8);
    KEL_ENGINE_SLOT(9);
    // Insert positions count from 1, so the place after the last of n components is n + 1: with
    // three components in the process, that is 4.
    virtual HRESULT STDMETHODCALLTYPE GetComponentCount(long* plCount) = 0; // 10
    virtual HRESULT STDMETHODCALLTYPE InsertComponent(IUnknown* pComponent,
                                                      long lPosition) = 0; // 11, 1-based
    KEL_ENGINE_SLOT(12);
    KEL_ENGINE_SLOT(13);
    KEL_ENGINE_SLOT(14);
    KEL_ENGINE_SLOT(15);
    // By the COM rule for returned strings, the caller owns the text and frees it with
    // SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetConfigurationText(BSTR* pbstrText) = 0;                    // 16
    // A BSTR carries its length in front of its characters, so the text must come from
    // SysAllocString or a like call; a plain wide string literal won't do.
    virtual HRESULT STDMETHODCALLTYPE Configure(BSTR bstrText) = 0;                                 // 17
    // The result comes back as a counted reference under the COM rules, so the caller releases it
    // when done with it.
    virtual HRESULT STDMETHODCALLTYPE Run(IKelEngineImage* pImage, IKelResultImage** ppResult) = 0; // 18
};

// An image over a page of the image-page manager.
struct IKelEngineImage : IUnknown {
    static const IID& Iid() { return IID_Image; }
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    // The page number is unsigned in CIPManager::GetPage but a long here. Both have 32 bits on
    // Windows, so a cast keeps the bits: 0x80000001 arrives as a negative number but is the same
    // page.
    virtual HRESULT STDMETHODCALLTYPE AttachPage(long lPage) = 0; // 7
};

// The collection of what a run found. Walk it from 1 up to and including the count: with GetCount
// giving 3, the indexes are 1, 2 and 3, and a loop from 0 to 2 would miss the last item.
struct IKelResults : IUnknown {
    static const IID& Iid() { return IID_Results; }
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    KEL_ENGINE_SLOT(7);
    // The item arrives with a reference of its own, which the caller releases apart from the
    // collection's.
    virtual HRESULT STDMETHODCALLTYPE GetItem(long lIndex, IKelResultItem** ppItem) = 0; // 8, 1-based
    virtual HRESULT STDMETHODCALLTYPE GetCount(long* plCount) = 0;                       // 9
};

// What a run made: the processed image as a module chain, and what the components found on it.
struct IKelResultImage : IUnknown {
    static const IID& Iid() { return IID_ResultImage; }
    // Eleven placeholders, 3 to 13, put GetModuleRecord at position 14.
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    KEL_ENGINE_SLOT(7);
    KEL_ENGINE_SLOT(8);
    KEL_ENGINE_SLOT(9);
    KEL_ENGINE_SLOT(10);
    KEL_ENGINE_SLOT(11);
    KEL_ENGINE_SLOT(12);
    KEL_ENGINE_SLOT(13);
    // A started image-manager source over the processed image; the caller closes the module.
    virtual HRESULT STDMETHODCALLTYPE GetModuleRecord(DriverChainEntry* pRecord) = 0; // 14
    // This hands out a separate counted object, so releasing the collection does not stand in for
    // releasing the result image, nor the other way round.
    virtual HRESULT STDMETHODCALLTYPE GetResults(IKelResults** ppResults) = 0;        // 15
};

// One result; the collection hands it out under no identifier of its own.
struct IKelResultItem : IUnknown {
    // With no real identifier, QueryInterface cannot be asked for this interface; a pointer to it
    // comes from IKelResults::GetItem. The null value still lets code that calls Iid() on any of
    // these interfaces compile.
    static const IID& Iid() { return GUID_NULL; }
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    // The name tells a reader what the item is, to be compared with kItemPatchcode and
    // kItemBarcode. The caller frees the string.
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) = 0; // 7
    KEL_ENGINE_SLOT(8);
    // A VARIANT can own a string or an object reference, so the caller initialises it before the
    // call and releases its content with VariantClear afterwards.
    virtual HRESULT STDMETHODCALLTYPE GetValue(VARIANT* pValue) = 0; // 9
};

// What is known of one bar code found. Position 7 is GetText here but GetName in IKelResultItem,
// so a pointer of one type must not be cast to the other; this interface has an identifier to ask
// for through QueryInterface.
struct IKelBarcodeResult : IUnknown {
    static const IID& Iid() { return IID_BarcodeResult; }
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    virtual HRESULT STDMETHODCALLTYPE GetText(BSTR* pbstrText) = 0;   // 7
    // The answer is in engine bits, not in interface codes. CIPManager::BarcodeTypeOfBits
    // translates it: 0x20 becomes code 1.
    virtual HRESULT STDMETHODCALLTYPE GetSymbology(long* plBits) = 0; // 8
    // The four numbers come through four calls with a result code apiece, so one can fail while
    // the others succeed.
    virtual HRESULT STDMETHODCALLTYPE GetNumber1(long* plValue) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE GetNumber2(long* plValue) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE GetNumber3(long* plValue) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE GetNumber4(long* plValue) = 0;  // 12
};

// Positions 3 to 9 of every component interface.
#define KEL_ENGINE_COMPONENT_SLOTS                                                                           \
    KEL_ENGINE_SLOT(3);                                                                                      \
    KEL_ENGINE_SLOT(4);                                                                                      \
    KEL_ENGINE_SLOT(5);                                                                                      \
    KEL_ENGINE_SLOT(6);                                                                                      \
    KEL_ENGINE_SLOT(7);                                                                                      \
    KEL_ENGINE_SLOT(8);                                                                                      \
    KEL_ENGINE_SLOT(9)

// Positions 10 to 19, which the parameter interfaces of the clean-up and binary components leave unused.
#define KEL_ENGINE_PARAMETER_SLOTS                                                                           \
    KEL_ENGINE_COMPONENT_SLOTS;                                                                              \
    KEL_ENGINE_SLOT(10);                                                                                     \
    KEL_ENGINE_SLOT(11);                                                                                     \
    KEL_ENGINE_SLOT(12);                                                                                     \
    KEL_ENGINE_SLOT(13);                                                                                     \
    KEL_ENGINE_SLOT(14);                                                                                     \
    KEL_ENGINE_SLOT(15);                                                                                     \
    KEL_ENGINE_SLOT(16);                                                                                     \
    KEL_ENGINE_SLOT(17);                                                                                     \
    KEL_ENGINE_SLOT(18);                                                                                     \
    KEL_ENGINE_SLOT(19)

// The deskew component's parameters. The calls take plain numbers and differ just by position, so
// a wrong placeholder count would set a different parameter without a compile error.
struct IKelDeskew : IUnknown {
    static const IID& Iid() { return IID_Deskew; }
    // The macro fills positions 3 to 19 and leaves off its last semicolon, which this line
    // supplies; the interface's own numbering goes on at 20.
    KEL_ENGINE_PARAMETER_SLOTS;
    KEL_ENGINE_SLOT(20);
    KEL_ENGINE_SLOT(21);
    // The switch is a long and not a bool; kDeskewOn is the value for on.
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(long lOn) = 0; // 22
    KEL_ENGINE_SLOT(23);
    KEL_ENGINE_SLOT(24);
    KEL_ENGINE_SLOT(25);
    KEL_ENGINE_SLOT(26);
    // kDeskewFillWhite and kDeskewFillBlack are the colours this header provides for the argument.
    virtual HRESULT STDMETHODCALLTYPE SetFillColor(long lColor) = 0; // 27
    KEL_ENGINE_SLOT(28);
    virtual HRESULT STDMETHODCALLTYPE SetDirection(long lCode) = 0; // 29
};

// The black-border component's parameters: a mode, and a threshold and a contrast for both colour
// and grey pages.
struct IKelBlackBorder : IUnknown {
    static const IID& Iid() { return IID_BlackBorder; }
    KEL_ENGINE_PARAMETER_SLOTS;
    KEL_ENGINE_SLOT(20);
    KEL_ENGINE_SLOT(21);
    KEL_ENGINE_SLOT(22);
    virtual HRESULT STDMETHODCALLTYPE SetMode(long lMode) = 0; // 23
    KEL_ENGINE_SLOT(24);
    // The settings are kept as 32-bit numbers but passed as 16-bit ones, so a value has to fit a
    // short: 97 passes unchanged, while 65633 would be cut down to 97 as well.
    virtual HRESULT STDMETHODCALLTYPE SetColorThreshold(short nValue) = 0; // 25
    KEL_ENGINE_SLOT(26);
    // The engine's order is both thresholds, then both contrasts, whereas KelCleanupSettings keeps
    // threshold and contrast together for colour and then for grey. The four calls have the same
    // signature, so a mix-up compiles.
    virtual HRESULT STDMETHODCALLTYPE SetGreyThreshold(short nValue) = 0; // 27
    KEL_ENGINE_SLOT(28);
    virtual HRESULT STDMETHODCALLTYPE SetColorContrast(short nValue) = 0; // 29
    KEL_ENGINE_SLOT(30);
    virtual HRESULT STDMETHODCALLTYPE SetGreyContrast(short nValue) = 0; // 31
};

// The recognition components take their configuration as one text.
struct IKelBarcodeV1 : IUnknown {
    static const IID& Iid() { return IID_BarcodeV1; }
    KEL_ENGINE_COMPONENT_SLOTS;
    // The component macro ends at position 9, which puts this call at 10. The process interface
    // has a Configure too, but at 17, for the text of the whole process.
    virtual HRESULT STDMETHODCALLTYPE Configure(BSTR bstrText) = 0; // 10
};

// The second-version bar-code component; the binary filter stage sets its numbers one by one.
struct IKelBarcodeV2 : IUnknown {
    // Position 10 matches the first version's, yet the identifiers differ, so code that picks a
    // version must ask for the interface belonging to the class it created.
    static const IID& Iid() { return IID_BarcodeV2; }
    KEL_ENGINE_COMPONENT_SLOTS;
    virtual HRESULT STDMETHODCALLTYPE Configure(BSTR bstrText) = 0; // 10
    KEL_ENGINE_SLOT(11);
    KEL_ENGINE_SLOT(12);
    KEL_ENGINE_SLOT(13);
    KEL_ENGINE_SLOT(14);
    KEL_ENGINE_SLOT(15);
    KEL_ENGINE_SLOT(16);
    KEL_ENGINE_SLOT(17);
    KEL_ENGINE_SLOT(18);
    KEL_ENGINE_SLOT(19);
    // Takes a mask such as CIPManager::GetBarcodeEngineMask builds. The highest bit in that table
    // is 0x20000000, so the unsigned mask fits a long without turning negative.
    virtual HRESULT STDMETHODCALLTYPE SetSymbologies(long lBits) = 0; // 20
    KEL_ENGINE_SLOT(21);
    virtual HRESULT STDMETHODCALLTYPE SetDirections(long lBits) = 0; // 22
    KEL_ENGINE_SLOT(23);
    // This and SetUseChecksum are on/off switches passed as long, so a swap with one of the mask
    // setters around them would compile.
    virtual HRESULT STDMETHODCALLTYPE SetDecodeSymbol(long lOn) = 0; // 24
    KEL_ENGINE_SLOT(25);
    virtual HRESULT STDMETHODCALLTYPE SetUseChecksum(long lOn) = 0; // 26
    KEL_ENGINE_SLOT(27);
    KEL_ENGINE_SLOT(28);
    KEL_ENGINE_SLOT(29);
    KEL_ENGINE_SLOT(30);
    // Four placeholders stand before this call, where the setters above are one apart. Its values
    // are kBarcodeModeNormal and kBarcodeModeEnhanced; the first-version interface declares no
    // such call.
    virtual HRESULT STDMETHODCALLTYPE SetMode(long lMode) = 0; // 31
};

// Patch-code recognition is set up by text alone; this interface declares no setters for single
// numbers.
struct IKelPatchcode : IUnknown {
    static const IID& Iid() { return IID_Patchcode; }
    KEL_ENGINE_COMPONENT_SLOTS;
    virtual HRESULT STDMETHODCALLTYPE Configure(BSTR bstrText) = 0; // 10
};

// Lists its placeholders by hand because GetDefaultText sits at position 9. The component macro
// fills 3 to 9 and would push the call to 10.
struct IKelPatchcodeDefaults : IUnknown {
    static const IID& Iid() { return IID_PatchcodeDefaults; }
    KEL_ENGINE_SLOT(3);
    KEL_ENGINE_SLOT(4);
    KEL_ENGINE_SLOT(5);
    KEL_ENGINE_SLOT(6);
    KEL_ENGINE_SLOT(7);
    KEL_ENGINE_SLOT(8);
    // The caller owns the returned string and frees it. It is a wide BSTR, while CIPManager keeps
    // its parameter texts as char, so a conversion lies between the two.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultText(BSTR* pbstrText) = 0; // 9
};

// ---- The binary filters' components ----

// Components that the binary filters insert without parameters.
struct IKelBorderRemoval : IUnknown {
    // Nothing beyond IUnknown is declared, which is enough to hand the component to
    // InsertComponent. A parameter call would first need the placeholders that bring it to its
    // right position.
    static const IID& Iid() { return IID_BorderRemoval; }
};
struct IKelHalftoneRemoval : IUnknown {
    static const IID& Iid() { return IID_HalftoneRemoval; }
};
struct IKelHoleRemoval : IUnknown {
    static const IID& Iid() { return IID_HoleRemoval; }
};
struct IKelSkeleton : IUnknown {
    static const IID& Iid() { return IID_Skeleton; }
};

// Dilation and erosion: a direction mask (1 horizontal, 2 vertical, 4 diagonal) and a pass count.
struct IKelDilation : IUnknown {
    static const IID& Iid() { return IID_Dilation; }
    KEL_ENGINE_PARAMETER_SLOTS;
    // The direction bits add up: 3 is horizontal and vertical, 7 is all three.
    virtual HRESULT STDMETHODCALLTYPE SetDirections(long lMask) = 0; // 20
    KEL_ENGINE_SLOT(21);
    virtual HRESULT STDMETHODCALLTYPE SetPassCount(long lCount) = 0; // 22
};
// Laid out like IKelDilation but with an identifier of its own, so the same mask and pass count
// can be set on either while the pointers stay distinct types.
struct IKelErosion : IUnknown {
    static const IID& Iid() { return IID_Erosion; }
    KEL_ENGINE_PARAMETER_SLOTS;
    virtual HRESULT STDMETHODCALLTYPE SetDirections(long lMask) = 0; // 20
    KEL_ENGINE_SLOT(21);
    virtual HRESULT STDMETHODCALLTYPE SetPassCount(long lCount) = 0; // 22
};

// Options: 1 trim first, 2 corner black, 4 corner white.
struct IKelSmoothing : IUnknown {
    static const IID& Iid() { return IID_Smoothing; }
    KEL_ENGINE_PARAMETER_SLOTS;
    // The bits combine in one call: 3 means trim first and corner black.
    virtual HRESULT STDMETHODCALLTYPE SetOptions(long lMask) = 0; // 20
};

// Measurements are texts such as "1/100in" passed as string variants.
struct IKelNoiseRemoval : IUnknown {
    static const IID& Iid() { return IID_NoiseRemoval; }
    KEL_ENGINE_PARAMETER_SLOTS;
    // The VARIANT is passed by value, but that copies just the structure. The string inside still
    // belongs to the caller, who clears it after the call returns.
    virtual HRESULT STDMETHODCALLTYPE SetMaxWidth(VARIANT text) = 0; // 20
    KEL_ENGINE_SLOT(21);
    virtual HRESULT STDMETHODCALLTYPE SetMaxHeight(VARIANT text) = 0; // 22
    KEL_ENGINE_SLOT(23);
    virtual HRESULT STDMETHODCALLTYPE SetMinSeparation(VARIANT text) = 0; // 24
    KEL_ENGINE_SLOT(25);
    // The one limit here that is a plain number instead of a measurement text, and it has to fit a
    // short.
    virtual HRESULT STDMETHODCALLTYPE SetMaxAreaPercent(short nPercent) = 0; // 26
};

// Modes (one call per bit: 1 remove, 2 repair, 4 reconstruct, 8 remove form), flags and measurements.
struct IKelLineRemoval : IUnknown {
    static const IID& Iid() { return IID_LineRemoval; }
    KEL_ENGINE_PARAMETER_SLOTS;
    // A combined mask is split up before it gets here: modes 1 and 4 together, a mask of 5, take
    // two calls, one with 1 and one with 4.
    virtual HRESULT STDMETHODCALLTYPE SetMode(long lBit) = 0; // 20
    KEL_ENGINE_SLOT(21);
    // From here on horizontal and vertical settings alternate: horizontal at 22, 26, 30 and 34,
    // its vertical partner two positions later. Partners share a signature, so the compiler won't
    // catch a swap.
    virtual HRESULT STDMETHODCALLTYPE SetHorizontalEnable(long lOn) = 0; // 22
    KEL_ENGINE_SLOT(23);
    virtual HRESULT STDMETHODCALLTYPE SetVerticalEnable(long lOn) = 0; // 24
    KEL_ENGINE_SLOT(25);
    virtual HRESULT STDMETHODCALLTYPE SetHorizontalStraight(long lOn) = 0; // 26
    KEL_ENGINE_SLOT(27);
    virtual HRESULT STDMETHODCALLTYPE SetVerticalStraight(long lOn) = 0; // 28
    KEL_ENGINE_SLOT(29);
    // Lengths and gaps are measurement texts in string variants, as for noise removal; the caller
    // keeps ownership of the strings.
    virtual HRESULT STDMETHODCALLTYPE SetHorizontalMinLength(VARIANT text) = 0; // 30
    KEL_ENGINE_SLOT(31);
    virtual HRESULT STDMETHODCALLTYPE SetVerticalMinLength(VARIANT text) = 0; // 32
    KEL_ENGINE_SLOT(33);
    virtual HRESULT STDMETHODCALLTYPE SetHorizontalMaxGap(VARIANT text) = 0; // 34
    KEL_ENGINE_SLOT(35);
    virtual HRESULT STDMETHODCALLTYPE SetVerticalMaxGap(VARIANT text) = 0; // 36
};

// ---- Values the calls pass ----
inline constexpr long kDeskewOn = 1;
// All three colour bytes are full, so the value is white whether the engine reads red or blue
// first.
inline constexpr long kDeskewFillWhite = 0xFFFFFF;
inline constexpr long kDeskewFillBlack = 0;
inline constexpr long kBlackBorderMode = 0;
// For IKelBarcodeV2::SetMode. The numbers are the engine's and not an on/off switch: normal is 1,
// not 0.
inline constexpr long kBarcodeModeEnhanced = 2;
inline constexpr long kBarcodeModeNormal = 1;
// The names of the result items this module reads.
inline constexpr const wchar_t* kItemPatchcode = L"Patchcode";
// Wide text, to match the BSTR from GetName. A null BSTR stands for an empty string, so a
// comparison has to allow for a null pointer.
inline constexpr const wchar_t* kItemBarcode = L"Barcode";

} // namespace ipengine
