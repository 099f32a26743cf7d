// The driver's view of the scan engine: one interface object per connection kind, and the manager that
// keeps them under their connection names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kelevent.h"
#include "engine/keltag.h"

// err receives the engine's code, 0 for success. Callers of SetTag, GetTag and GetTagChoices judge by err
// alone; err 2 means that the tag or its kind is not supported.
class CKelScannerInterface {
public:
    virtual ~CKelScannerInterface() = default;          // 0
    virtual bool OpenEngine(std::int32_t& lErr) = 0;    // 1
    virtual bool CloseEngine(std::int32_t& lErr) = 0;   // 2
    virtual bool ConnectDevice(std::int32_t& lErr) = 0; // 3
    virtual bool SetDeviceAddress(const std::string& deviceName, const std::string& address,
                                  std::int32_t& lErr) = 0;                                     // 4
    virtual bool BeforeClose(std::int32_t& lErr) = 0;                                          // 5
    virtual bool StartScan(std::int32_t lPages, std::int32_t& lErr) = 0;                       // 6
    virtual bool StopScan(std::int32_t& lErr) = 0;                                             // 7
    virtual bool IsDocumentLoaded(std::uint8_t bFlags, bool& bLoaded, std::int32_t& lErr) = 0; // 8
    virtual bool ReadImageData(void* pBuffer, std::uint32_t cbBuffer, std::int32_t& lBytes, bool& bEndOfPage,
                               bool& bPageDeleted, std::int32_t& lErr) = 0; // 9
    virtual std::string GetConnectionName() = 0;                            // 10
    virtual std::string GetStatusText(std::int32_t lStatus) = 0;            // 11
    virtual bool RunEngineDialog(KelInterfaceEventHandler* pHandler, HWND hParent, std::int32_t lMode,
                                 std::int32_t& lErr) = 0;                              // 12
    virtual bool SetTag(KelTag* pTag, std::int32_t& lErr) = 0;                         // 13
    virtual bool GetTag(KelTag* pTag, std::int32_t& lErr) = 0;                         // 14
    virtual bool GetTagChoices(KelTag* pTag, std::int32_t& lErr) { return false; }     // 15
    virtual bool MapError(std::int32_t lEngineCode, std::int32_t& lInterfaceCode) = 0; // 16
    virtual bool IsAvailable(std::int32_t& lErr) = 0;                                  // 17
    virtual bool ProbeDevice(std::int32_t& lErr) = 0;                                  // 18
};

class CKelInterfaceManager {
public:
    virtual ~CKelInterfaceManager() = default;
    virtual std::vector<std::string> GetNames() = 0;                                 // 0
    virtual std::shared_ptr<CKelScannerInterface> Find(const std::string& name) = 0; // 1
    virtual void ProbeAll() = 0;                                                     // 2
    virtual std::vector<std::string> GetAvailableNames() = 0;                        // 3
};

// The four engine connections, in the byte-wise order of their names.
class SpewManager : public CKelInterfaceManager {
public:
    SpewManager();
    std::vector<std::string> GetNames() override;
    std::shared_ptr<CKelScannerInterface> Find(const std::string& name) override;
    void ProbeAll() override;
    std::vector<std::string> GetAvailableNames() override;

private:
    std::map<std::string, std::shared_ptr<CKelScannerInterface>> m_Interfaces;
};
