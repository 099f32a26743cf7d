// The driver base joined with the device transports through their common virtual device base.
#pragma once

#include "core/sdkdrvbase.h"
#include "device/remote/sdknetdev.h"

class SDKBaseC : public SDKDriverBaseC, public virtual SDKNetworkDevC {
public:
    SDKBaseC() = default;
    ~SDKBaseC() override = default;
};
