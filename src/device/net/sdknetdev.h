// A scanner shared by another computer, reached over TCP or a Citrix virtual channel.
#pragma once

#include "device/sti/sdkpsthr.h"

class SDKNetworkDevC : public virtual SDKSTIPassthroughC {
public:
    SDKNetworkDevC() = default;
    ~SDKNetworkDevC() override = default;
};
