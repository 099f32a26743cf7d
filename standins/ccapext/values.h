// The virtual scanner's value objects: reference counted, each one counted among the live objects.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ccapext.h"

namespace vscan {

// One lock for every object of the library; the delegate is never called while it is held. It may be
// taken again by its holder. A critical section, so that the controller's waits can sleep on a system
// condition variable: the C++ library's condition variable wakes through semaphores here, and its notify
// waited for every woken thread (about a millisecond for each image taken).
class LibraryLock {
public:
    LibraryLock() { InitializeCriticalSection(&m_cs); }
    ~LibraryLock() { DeleteCriticalSection(&m_cs); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    void lock() { EnterCriticalSection(&m_cs); }
    void unlock() { LeaveCriticalSection(&m_cs); }
    bool try_lock() { return TryEnterCriticalSection(&m_cs) != 0; }
    CRITICAL_SECTION* Native() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

LibraryLock& Lock();
using Guard = std::lock_guard<LibraryLock>;

// Values, images, capabilities and controllers alive now.
std::atomic<int>& LiveObjects();

// A reference of one's own on a value (a foreign value is copied instead).
ccap::Value* Retain(ccap::Value* pValue);
inline void ReleaseValue(ccap::Value* pValue) {
    if (pValue) pValue->Release();
}

ccap::Value* NewValue(std::int32_t lType);
ccap::Value* NewBoolean(bool b);
ccap::Value* NewInteger(std::int32_t n);
ccap::Value* NewFloat(double d);
ccap::Value* NewString(const std::wstring& s);
ccap::Value* NewIntRange(std::int32_t lMin, std::int32_t lMax);
ccap::Value* NewFloatRange(double dMin, double dMax);
ccap::Array* NewArray();
ccap::Dictionary* NewDictionary();
ccap::DeviceInfo* NewDeviceInfo(const std::wstring& name, bool bStaticAddress);

// Reads of a value that may be absent or of another type.
bool AsBoolean(ccap::Value* pValue, bool bDefault);
bool AsNumber(ccap::Value* pValue, double& d);
bool AsInteger(ccap::Value* pValue, std::int32_t& n);
ccap::Dictionary* AsDictionary(ccap::Value* pValue);
ccap::Array* AsArray(ccap::Value* pValue);

// Device info fields the controller checks at selection.
struct DeviceFields {
    std::wstring name;
    std::int32_t lConnectionKind = 0;
    std::wstring address;
};
bool ReadDeviceInfo(ccap::Value* pValue, DeviceFields& fields);

// The journal's form of a value: true/false, integers, %.4f, texts, [a,b], {key=value;...} in key order.
std::string Describe(ccap::Value* pValue);
// Visits each entry of a dictionary in key order; false when its keys cannot be had.
bool ForEachEntry(ccap::Dictionary* pDict, const std::function<void(const wchar_t*, ccap::Value*)>& visit);
std::string Narrow(const wchar_t* psz);

// A value from a scenario text: true/false, an integer, a number with a point, else a text.
ccap::Value* ParseValue(const std::wstring& text);

} // namespace vscan
