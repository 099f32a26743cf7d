// SCSI over ASPI: the first transport on the device base.
#pragma once

#include "device/sdkdev.h"

class SDKScsiC : public virtual SDKDevC {
public:
    SDKScsiC() = default;
    ~SDKScsiC() override = default;
};
