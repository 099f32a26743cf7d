// What the gamma editor needs of the driver beyond what every dialog needs (KelDialogHostI). The model
// implements it over its driver; tests give a fake.
#pragma once

#include <string>

class KelGammaHostI {
public:
    // The name with the characters a file name must not hold replaced by '_'.
    virtual std::string CleanFileName(const char* pszName) = 0;
    // Whether image kind 0 (bitonal), 1 (grey) or 2 (colour) is allowed with the current settings.
    virtual bool SupportsImageKind(int iKind) = 0;
    // The driver module's file name without folder and extension.
    virtual std::string ModuleBaseName() = 0;

protected:
    ~KelGammaHostI() = default;
};
