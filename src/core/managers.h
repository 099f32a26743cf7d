// The custom gamma manager a started driver owns (the image-page manager is imaging/ipmgr.h).
#pragma once

#include <cstdint>

class SDKDriverBaseC;

// The custom gamma manager; its tables come with the gamma editor.
class CGammaManager {
public:
    explicit CGammaManager(SDKDriverBaseC* pDriver) : m_pDriver(pDriver) {}
    SDKDriverBaseC* GetDriver() const { return m_pDriver; }

private:
    SDKDriverBaseC* m_pDriver;
};
