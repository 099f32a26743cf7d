// The image-page manager a started driver owns (the gamma editor is the user interface's: core/gammaui.h).
#pragma once

#include <cstdint>

class SDKDriverBaseC;

// The image-page manager keeps the recognition settings of later scans; it loads no page store yet.
class CIPManager {
public:
    explicit CIPManager(SDKDriverBaseC* pDriver) : m_pDriver(pDriver) {}
    void SetBarcodeListLimited(bool bLimited) { m_bBarcodeListLimited = bLimited; }
    void SetModeValue(std::int32_t lValue) { m_lModeValue = lValue; }
    void SetOptionFlag(std::uint8_t bFlag) { m_bOptionFlag = bFlag; }
    bool IsBarcodeListLimited() const { return m_bBarcodeListLimited; }
    std::int32_t GetModeValue() const { return m_lModeValue; }
    std::uint8_t GetOptionFlag() const { return m_bOptionFlag; }
    SDKDriverBaseC* GetDriver() const { return m_pDriver; }

private:
    SDKDriverBaseC* m_pDriver;
    bool m_bBarcodeListLimited = false;
    std::int32_t m_lModeValue = 0;
    std::uint8_t m_bOptionFlag = 0;
};
