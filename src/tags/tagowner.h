// What a tag needs of the driver that owns it; the driver implements it, tests use a small fake.
#pragma once

#include "base/toolkit.h"

class SDKTagBaseC;

class SDKTagOwnerI : public KelLocalizationOwner {
public:
    // True on the thread recorded as the scan thread.
    virtual bool IsScanThread() const = 0;
    // True while the scan thread reads the scan set copied at the start of the batch.
    virtual bool IsScanSnapshot() const = 0;
    // While on, choices and checks are bypassed (the start, the settings file, defaults).
    virtual bool IsSavingOrRestoring() const = 0;
    virtual void SetSavingOrRestoring(bool bOn) = 0;
    // The Window setting; null when the owner has none.
    virtual SDKTagBaseC* GetWindowTag() = 0;
    // Throws -4502 when the owner has no such tag.
    virtual SDKTagBaseC* GetTagByName(const char* pszName) = 0;
    virtual bool IsTagCacheOn() const = 0;
    virtual void EnableTagCache() = 0;
    virtual void ClearTagCache() = 0;

protected:
    ~SDKTagOwnerI() = default;
};
