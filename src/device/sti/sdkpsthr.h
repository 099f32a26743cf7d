// SCSI pass-through over Windows Still Image, falling back to ASPI.
#pragma once

#include "device/aspi/sdkscsi.h"

class SDKSTIPassthroughC : public virtual SDKScsiC {
public:
    SDKSTIPassthroughC() = default;
    ~SDKSTIPassthroughC() override = default;

    // Which Still Image devices a driver serves is the final driver's decision.
    bool AcceptStiDevice(const void* pStiDeviceEntry) override = 0;
};
