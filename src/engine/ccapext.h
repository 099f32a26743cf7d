// The scan engine library's objects, as the adapter calls them and the virtual scanner implements them.
// Every operation sits in the vtable slot the engine gives it; CCAP_SLOT placeholders keep the numbering, so
// no class here has a C++ destructor. Keys are UTF-16 texts. No exception crosses this boundary.
//
// Ownership: the caller releases what TakeNextImage, GetValue, GetValues, GetCapability, CreateValue, Copy,
// Dictionary::Keys and the device arrays (GetDevices, GetKnownDevices) hand out. The finder, the device
// source, array elements, dictionary gets and a capability's default and allowed values are borrowed.
// Dictionary::Set and Array::Append keep a reference of their own; the caller keeps its one.
#pragma once

#include <windows.h>

#include <cstdint>

#define CCAP_SLOT(n)                                                                                         \
    virtual void Unused##n() {}

namespace ccap {

// Value type codes (Value::Type and Controller::CreateValue).
enum ValueType : std::int32_t {
    kTypeBoolean = 1,
    kTypeInteger = 2,
    kTypeFloat = 3,
    kTypeString = 4,
    kTypeIntRange = 5,
    kTypeFloatRange = 6,
    kTypeArray = 7,
    kTypeDictionary = 8,
    kTypeDeviceInfo = 10,
};

// Finder kinds (Finder::SetKind) and the connection kind a static address sets on a device info.
constexpr std::int32_t kFinderUsb = 1;
constexpr std::int32_t kFinderDiscovery = 3;
constexpr std::int32_t kFinderVirtual = 4;
constexpr std::int32_t kConnectionStaticAddress = 2;

// Controller::SetMode.
constexpr std::int32_t kModeDriver = 4;

// Image::Format.
constexpr std::int32_t kFormatRaw = 1;
constexpr std::int32_t kFormatJpeg = 2;

// Engine error codes that both sides name.
constexpr std::int32_t kErrCancelled = -1;
constexpr std::int32_t kErrNone = 0;
constexpr std::int32_t kErrUnknown = 1;
constexpr std::int32_t kErrNotSupported = 2;
constexpr std::int32_t kErrInvalidParameter = 1000;
constexpr std::int32_t kErrDeviceNameNotFound = 1001;
constexpr std::int32_t kErrNoDevice = 2000;
constexpr std::int32_t kErrCoverOpen = 2007;
constexpr std::int32_t kErrDoubleFeed = 2011;
constexpr std::int32_t kErrConnectionFailed = 2016;
constexpr std::int32_t kErrPaperJam = 2028;
constexpr std::int32_t kErrStaticAddressNotFound = 11005;

class Value {
public:
    CCAP_SLOT(0)
    virtual Value* Copy() = 0;       // 1: a new value of the same content
    virtual std::int32_t Type() = 0; // 2: a ValueType
    virtual void Release() = 0;      // 3
    CCAP_SLOT(4)
};

class Boolean : public Value {
public:
    virtual bool Get() = 0;       // 5
    virtual void Set(bool b) = 0; // 6
};

class Integer : public Value {
public:
    virtual std::int32_t Get() = 0;       // 5
    virtual void Set(std::int32_t n) = 0; // 6
};

class Float : public Value {
public:
    virtual double Get() = 0;       // 5
    virtual void Set(double d) = 0; // 6
};

class String : public Value {
public:
    virtual const wchar_t* Get() = 0;         // 5: valid until the next Set or the release
    virtual void Set(const wchar_t* psz) = 0; // 6
};

class IntRange : public Value {
public:
    virtual std::int32_t Maximum() = 0; // 5
    CCAP_SLOT(6)
    virtual std::int32_t Minimum() = 0; // 7
};

class FloatRange : public Value {
public:
    virtual double Maximum() = 0; // 5
    CCAP_SLOT(6)
    virtual double Minimum() = 0; // 7
};

class Array : public Value {
public:
    CCAP_SLOT(5)
    virtual std::int32_t Count() = 0;               // 6
    virtual Value* Element(std::int32_t index) = 0; // 7: borrowed; null outside the array
    CCAP_SLOT(8)
    virtual std::int32_t Append(Value* pValue) = 0; // 9
};

class Dictionary : public Value {
public:
    virtual Array* Keys() = 0;                                          // 5: string values in key order
    virtual Value* Get(const wchar_t* pszKey) = 0;                      // 6: borrowed; null when absent
    virtual std::int32_t Set(Value* pValue, const wchar_t* pszKey) = 0; // 7: null removes the key
};

class DeviceInfo : public Value {
public:
    CCAP_SLOT(5)
    CCAP_SLOT(6)
    CCAP_SLOT(7)
    CCAP_SLOT(8)
    CCAP_SLOT(9)
    CCAP_SLOT(10)
    CCAP_SLOT(11)
    CCAP_SLOT(12)
    virtual const wchar_t* Name() = 0; // 13
    CCAP_SLOT(14)
    CCAP_SLOT(15)
    CCAP_SLOT(16)
    virtual bool UsableForStaticAddress() = 0; // 17
    CCAP_SLOT(18)
    CCAP_SLOT(19)
    virtual std::int32_t SetConnectionKind(std::int32_t lKind) = 0; // 20
    CCAP_SLOT(21)
    virtual std::int32_t SetAddress(const wchar_t* pszAddress) = 0; // 22
};

class Image {
public:
    CCAP_SLOT(0)
    CCAP_SLOT(1)
    CCAP_SLOT(2)
    CCAP_SLOT(3)
    virtual void Release() = 0; // 4
    CCAP_SLOT(5)
    CCAP_SLOT(6)
    CCAP_SLOT(7)
    // 8: up to dwSize bytes; *pdwRead 0 at the end of the image.
    virtual std::int32_t Read(void* pBuffer, std::uint32_t dwSize, std::uint32_t* pdwRead) = 0;
    CCAP_SLOT(9)
    CCAP_SLOT(10)
    CCAP_SLOT(11)
    CCAP_SLOT(12)
    CCAP_SLOT(13)
    CCAP_SLOT(14)
    CCAP_SLOT(15)
    CCAP_SLOT(16)
    CCAP_SLOT(17)
    CCAP_SLOT(18)
    CCAP_SLOT(19)
    virtual std::int32_t Width() = 0;  // 20: pixels
    virtual std::int32_t Height() = 0; // 21
    CCAP_SLOT(22)
    CCAP_SLOT(23)
    virtual std::int32_t BitsPerSample() = 0;   // 24
    virtual std::int32_t SamplesPerPixel() = 0; // 25
    CCAP_SLOT(26)
    virtual std::int32_t Resolution() = 0; // 27
    CCAP_SLOT(28)
    CCAP_SLOT(29)
    CCAP_SLOT(30)
    CCAP_SLOT(31)
    CCAP_SLOT(32)
    virtual std::int32_t Format() = 0;      // 33
    virtual std::int32_t SheetNumber() = 0; // 34: from 1 in each scan
    virtual bool IsBackSide() = 0;          // 35
};

class Capability {
public:
    CCAP_SLOT(0)
    CCAP_SLOT(1)
    CCAP_SLOT(2)
    virtual Value* Default() = 0;       // 3: borrowed
    virtual Value* AllowedValues() = 0; // 4: borrowed array or range
    virtual void Release() = 0;         // 5
};

class Finder {
public:
    CCAP_SLOT(0)
    CCAP_SLOT(1)
    virtual bool IsBusy() = 0;                              // 2
    virtual std::int32_t SetKind(std::int32_t lKind) = 0;   // 3
    virtual std::int32_t GetDevices(Array** ppDevices) = 0; // 4
    CCAP_SLOT(5)
    virtual std::int32_t Start() = 0; // 6
    virtual std::int32_t Stop() = 0;  // 7
};

class DeviceSource {
public:
    CCAP_SLOT(0)
    CCAP_SLOT(1)
    virtual std::int32_t GetKnownDevices(Array** ppDevices) = 0; // 2
};

// The engine's callback object, implemented by its user. The engine never calls slots 0 and 10 of its own
// accord in a way that outlives the controller; it calls none of them while holding a lock.
class ISDIScannerDriverExtDelegate {
public:
    virtual void Destroy() = 0;                                          // 0
    virtual void Unused1() = 0;                                          // 1
    virtual bool Unused2() = 0;                                          // 2
    virtual void OnError(std::int32_t lCode) = 0;                        // 3
    virtual void OnErrorAsk(std::int32_t lCode, std::int32_t lFlag) = 0; // 4: flag 0 asks for a cancel
    virtual void Unused5() = 0;                                          // 5
    virtual void Unused6() = 0;                                          // 6
    virtual void OnScanCancelled() = 0;                                  // 7
    virtual bool Unused8() = 0;                                          // 8
    virtual void Unused9() = 0;                                          // 9
    virtual void OnEngineEvent(std::int32_t lArgument) = 0;              // 10
};

class Controller {
public:
    CCAP_SLOT(0)
    virtual std::int32_t SetDelegate(ISDIScannerDriverExtDelegate* pDelegate) = 0; // 1
    virtual std::int32_t GetDeviceSource(DeviceSource** ppSource) = 0;             // 2
    virtual std::int32_t GetDeviceFinder(Finder** ppFinder) = 0;                   // 3
    CCAP_SLOT(4)
    virtual bool IsOpen() = 0;                                  // 5
    virtual bool IsBusy() = 0;                                  // 6
    virtual bool IsNextImageReady() = 0;                        // 7: waits; false when no further image comes
    virtual std::int32_t SetMode(std::int32_t lMode) = 0;       // 8
    virtual std::int32_t SelectDevice(DeviceInfo* pDevice) = 0; // 9
    virtual std::int32_t Open() = 0;                            // 10
    virtual std::int32_t Close() = 0;                           // 11
    virtual std::int32_t StartScan() = 0;                       // 12
    virtual std::int32_t StopScan() = 0;                        // 13
    virtual std::int32_t TakeNextImage(Image** ppImage) = 0;    // 14
    virtual std::int32_t RunSettingsDialog() = 0;               // 15
    virtual std::int32_t Cancel() = 0;                          // 16
    virtual std::int32_t GetValue(const wchar_t* pszKey, Value** ppValue) = 0; // 17
    virtual std::int32_t SetValue(const wchar_t* pszKey, Value* pValue) = 0;   // 18: copies the value
    virtual std::int32_t GetValues(Array* pKeys, Dictionary** ppValues) = 0;   // 19: absent keys left out
    virtual std::int32_t SetValues(Dictionary* pValues) = 0;                   // 20
    virtual std::int32_t GetCapability(const wchar_t* pszKey, Capability** ppCapability) = 0; // 21
    CCAP_SLOT(22)
    CCAP_SLOT(23)
    virtual std::int32_t SetParentWindow(HWND hwndParent) = 0;                 // 24
    virtual std::int32_t CreateValue(std::int32_t lType, Value** ppValue) = 0; // 25
    virtual void Release() = 0;                                                // 26
};

} // namespace ccap

#undef CCAP_SLOT

// The library's one entry point: a new controller, released with its slot 26.
extern "C" typedef std::int32_t(__stdcall* CreateExternalControllerFn)(ccap::Controller** ppController);

// Where the engine library is found: HKLM, 64-bit view on a 64-bit system.
#define CCAP_REGISTRY_KEY L"SOFTWARE\\CORVO\\Corvo Capture"
#define CCAP_REGISTRY_VALUE L"BaseModulePath"
#define CCAP_LIBRARY_SUBPATH L"Core\\CCAPExtAPI.dll"
#define CCAP_ENTRY_POINT "CreateExternalController"
