// The toolkit's standard classes, and the identity of the settings of this driver alone.
#pragma once

#include "catalogue/catlayers.h"
#include "catalogue/stdarea.h"
#include "catalogue/stdconnection.h"
#include "catalogue/stdimage.h"
#include "catalogue/stdorient.h"
#include "catalogue/stdother.h"
#include "catalogue/stdpage.h"
#include "catalogue/stdscan.h"

// clang-format off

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
