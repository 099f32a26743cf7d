// A recording double of the Still Image interface and its devices, and the factory that hands it out.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device/sti/stiio.h"

namespace stidouble {

// One command as the device saw it. Device::Escape takes the input and output bytes before it
// writes any answer, so they show what the caller sent, not what came back.
struct Escape {
    DWORD dwThread;
    STI_RAW_CONTROL_CODE code;
    std::vector<std::uint8_t> in;
    DWORD cbOut;
    std::vector<std::uint8_t> outBefore; // the answer buffer as the device received it
    // Filled in both modes: without WOW64 it has wCdbLength entries, under WOW64 ten, whatever the
    // command's real length. It stays empty for STI_ESCAPE_QUERY.
    std::vector<int> cdb;                // without WOW64: the request's CDB bytes
    std::uint32_t dwDirection = 0;
    std::uint32_t dwDataLength = 0;
};

// The script for one device. An opened Device keeps a reference to its spec, so changes made after
// opening still take effect, and statuses used up by one opening are gone for the next one of the
// same spec.
struct DeviceSpec {
    std::wstring internalName;
    std::wstring description = L"Virtual scanner";
    bool bCreateFails = false;
    bool bLockFails = false;
    DWORD dwQueryAnswer = 0;
    std::deque<std::uint32_t> statuses; // status word of each command in turn; 1 when none is left
    std::vector<std::uint8_t> sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01};
    // Lowers only the reported byte count; the answer buffer is still filled whole.
    int iShortAnswer = 0; // under WOW64: bytes the answer comes back short
};

class Device;

// Everything the double saw, in order.
struct Journal {
    // Runs in step with threads: Note adds to both, so calls[i] was made on threads[i].
    std::vector<std::string> calls;
    std::vector<Escape> escapes;
    std::vector<DWORD> threads;
    int iLocks = 0;
    int iUnlocks = 0;
    void Note(const std::string& call) {
        calls.push_back(call);
        threads.push_back(GetCurrentThreadId());
    }
};

class Device final : public IStiDevice {
public:
    // Spec and journal are held by reference and must outlive the device. The spec lives in
    // StillImage::devices, so that vector must not grow or shrink once a device has been opened.
    Device(DeviceSpec& spec, Journal& journal, bool bWow64)
        : m_spec(spec), m_journal(journal), m_bWow64(bWow64) {}

