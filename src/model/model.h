// The model's identity and document settings: what the scanner is and whether it is connected, the
// network address kept in the settings file, the platen, the engine's lists, Crop as a second number for
// DetectPageSize, the rules that follow the paper source, and the settings with fixed choices. Bodies
// declared here and not written inline are in model/model.cpp.
#pragma once

#include "model/spewsetting.h"

// ---- Identity ----

class SpewScannerModelC : public SpewSettingC<SDKCatScannerModelBaseC> {
public:
    const char* GetAscii() override { return "CORVO HN-Z700"; }
};

class SpewManufacturerC : public SpewSettingC<SDKCatManufacturerBaseC> {
public:
    const char* GetAscii() override { return "Corvo"; }
};

// Whether the selected engine connection has a document loaded.
class SpewScannerConnectedC : public SpewFixedChoiceC<SDKCatScannerConnectedBaseC, kCatOffOnList> {
public:
    std::int32_t GetLong(int iElement) override;
};

// Kept in the settings file as it is set; a default leaves it as it is.
class SpewNetworkIPC : public SpewSettingC<SDKCatNetworkIPBaseC> {
public:
    void SetAscii(const char* pszText) override;
    void SetDefaultAll() override {}
    ChoicePtr GetChoice() override;
};

// A setting of the host's only while the scanner has a flatbed.
class SpewPlatenLengthC : public SpewSettingC<SDKCatPlatenLengthBaseC> {
public:
    std::uint16_t GetTagId() override;
    ChoicePtr GetChoice() override;
};

// ---- Engine lists ----

class SpewDetectPageTypeC : public SpewSettingC<SDKCatDetectPageTypeBaseC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewCustomDeskewC : public SpewSettingC<SDKCatCustomDeskewBaseC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewEdgeFillC : public SpewSettingC<SDKCatEdgeFillBaseC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewAutoRotationC : public SpewSettingC<SDKCatAutoRotationBaseC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewTextEnhanceC : public SpewSettingC<SDKCatTextEnhanceBaseC> {
public:
    ChoicePtr GetChoice() override;
};

// ---- Crop: a second number for DetectPageSize ----

class SpewCropC : public SpewSettingC<SDKCatCropBaseC> {
public:
    bool IsEnabled() override;
    ChoicePtr GetChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetDefaultOne() override;
    std::int32_t GetDisabledValue() override;
};

// ---- Rules that follow the paper source, and the threshold of black-and-white scans ----

class SpewDoubleFeedDetectionC : public SpewFixedChoiceC<SDKCatDoubleFeedDetectionBaseC, kCatOffOnList> {
public:
    bool IsEnabled() override;
    std::int32_t GetDisabledValue() override { return 0; }
};

class SpewBlankDetectionC : public SpewFixedChoiceC<SDKCatBlankDetectionBaseC, kCatOffOnList> {
public:
    bool IsEnabled() override;
    std::int32_t GetDisabledValue() override { return 0; }
};

class SpewImageMergeC : public SpewFixedChoiceC<SDKCatImageMergeBaseC, kCatOffAndTwoLevelsList> {
public:
    bool IsEnabled() override;
    std::int32_t GetDisabledValue() override { return 0; }
};

class SpewThresholdC : public SpewFixedChoiceC<SDKCatThresholdBaseC, kCatThresholdRange> {
public:
    // Worked out from the image kind's settings, each a checked read of its own.
    bool IsEnabled() override {
        return m_KeptEnabled.Get(*this, [this] { return GetDriver()->SupportsImageKind(0); });
    }
    std::int32_t GetDisabledValue() override { return 0; }

private:
    SDKKeptValueC<bool> m_KeptEnabled;
};

// ---- Fixed choices ----

using SpewBrightnessC = SpewFixedChoiceC<SDKTagBrightnessC, kCatBrightnessRange>;
using SpewContrastC = SpewFixedChoiceC<SDKTagContrastC, kCatContrastRange>;
// The model has neither dialog.
using SpewMoreSettingsC = SpewFixedChoiceC<SDKTagMoreSettingsC, kCatOffOnlyList>;
using SpewExtendedDialogC = SpewFixedChoiceC<SDKTagExtendedDialogC, kCatOffOnlyList>;
using SpewGammaC = SpewFixedChoiceC<SDKCatGammaBaseC, kCatOffOnlyList>;
using SpewDetectPageSizeC = SpewFixedChoiceC<SDKCatDetectPageSizeBaseC, kCatOffOnList>;
using SpewDoubleFeedDetectionSensitivityC =
    SpewFixedChoiceC<SDKCatDoubleFeedDetectionSensitivityBaseC, kCatDoubleFeedSensitivityList>;
using SpewColorDropoutC = SpewFixedChoiceC<SDKCatColorDropoutBaseC, kCatColorDropoutList>;
using SpewRotationC = SpewFixedChoiceC<SDKCatRotationBaseC, kCatRotationList>;
using SpewBlankSensitivityC = SpewFixedChoiceC<SDKCatBlankSensitivityBaseC, kCatBlankSensitivityRange>;
using SpewHoleRemovalC = SpewFixedChoiceC<SDKCatHoleRemovalBaseC, kCatHoleRemovalList>;
using SpewDropoutBackgroundC = SpewFixedChoiceC<SDKCatDropoutBackgroundBaseC, kCatOffAndTwoLevelsList>;

// The edge-fill margins: 0 to 2 inches in thousandths.
template <class Base> class SpewEdgeFillMarginC : public SpewSettingC<Base> {
public:
    ChoicePtr GetChoice() override { return MakeEdgeFillMarginChoice(this->GetChoiceManager()); }
};
using SpewEdgeFillLeftTC = SpewEdgeFillMarginC<SDKCatEdgeFillLeftTBaseC>;
using SpewEdgeFillRightTC = SpewEdgeFillMarginC<SDKCatEdgeFillRightTBaseC>;
using SpewEdgeFillTopTC = SpewEdgeFillMarginC<SDKCatEdgeFillTopTBaseC>;
using SpewEdgeFillBottomTC = SpewEdgeFillMarginC<SDKCatEdgeFillBottomTBaseC>;
