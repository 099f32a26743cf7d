// What the model's own setting classes share: the model's driver behind a setting, and the shape of a
// setting whose choices are fixed data of the catalogue.
#pragma once

#include "catalogue/stdtags.h"

class sdkspewC;
// The model's driver object behind a setting's driver; defined after the class (model/sdkspew.h).
inline sdkspewC* SpewDriverOf(SDKDriverBaseC* pDriver);

// A setting of this model: its base's row identity and standard behaviour, and the model's driver.
template <class Base> class SpewSettingC : public Base {
public:
    sdkspewC* SpewDriver() const { return SpewDriverOf(this->GetDriver()); }
};

// A setting whose choices are fixed data (catalogue/choicedata.h).
template <class Base, const auto& kChoice> class SpewFixedChoiceC : public SpewSettingC<Base> {
public:
    ChoicePtr GetChoice() override { return MakeCatChoice(kChoice, this->GetChoiceManager()); }
};
