// The device base shared by the driver object and every transport, with its counted device lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "api/kelapi.h"

class SDKDriverBaseC;

class SDKDevC {
public:
    SDKDevC();
    virtual ~SDKDevC();
    SDKDevC(const SDKDevC&) = delete;
    SDKDevC& operator=(const SDKDevC&) = delete;

    virtual void Load(std::uint32_t dwFlags);
    virtual void Unload();
    virtual void Rescan();
    virtual void Open(const char* pszName);
    virtual void Close();
    virtual std::uint32_t SetTimeout(std::uint32_t dwMilliseconds);
    virtual void IterateBegin();
    virtual bool IterateNext(const char** ppszName, const char** ppszDescription);
    virtual bool Match(const char* pszExpectedHex, const char* pszMaskHex, int iLength);
    virtual bool AcceptStiDevice(const void* pStiDeviceEntry);
    virtual std::int32_t ReadRaw(void* pBuffer, std::uint32_t cbLength);
    virtual void WriteRaw(const void* pBuffer, std::uint32_t cbLength);
    virtual std::int32_t CheckResult(std::int32_t iCode, void* pStatus);
    virtual void SetOwner(SDKDriverBaseC* pOwner);
    virtual std::uint32_t GetAspiVersion();
    virtual void StoreScsiId();
    virtual void RestoreScsiId();
    virtual std::int32_t NetworkRespond();
    virtual std::int32_t NetworkOpen();
    virtual std::int32_t NetworkOpenDialog(KelWord lParam1, KelWord lParam2);
    virtual std::int32_t LockControl(int iOn);
    virtual void Lock();
    virtual void LockDevice();
    virtual void UnlockDevice();

    // Counterpart of Lock: only the release that brings the count back to zero unlocks the device.
    void ReleaseLock();

    bool IsNoDevice() const { return m_bNoDevice; }
    void SetNoDevice(bool bNoDevice) { m_bNoDevice = bNoDevice; }
    std::int32_t GetLockCount() const { return m_lLockCount.load(); }

    // A host's 801 on a setting that may carry an address (a socket, a callback, its parameter, the yield
    // procedure) keeps the
    // whole word beside the setting's 32-bit value.
    void KeepWord(std::uint32_t wTagId, KelWord word);
    // The kept word while the setting still holds its low 32 bits; else the value as it stands.
    KelWord KeptWord(std::uint32_t wTagId, std::int32_t lValue) const;

protected:
    SDKDriverBaseC* m_pOwnerDriver = nullptr;
    bool m_bNoDevice = false;
    std::atomic<std::int32_t> m_lLockCount{0};
    CRITICAL_SECTION m_LockSection;
    bool m_bIterating = false;

private:
    struct KeptWordC {
        std::uint32_t wTagId;
        KelWord word;
    };
    KeptWordC m_keptWords[4] = {};
};
