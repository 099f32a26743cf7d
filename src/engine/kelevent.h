// The engine calls back into the driver through this interface.
#pragma once

class KelInterfaceEventHandler {
public:
    virtual ~KelInterfaceEventHandler() = default;
    // Called by the scan engine with its event argument.
    virtual void OnInterfaceEvent(int iEvent) = 0;
};
