// The toolkit's standard classes of the settings whose own behaviour comes with their groups; until then
// each answers its catalogue row and the value-kind base's behaviour.
#pragma once

#include "catalogue/catlayers.h"
#include "catalogue/stdarea.h"
#include "catalogue/stdconnection.h"
#include "catalogue/stdimage.h"
#include "catalogue/stdorient.h"
#include "catalogue/stdpage.h"
#include "catalogue/stdscan.h"

// clang-format off
class SDKTagBrightnessAutoC : public SDKCatalogueTagC<SDKTagLongC, CAT_BrightnessAuto> {};
class SDKTagBrightnessManualC : public SDKCatalogueTagC<SDKTagLongC, CAT_BrightnessManual> {};
class SDKTagBrightnessC : public SDKCatalogueTagC<SDKTagLongC, CAT_Brightness> {};
class SDKTagContrastAutoC : public SDKCatalogueTagC<SDKTagLongC, CAT_ContrastAuto> {};
class SDKTagContrastManualC : public SDKCatalogueTagC<SDKTagLongC, CAT_ContrastManual> {};
class SDKTagContrastC : public SDKCatalogueTagC<SDKTagLongC, CAT_Contrast> {};
class SDKTagMoreSettingsC : public SDKCatalogueTagC<SDKTagLongC, CAT_MoreSettings> {};
class SDKTagExtendedDialogC : public SDKCatalogueTagC<SDKTagLongC, CAT_ExtendedDialog> {};
class SDKTagYieldProcC : public SDKCatalogueTagC<SDKTagLongC, CAT_YieldProc> {};
class SDKTagUseOldAffectsC : public SDKCatalogueTagC<SDKTagLongC, CAT_UseOldAffects> {};
class SDKTagBufsizeC : public SDKCatalogueTagC<SDKTagLongC, CAT_Bufsize> {};
class SDKTagMaxTimeC : public SDKCatalogueTagC<SDKTagLongC, CAT_MaxTime> {};
class SDKTagBellC : public SDKCatalogueTagC<SDKTagLongC, CAT_Bell> {};
class SDKTagFilterEnabledC : public SDKCatalogueTagC<SDKTagLongC, CAT_FilterEnabled> {};
class SDKTagFilterParametersC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_FilterParameters> {};
class SDKTagFilterConfigureDlgC : public SDKCatalogueTagC<SDKTagLongC, CAT_FilterConfigureDlg> {};

// Settings of this driver alone: the row's identity on the value-kind base.
using SDKCatScannerModelBaseC = SDKCatalogueTagC<SDKTagAsciiC, CAT_ScannerModel>;
using SDKCatManufacturerBaseC = SDKCatalogueTagC<SDKTagAsciiC, CAT_Manufacturer>;
using SDKCatScannerConnectedBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_ScannerConnected>;
using SDKCatGammaBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_Gamma>;
using SDKCatDetectPageTypeBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_DetectPageType>;
using SDKCatDetectPageSizeBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_DetectPageSize>;
using SDKCatCropBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_Crop>;
using SDKCatCustomDeskewBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_CustomDeskew>;
using SDKCatDoubleFeedDetectionBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_DoubleFeedDetection>;
using SDKCatDoubleFeedDetectionSensitivityBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_DoubleFeedDetectionSensitivity>;
using SDKCatColorDropoutBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_ColorDropout>;
using SDKCatNetworkIPBaseC = SDKCatalogueTagC<SDKTagAsciiC, CAT_NetworkIP>;
using SDKCatEdgeFillLeftTBaseC = SDKCatalogueTagC<SDKTagRatC, CAT_EdgeFillLeftT>;
using SDKCatEdgeFillRightTBaseC = SDKCatalogueTagC<SDKTagRatC, CAT_EdgeFillRightT>;
using SDKCatEdgeFillTopTBaseC = SDKCatalogueTagC<SDKTagRatC, CAT_EdgeFillTopT>;
using SDKCatEdgeFillBottomTBaseC = SDKCatalogueTagC<SDKTagRatC, CAT_EdgeFillBottomT>;
using SDKCatEdgeFillBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_EdgeFill>;
using SDKCatAutoRotationBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_AutoRotation>;
using SDKCatRotationBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_Rotation>;
using SDKCatBlankDetectionBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_BlankDetection>;
using SDKCatBlankSensitivityBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_BlankSensitivity>;
using SDKCatHoleRemovalBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_HoleRemoval>;
using SDKCatImageMergeBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_ImageMerge>;
using SDKCatDropoutBackgroundBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_DropoutBackground>;
using SDKCatTextEnhanceBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_TextEnhance>;
using SDKCatThresholdBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_Threshold>;
using SDKCatPlatenLengthBaseC = SDKCatalogueTagC<SDKTagLongC, CAT_PlatenLength>;
// clang-format on
