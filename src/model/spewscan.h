// The model's scan settings: paper sources from the engine's units, the windows of a duplex scanner, page
// sizes that fit the scanner and resolutions for the document's length. Bodies in model/spewscan.cpp.
#pragma once

#include "model/spewsetting.h"

class SpewScanTypeC : public SpewSettingC<SDKTagScanTypeC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewWindowC : public SpewSettingC<SDKTagWindowC> {
public:
    // Both sides are windows on this scanner, whatever the device flags say of numbered windows.
    std::uint16_t GetTagId() override { return Row().wNumber; }
    ChoicePtr GetChoice() override;
};

class SpewWindowCountBackC : public SpewSettingC<SDKTagWindowCountBackC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewPageSizeC : public SpewSettingC<SDKTagPageSizeC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewXResolutionC : public SpewSettingC<SDKTagXResolutionC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewYResolutionC : public SpewSettingC<SDKTagYResolutionC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewSamplesPerPixelC : public SpewSettingC<SDKTagSamplesPerPixelC> {
public:
    ChoicePtr GetChoice() override;
};

class SpewBitsPerSampleC : public SpewSettingC<SDKTagBitsPerSampleC> {
public:
    ChoicePtr GetChoice() override;
};
