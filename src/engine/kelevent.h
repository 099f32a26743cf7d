// The engine calls back into the driver through this interface.
#pragma once

class KelInterfaceEventHandler {
public:
    // Called with the engine's event argument.
    virtual void OnEvent(int iArgument) = 0;

protected:
    ~KelInterfaceEventHandler() = default;
};