    STDMETHOD(QueryInterface)(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_lRefs; }
    // Only counts and records. The object belongs to StillImage::m_opened, so reaching zero
    // destroys nothing and the pointer stays valid as long as the StillImage does.
    STDMETHOD_(ULONG, Release)() override {
        m_journal.Note("Release device");
        return --m_lRefs;
    }
    STDMETHOD(Initialize)(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
    STDMETHOD(GetCapabilities)(PSTI_DEV_CAPS) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(PSTI_DEVICE_STATUS) override { return E_NOTIMPL; }
    STDMETHOD(DeviceReset)() override { return E_NOTIMPL; }
    STDMETHOD(Diagnostic)(LPSTI_DIAG) override { return E_NOTIMPL; }
    STDMETHOD(Escape)
    (STI_RAW_CONTROL_CODE code, LPVOID pIn, DWORD cbIn, LPVOID pOut, DWORD cbOut, LPDWORD pcbActual) override;
    STDMETHOD(GetLastError)(LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(LockDevice)(DWORD) override {
        m_journal.Note("LockDevice");
        // Counts attempts, so a lock that bLockFails refuses is included and iLocks can exceed
        // iUnlocks.
        ++m_journal.iLocks;
        return m_spec.bLockFails ? HRESULT_FROM_WIN32(ERROR_BUSY) : S_OK;
    }
    STDMETHOD(UnLockDevice)() override {
        m_journal.Note("UnLockDevice");
        ++m_journal.iUnlocks;
        return S_OK;
    }
    STDMETHOD(RawReadData)(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHOD(RawWriteData)(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHOD(RawReadCommand)(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHOD(RawWriteCommand)(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHOD(Subscribe)(LPSTISUBSCRIBE) override { return E_NOTIMPL; }
    STDMETHOD(GetLastNotificationData)(LPSTINOTIFY) override { return E_NOTIMPL; }
    STDMETHOD(UnSubscribe)() override { return E_NOTIMPL; }
    STDMETHOD(GetLastErrorInfo)(STI_ERROR_INFO*) override { return E_NOTIMPL; }

private:
    // The device's answer to a command: status, sense for REQUEST SENSE, a pattern for reads.
    std::uint32_t Answer(std::uint8_t ucOpcode, std::uint8_t* pData, std::uint32_t cbData) {
        if (ucOpcode == 0x03) {
            // Zeroing first pads a request longer than the scripted sense: with the default 14
            // bytes and cbData 18, the last four are 0. A shorter request gets only the leading
            // bytes.
            std::memset(pData, 0, cbData);
            std::memcpy(pData, m_spec.sense.data(), std::min<std::size_t>(cbData, m_spec.sense.size()));
        } else if (pData) {
            // Gives 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 4.
            // Neighbouring bytes always differ, so shifted data shows up; the sequence repeats
            // every 256 bytes.
            for (std::uint32_t i = 0; i < cbData; ++i)
                pData[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        if (m_spec.statuses.empty()) return 1;
        const std::uint32_t dwStatus = m_spec.statuses.front();
        m_spec.statuses.pop_front();
        return dwStatus;
    }

    DeviceSpec& m_spec;
    Journal& m_journal;
    bool m_bWow64;
    ULONG m_lRefs = 1;
};

// Records the call, then answers in one of three ways: a query, a request structure used in place,
// or a flat 32-bit block under WOW64. The result is S_OK in each case; a failed command shows only
// in its status word.
inline HRESULT Device::Escape(STI_RAW_CONTROL_CODE code, LPVOID pIn, DWORD cbIn, LPVOID pOut, DWORD cbOut,
                              LPDWORD pcbActual) {
    // Qualified because inside Device the plain name Escape means this method.
    stidouble::Escape e{GetCurrentThreadId(), code, {}, cbOut, {}, {}};
    if (pIn) e.in.assign(static_cast<std::uint8_t*>(pIn), static_cast<std::uint8_t*>(pIn) + cbIn);
    if (pOut) e.outBefore.assign(static_cast<std::uint8_t*>(pOut), static_cast<std::uint8_t*>(pOut) + cbOut);
    m_journal.Note("Escape " + std::to_string(code));
    // A query takes no entry from statuses. Its answer goes to the output buffer under WOW64 and
    // over the input buffer otherwise, which is why the input was copied beforehand.
    if (code == STI_ESCAPE_QUERY) {
        DWORD* pAnswer = static_cast<DWORD*>(m_bWow64 ? pOut : pIn);
        if (pAnswer) *pAnswer = m_spec.dwQueryAnswer;
        if (pcbActual) *pcbActual = sizeof(DWORD);
    } else if (!m_bWow64) {
        // Here pIn is the caller's own structure, so status and data are written through its
        // pointers. pcbActual is left untouched on this path.
        StiEscapeRequest& request = *static_cast<StiEscapeRequest*>(pIn);
        e.cdb.assign(request.cdb, request.cdb + request.wCdbLength);
        e.dwDirection = request.dwDirection;
        e.dwDataLength = request.dwDataLength;
        request.pStatus->dwStatus =
            Answer(request.cdb[0], static_cast<std::uint8_t*>(request.pData), request.dwDataLength);
    } else {
        // The request's 32-bit layout, then the data to write.
        std::uint32_t dwDirection = 0, dwLength = 0;
        // Direction is at offset 0, the CDB at 4 to 13 and the data length at 16, so the input
        // must hold at least 20 bytes.
        std::memcpy(&dwDirection, e.in.data(), 4);
        std::memcpy(&dwLength, e.in.data() + 16, 4);
        e.cdb.assign(e.in.begin() + 4, e.in.begin() + 14);
        e.dwDirection = dwDirection;
        e.dwDataLength = dwLength;
        std::vector<std::uint8_t> answer(cbOut, 0);
        // The answer starts with the four-byte status, and read data begins at
        // STI_REPACK_READ_EXTRA. For a read, cbOut must therefore cover that offset plus dwLength.
        // Other directions pass no data pointer and a length of 0.
        std::uint8_t* pData = dwDirection == STI_DIR_IN ? answer.data() + STI_REPACK_READ_EXTRA : nullptr;
        const std::uint32_t dwStatus = Answer(e.cdb[0], pData, dwDirection == STI_DIR_IN ? dwLength : 0);
        std::memcpy(answer.data(), &dwStatus, 4);
        std::memcpy(pOut, answer.data(), cbOut);
        // With cbOut 100 and iShortAnswer 4 the caller is told 96, though all 100 bytes were
        // written.
        if (pcbActual) *pcbActual = cbOut - static_cast<DWORD>(m_spec.iShortAnswer);
    }
    // Comes last because it moves e away, so an entry appears here only once its answer is
    // complete.
    m_journal.escapes.push_back(std::move(e));
    return S_OK;
}

class StillImage final : public IStillImageW {
public:
    std::vector<DeviceSpec> devices;
    Journal journal;
    bool bListFails = false;
    std::wstring launchDevice;
    bool bWow64 = false;

    STDMETHOD(QueryInterface)(REFIID, LPVOID*) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_lRefs; }
    STDMETHOD_(ULONG, Release)() override {
        journal.Note("Release");
        return --m_lRefs;
    }
    STDMETHOD(Initialize)(HINSTANCE, DWORD) override { return S_OK; }
    STDMETHOD(GetDeviceList)(DWORD, DWORD, DWORD* pdwCount, LPVOID* ppBuffer) override {
        journal.Note("GetDeviceList");
        if (bListFails) return E_NOTIMPL; // the count is left as it was given, as the platform's does
        // The block comes from LocalAlloc, so LocalFree releases it. An empty list still allocates
        // room for one entry, giving the caller a real block with a count of 0.
        auto* pInfo = static_cast<STI_DEVICE_INFORMATIONW*>(
            LocalAlloc(LPTR, sizeof(STI_DEVICE_INFORMATIONW) * (devices.size() ? devices.size() : 1)));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            pInfo[i].dwSize = sizeof(STI_DEVICE_INFORMATIONW);
            // Cuts a name to STI_MAX_INTERNAL_NAME_LENGTH - 1 characters plus the terminator. A
            // name cut this way no longer matches in CreateDevice, which compares the full one.
            lstrcpynW(pInfo[i].szDeviceInternalName, devices[i].internalName.c_str(),
                      STI_MAX_INTERNAL_NAME_LENGTH);
            // Points into the spec's own string instead of copying it, so it holds only while
            // devices stays unchanged.
            pInfo[i].pszDeviceDescription = const_cast<wchar_t*>(devices[i].description.c_str());
            pInfo[i].pszPortName = const_cast<wchar_t*>(L"\\\\.\\Virtual");
        }
        *pdwCount = static_cast<DWORD>(devices.size());
        *ppBuffer = pInfo;
        return S_OK;
    }
    STDMETHOD(GetDeviceInfo)(LPWSTR, LPVOID*) override { return E_NOTIMPL; }
    STDMETHOD(CreateDevice)(LPWSTR pszName, DWORD dwMode, PSTIDEVICE* ppDevice, LPUNKNOWN) override {
        // Narrows each character to a char, so only ASCII names read back intact. Name "A" with
        // mode 2 is recorded as "CreateDevice A 2".
        journal.Note("CreateDevice " + std::string(pszName, pszName + wcslen(pszName)) + " " +
                     std::to_string(dwMode));
        // The first spec with exactly this name decides, so a later duplicate is never reached. On
        // failure *ppDevice is not written.
        for (DeviceSpec& spec : devices) {
            if (spec.internalName != pszName) continue;
            if (spec.bCreateFails) return HRESULT_FROM_WIN32(ERROR_BUSY);
            // bWow64 is copied into the device here, so set it before opening; a later change does
            // not reach devices already open.
            m_opened.push_back(std::make_unique<Device>(spec, journal, bWow64));
            *ppDevice = m_opened.back().get();
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    STDMETHOD(GetDeviceValue)(LPWSTR, LPWSTR, LPDWORD, LPBYTE, LPDWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetDeviceValue)(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetSTILaunchInformation)(LPWSTR pszDevice, DWORD* pdwEvent, LPWSTR) override {
        // An empty launchDevice stands for a start that no device event caused.
        if (launchDevice.empty()) return STIERR_GENERIC;
        lstrcpynW(pszDevice, launchDevice.c_str(), STI_MAX_INTERNAL_NAME_LENGTH);
        if (pdwEvent) *pdwEvent = 0;
        return S_OK;
    }
    STDMETHOD(RegisterLaunchApplication)(LPWSTR, LPWSTR) override { return E_NOTIMPL; }
    STDMETHOD(UnregisterLaunchApplication)(LPWSTR) override { return E_NOTIMPL; }
    STDMETHOD(EnableHwNotifications)(LPCWSTR, WINBOOL) override { return E_NOTIMPL; }
    STDMETHOD(GetHwNotificationState)(LPCWSTR, WINBOOL*) override { return E_NOTIMPL; }
    STDMETHOD(RefreshDeviceBus)(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHOD(LaunchApplicationForDevice)(LPWSTR, LPWSTR, LPSTINOTIFY) override { return E_NOTIMPL; }
    STDMETHOD(SetupDeviceParameters)(PSTI_DEVICE_INFORMATIONW) override { return E_NOTIMPL; }
    STDMETHOD(WriteToErrorLog)(DWORD, LPCWSTR) override { return E_NOTIMPL; }

    // Names of the calls seen, in order, that start with the text.
    int Count(const std::string& prefix) const {
        int n = 0;
        // rfind from position 0 tests only the start of the call. "Release" therefore also counts
        // "Release device", while "Release device" counts the devices alone.
        for (const std::string& call : journal.calls)
            n += call.rfind(prefix, 0) == 0;
        return n;
    }

private:
    ULONG m_lRefs = 1;
    std::vector<std::unique_ptr<Device>> m_opened;
};

// Hands out the caller's StillImage rather than making one, so each successful creation gives the
// same object and the same journal.
class Factory final : public StiFactoryC {
public:
    explicit Factory(StillImage& sti) : m_sti(sti) {}
    HRESULT CreateInstance(HINSTANCE, DWORD dwVersion, IStillImageW** ppSti, IUnknown* pOuter) override {
        // Noted before hrCreate is checked, so refused creations are recorded too. An outer object
        // is only mentioned in the text and does not change the result.
        m_sti.journal.Note("StiCreateInstanceW " + std::to_string(dwVersion) + (pOuter ? " outer" : ""));
        if (hrCreate != S_OK) return hrCreate;
        // The count starts at 1 for the owner, so the first creation makes it 2 and a matching
        // Release brings it back to 1.
        m_sti.AddRef();
        *ppSti = &m_sti;
        return S_OK;
    }
    void Unload() override { ++iUnloads; }
    bool IsWow64() override { return m_sti.bWow64; }

    HRESULT hrCreate = S_OK;
    int iUnloads = 0;

private:
    StillImage& m_sti;
};

} // namespace stidouble
