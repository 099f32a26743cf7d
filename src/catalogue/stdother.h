// The toolkit's standard classes of brightness and contrast, the settings dialogs, the host's yield
// procedure, the fixed interface values and the image-processing filters.
#pragma once

#include "catalogue/catlayers.h"

// One host setting built of an automatic switch and a manual level.
struct SDKAutoLevelPairC {
    KelScanSetting combined, autoSwitch, manual;
    std::int32_t lAutomatic; // the combined value that stands for automatic
    bool bBrightness;        // which capability flags and levels apply
};
inline constexpr SDKAutoLevelPairC kBrightnessPair{KEL_SS_BRIGHTNESS, KEL_SS_BRIGHTNESS_AUTO,
                                                   KEL_SS_BRIGHTNESS_MANUAL, -3, true};
inline constexpr SDKAutoLevelPairC kContrastPair{KEL_SS_CONTRAST, KEL_SS_CONTRAST_AUTO,
                                                 KEL_SS_CONTRAST_MANUAL, 0, false};

// The automatic switch of a pair: enabled when the scanner offers automatic for the image kind and the
// host's restrictions on the combined setting leave it possible.
template <int kId, const SDKAutoLevelPairC& kPair>
class SDKAutoSwitchTagC : public SDKCatalogueTagC<SDKTagLongC, kId> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t GetDisabledValue() override;

protected:
    // Set when the rule was asked again while it was being worked out.
    std::uint8_t m_bAskedWhileBusy = 0;
};

template <int kId, const SDKAutoLevelPairC& kPair>
class SDKManualLevelTagC : public SDKCatalogueTagC<SDKTagLongC, kId> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t GetDisabledValue() override;
};

// The combined value: the automatic value while the switch is on, else the manual level.
template <int kId, const SDKAutoLevelPairC& kPair>
class SDKCombinedLevelTagC : public SDKCatalogueTagC<SDKTagLongC, kId> {
public:
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    const char* GetValueText(int iElement, std::uint32_t dwMask) override;
    const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask) override;
    void SetFromTextAt(int iElement, const char* pszText, std::uint32_t dwMask) override;

private:
    SDKKeptValueC<std::int32_t> m_KeptLevel;
};

class SDKTagBrightnessAutoC : public SDKAutoSwitchTagC<CAT_BrightnessAuto, kBrightnessPair> {};
class SDKTagBrightnessManualC : public SDKManualLevelTagC<CAT_BrightnessManual, kBrightnessPair> {
public:
    // The three preset levels 0, -2 and -1 are stored as the scanner's levels for them.
    void SetLong(int iElement, std::int32_t lValue) override;
};
class SDKTagBrightnessC : public SDKCombinedLevelTagC<CAT_Brightness, kBrightnessPair> {};
class SDKTagContrastAutoC : public SDKAutoSwitchTagC<CAT_ContrastAuto, kContrastPair> {};
class SDKTagContrastManualC : public SDKManualLevelTagC<CAT_ContrastManual, kContrastPair> {};
class SDKTagContrastC : public SDKCombinedLevelTagC<CAT_Contrast, kContrastPair> {};

// Whether the driver has a more-settings dialog, and an extended dialog.
class SDKTagMoreSettingsC : public SDKCatalogueTagC<SDKTagLongC, CAT_MoreSettings> {
public:
    void Initialize() override;
    ChoicePtr GetChoice() override;

protected:
    std::int32_t m_lHasDialog = 0;
};
class SDKTagExtendedDialogC : public SDKCatalogueTagC<SDKTagLongC, CAT_ExtendedDialog> {
public:
    void Initialize() override;
    ChoicePtr GetChoice() override;

protected:
    std::int32_t m_lHasDialog = 0;
};

// Any long; the whole word the host hands over is kept by the driver.
class SDKTagYieldProcC : public SDKCatalogueTagC<SDKTagLongC, CAT_YieldProc> {};

class SDKTagUseOldAffectsC : public SDKCatalogueTagC<SDKTagLongC, CAT_UseOldAffects> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagBufsizeC : public SDKCatalogueTagC<SDKTagLongC, CAT_Bufsize> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagMaxTimeC : public SDKCatalogueTagC<SDKTagLongC, CAT_MaxTime> {
public:
    ChoicePtr GetChoice() override;
};
class SDKTagBellC : public SDKCatalogueTagC<SDKTagLongC, CAT_Bell> {
public:
    ChoicePtr GetChoice() override;
};

class SDKTagFilterEnabledC : public SDKCatalogueTagC<SDKTagLongC, CAT_FilterEnabled> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    // A switch-on without a usable parameter text opens the filter's configuration instead.
    void SetLong(int iElement, std::int32_t lValue) override;
    std::int32_t GetDisabledValue() override { return 0; }
};
class SDKTagFilterParametersC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_FilterParameters> {};
class SDKTagFilterConfigureDlgC : public SDKCatalogueTagC<SDKTagLongC, CAT_FilterConfigureDlg> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    // Writes change nothing: the switch only asks for the configuration.
    void SetLong(int, std::int32_t) override {}
    std::int32_t GetDisabledValue() override { return 0; }
    virtual bool OpensConfiguration() { return true; }
};
