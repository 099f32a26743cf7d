// The tag fixture's settings on a real driver base, for the tag messages and the tag table.
#pragma once

#include "model/sdkbase.h"
#include "tags/tag_fixture.h"

namespace tagtest {

class TestMessageDriver : public SDKBaseC, public TestSettings<SDKBaseC> {
public:
    TestMessageDriver() : TestSettings<SDKBaseC>(this) {}

    // What the start does for the tag model: storage for every tag, the number column, the defaults.
    void StartTags() {
        SetSavingOrRestoring(true);
        for (int i = 0; i < GetTagCount(); ++i) GetTagEntry(i).pTag->Initialize();
        SetSavingOrRestoring(false);
        FixUpTagIds();
        for (int i = 0; i < GetTagCount(); ++i) GetTagEntry(i).pTag->SetDefaultAll();
    }
    void FixNumbers() { FixUpTagIds(); }
    bool AcceptStiDevice(const void*) override { return false; }

    KelResult Send(std::uint32_t wCode, std::uint32_t wTag, std::uint32_t wHigh, KelWord lParam2) {
        return HandleMessage(nullptr, wCode, static_cast<KelWord>((wHigh << 16) | wTag), lParam2);
    }
    template <class T>
    KelResult Send(std::uint32_t wCode, std::uint32_t wTag, std::uint32_t wHigh, T* p) {
        return Send(wCode, wTag, wHigh, reinterpret_cast<KelWord>(p));
    }
};

} // namespace tagtest
