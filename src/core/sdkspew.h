// The driver object of this model: the toolkit's driver and device bases, the model's settings and its
// overrides, and the engine's event handler.
#pragma once

#include "core/sdkbase.h"
#include "engine/kelevent.h"

class sdkspewC : public SDKBaseC, public KelInterfaceEventHandler {
public:
    sdkspewC();
    ~sdkspewC() override;

    KelResult HandleMessage(HandleBlock* pBlock, std::uint32_t dwMessage, KelWord lParam1,
                            KelWord lParam2) override;
    std::int32_t ErrorText(std::int32_t iCode, char* pszText) override;
    bool AcceptStiDevice(const void* pStiDeviceEntry) override;
    void OnInterfaceEvent(int iEvent) override;

private:
    // The settings dialogs of messages 288 and 291: the engine's own dialog between the scan window's
    // push and read-back.
    void RunEngineSettingsDialog(KelWord lParam1);
};
