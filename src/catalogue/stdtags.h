// The toolkit's standard classes of the settings whose own behaviour comes with their groups; until then
// each answers its catalogue row and the value-kind base's behaviour.
#pragma once

#include "catalogue/catlayers.h"
#include "catalogue/stdconnection.h"

// clang-format off
class SDKTagFeederC : public SDKCatalogueTagC<SDKTagLongC, CAT_Feeder> {};
class SDKTagScanTypeC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanType> {};
class SDKTagNopageTimeoutC : public SDKCatalogueTagC<SDKTagLongC, CAT_NopageTimeout> {};
class SDKTagMaxPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_MaxPages> {};
class SDKTagScanAheadC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAhead> {};
class SDKTagScanAheadMaxPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAheadMaxPages> {};
class SDKTagScanAheadPagesC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanAheadPages> {};
class SDKTagWindowC : public SDKCatalogueTagC<SDKTagLongC, CAT_Window> {};
class SDKTagSubWindowC : public SDKCatalogueTagC<SDKTagLongC, CAT_SubWindow> {};
class SDKTagSubWindowCountC : public SDKCatalogueTagC<SDKTagLongC, CAT_SubWindowCount> {};
class SDKTagWindowCountFrontC : public SDKCatalogueTagC<SDKTagLongC, CAT_WindowCountFront> {};
class SDKTagWindowCountBackC : public SDKCatalogueTagC<SDKTagLongC, CAT_WindowCountBack> {};
class SDKTagPageSizeC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_PageSize> {};
class SDKTagCustomPageSizeWidthInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_CustomPageSizeWidthInch> {};
class SDKTagCustomPageSizeLengthInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_CustomPageSizeLengthInch> {};
class SDKTagXResolutionC : public SDKCatalogueTagC<SDKTagRatC, CAT_XResolution> {};
class SDKTagYResolutionC : public SDKCatalogueTagC<SDKTagRatC, CAT_YResolution> {};
class SDKTagScanOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanOrientation> {};
class SDKTagDataOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_DataOrientation> {};
class SDKTagPageOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_PageOrientation> {};
class SDKTagFeedOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_FeedOrientation> {};
class SDKTagTotalOrientationC : public SDKCatalogueTagC<SDKTagLongC, CAT_TotalOrientation> {};
class SDKTagSnapCoordsC : public SDKCatalogueTagC<SDKTagLongC, CAT_SnapCoords> {};
class SDKTagUnitsC : public SDKCatalogueTagC<SDKTagLongC, CAT_Units> {};
class SDKTagXPositionInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_XPositionInch> {};
class SDKTagYPositionInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_YPositionInch> {};
class SDKTagImageWidthInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_ImageWidthInch> {};
class SDKTagImageLengthInchC : public SDKCatalogueTagC<SDKTagRatC, CAT_ImageLengthInch> {};
class SDKTagXPositionC : public SDKCatalogueTagC<SDKTagLongC, CAT_XPosition> {};
class SDKTagYPositionC : public SDKCatalogueTagC<SDKTagLongC, CAT_YPosition> {};
class SDKTagImageWidthC : public SDKCatalogueTagC<SDKTagLongC, CAT_ImageWidth> {};
class SDKTagImageLengthC : public SDKCatalogueTagC<SDKTagLongC, CAT_ImageLength> {};
class SDKTagModeC : public SDKCatalogueTagC<SDKTagLongC, CAT_Mode> {};
class SDKTagSamplesPerPixelC : public SDKCatalogueTagC<SDKTagLongC, CAT_SamplesPerPixel> {};
class SDKTagBitsPerSampleC : public SDKCatalogueTagC<SDKTagLongC, CAT_BitsPerSample> {};
class SDKTagPhotoMetricC : public SDKCatalogueTagC<SDKTagLongC, CAT_PhotoMetric> {};
class SDKTagScanBitsPerPixelC : public SDKCatalogueTagC<SDKTagLongC, CAT_ScanBitsPerPixel> {};
class SDKTagModeLimitC : public SDKCatalogueTagC<SDKTagLongC, CAT_ModeLimit> {};
class SDKTagCompressionC : public SDKCatalogueTagC<SDKTagLongC, CAT_Compression> {};
class SDKTagPlanarConfigurationC : public SDKCatalogueTagC<SDKTagLongC, CAT_PlanarConfiguration> {};
class SDKTagFillOrderC : public SDKCatalogueTagC<SDKTagLongC, CAT_FillOrder> {};
class SDKTagDitherC : public SDKCatalogueTagC<SDKTagAsciiC, CAT_Dither> {};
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
