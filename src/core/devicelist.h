// What the driver start and the configure dialog need of the device-picker setting.
#pragma once

class KelDeviceListI {
public:
    // Writing 0 to the device-list word: the next choice list comes from a fresh enumeration.
    virtual void ResetDeviceList() = 0;
    // While set, the enumeration lists every model of the module.
    virtual void SetInConfigureDialog(bool bOn) = 0;
    virtual bool IsInConfigureDialog() const = 0;

protected:
    ~KelDeviceListI() = default;
};
