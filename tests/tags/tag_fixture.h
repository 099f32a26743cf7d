// Test settings built the way the catalogue builds its settings (outer forwards to the checking forms,
// User hooks to the plain accessors), a few of each kind, and a small fake owner that holds them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <windows.h>

#include "tags/sdktags.h"

namespace tagtest {

// Wraps a tag base class in two layers. The plain accessors go to the checking forms, and the User
// hooks go straight to the base storage, so a test can pick the checked path with GetLong or the
// raw one with a qualified base call. The constructor registers the tag with its owner, which
// later walks its tags to start, cache or snapshot them. Choices come from a replaceable function,
// and the index table must be filled before Initialize sizes the storage.
template <class Base>
class TestTag : public Base {
public:
    template <class Owner>
    TestTag(Owner* pOwner, const char* pszName, std::uint16_t wId) : m_pszName(pszName), m_wId(wId) {
        // The owner keeps only the raw pointer and has no way to take it back, so a tag must stay
        // alive for as long as its owner may walk the list.
        this->SetOwner(pOwner);
        pOwner->AddTag(this);
    }

    // Outer layer.
    ChoicePtr GetChoice() override {
        // Saving or restoring overrides a disabled state: the real choices are needed then, or a
        // stored value would be checked against the single disabled value.
        if (this->GetOwner()->IsSavingOrRestoring() || this->IsEnabled()) return MakeChoice();
        return this->GetDisabledChoice();
    }
    std::int32_t GetLong(int i) override { return this->GetLongCheck(i, 0); }
    void SetLong(int i, std::int32_t v) override { this->SetLongCheck(i, v); }
    const char* GetAscii() override { return this->GetAsciiCheck(0); }
    void SetAscii(const char* t) override { this->SetAsciiCheck(t); }
    SDKRatC GetRational(int i) override { return this->GetRationalCheck(i, 0); }
    void SetRational(int i, std::int32_t n, std::int32_t d) override { this->SetRationalCheck(i, n, d); }
    const char* GetName() override { return m_pszName; }

    // Driver layer.
    void UserSetLong(int i, std::int32_t v) override { Base::SetLong(i, v); }
    std::int32_t UserGetLong(int i) override { return Base::GetLong(i); }
    void UserSetAscii(const char* t) override { Base::SetAscii(t); }
    const char* UserGetAscii() override { return Base::GetAscii(); }
    void UserSetRational(int i, std::int32_t n, std::int32_t d) override { Base::SetRational(i, n, d); }
    SDKRatC UserGetRational(int i) override { return Base::GetRational(i); }

    // Standard class.
    std::uint16_t GetTagId() override { return m_wId; }
    bool IsEnabled() override { return m_bEnabled; }
    // A tag without dimensions answers null with a count of 0. The pointer leads into the vector,
    // so a later IndexBy may move the entries and leave it dangling.
    SDKIndexTableEntry* GetIndexTable(int* piDims) override {
        *piDims = static_cast<int>(m_IndexTable.size());
        return m_IndexTable.empty() ? nullptr : m_IndexTable.data();
    }

    // An empty function falls back to the base class's choice, which lets a test lift the limits
    // of a setting by assigning nullptr.
    ChoicePtr MakeChoice() { return m_MakeChoice ? m_MakeChoice(this) : Base::GetChoice(); }
    void IndexBy(std::initializer_list<const char*> names) {
        for (const char* n : names) m_IndexTable.push_back(SDKIndexTableEntry{nullptr, n});
    }

    // Called for each choice built and given the tag itself, so a function that passes on the
    // tag's choice manager picks up restrictions added since the last build.
    std::function<ChoicePtr(TestTag*)> m_MakeChoice;
    bool m_bEnabled = true;
    std::vector<SDKIndexTableEntry> m_IndexTable;

private:
    const char* m_pszName;
    std::uint16_t m_wId;
};

using LongTag = TestTag<SDKTagLongC>;
using RatTag = TestTag<SDKTagRatC>;
using AsciiTag = TestTag<SDKTagAsciiC>;

inline ChoicePtr LongList(std::vector<std::int32_t>* pValues, std::int32_t lDefault, const SDKRatChoiceManager* pm) {
    return std::make_unique<SDKChoiceListLongC>(static_cast<int>(pValues->size()), pValues->data(), lDefault, pm);
}

// Whole numbers travel as rationals over 1, so the range class that serves ratios serves longs
// too: (-100, 100, 5, 10) gives 41 values from -100/1 to 100/1 with default 10/1.
inline ChoicePtr LongRange(std::int32_t lMin, std::int32_t lMax, std::int32_t lStep, std::int32_t lDefault,
                           const SDKRatChoiceManager* pm) {
    return std::make_unique<SDKChoiceRangeC>(SDKRatC(lMin, 1), SDKRatC(lMax, 1), SDKRatC(lStep, 1),
                                             SDKRatC(lDefault, 1), 1, pm);
}

// A Window index tag (-1, 0, 1), a SubWindow (0 .. 3) and one setting of each kind, registered with
// their owner.
template <class Owner>
class TestSettings {
public:
    // The functions are set in the body, after the tags exist and have registered. Several capture
    // this, so the object must stay where it was built and not be copied.
    explicit TestSettings(Owner* pOwner) : pOwner(pOwner) {
        window.m_MakeChoice = [this](LongTag*) { return LongList(&windowValues, 1, nullptr); };
        subWindow.m_MakeChoice = [](LongTag*) { return LongRange(0, 3, 1, 0, nullptr); };
        range.m_MakeChoice = [](LongTag* t) { return LongRange(-100, 100, 5, 10, t->GetChoiceManager()); };
        list.m_MakeChoice = [this](LongTag* t) { return LongList(&listValues, 200, t->GetChoiceManager()); };
        ratio.m_MakeChoice = [](RatTag* t) {
            return std::make_unique<SDKChoiceRangeC>(SDKRatC(1, 2), SDKRatC(10, 1), SDKRatC(1, 4), SDKRatC(1, 1), 1,
                                                     t->GetChoiceManager());
        };
        text.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(textItems.size()), textItems.data(),
                                                         SDKAsciiChoiceItemC("Letter"), t->GetChoiceManager());
        };
        perWindow.m_MakeChoice = [](LongTag* t) { return LongRange(0, 1000, 1, 7, t->GetChoiceManager()); };
        perWindow.IndexBy({"Window"});
        twoDims.m_MakeChoice = [](LongTag* t) { return LongRange(0, 1000, 1, 0, t->GetChoiceManager()); };
        twoDims.IndexBy({"Window", "SubWindow"});
        internal.m_MakeChoice = [](LongTag* t) { return LongRange(0, 9, 1, 3, t->GetChoiceManager()); };
    }

    // Must stay declared before the tags: members are initialised in declaration order, and each
    // tag's initialiser reads this pointer.
    Owner* pOwner;
    // The order sets the storage position: -1, 0 and 1 take positions 0, 1 and 2 in every setting
    // indexed by Window.
    std::vector<std::int32_t> windowValues{-1, 0, 1};
    std::vector<std::int32_t> listValues{100, 200, 300};
    std::vector<SDKAsciiChoiceItemC> textItems{SDKAsciiChoiceItemC("A4", 1), SDKAsciiChoiceItemC("Letter", 2),
                                               SDKAsciiChoiceItemC("Legal", 3)};

    // Declaration order is also registration order, so the owner's loops reach both index tags
    // before the settings that are indexed by them.
    LongTag window{pOwner, "Window", 1690};
    LongTag subWindow{pOwner, "SubWindow", 1709};
    LongTag range{pOwner, "Offset", 4001};
    LongTag list{pOwner, "Speed", 4002};
    RatTag ratio{pOwner, "Ratio", 4003};
    AsciiTag text{pOwner, "Paper", 4004};
    LongTag perWindow{pOwner, "PerWindow", 4005};
    LongTag twoDims{pOwner, "TwoDims", 4006};
    LongTag internal{pOwner, "Internal", 0};
};

// What a tag needs of its driver, and no more.
class FakeOwner : public SDKTagOwnerI {
public:
    void AddTag(SDKTagBaseC* pTag) { tags.push_back(pTag); }
    // An id of 0 means that no scan thread is set, so every caller then counts as a host thread.
    bool IsScanThread() const override { return dwScanThread != 0 && GetCurrentThreadId() == dwScanThread; }
    bool IsScanSnapshot() const override { return bSnapshot; }
    bool IsSavingOrRestoring() const override { return bSaving; }
    void SetSavingOrRestoring(bool bOn) override { bSaving = bOn; }
    SDKTagBaseC* GetWindowTag() override { return Find("Window"); }
    // Find answers null for an unknown name, but this form throws. The cast makes the thrown type
    // int, the only type that Thrown catches.
    SDKTagBaseC* GetTagByName(const char* pszName) override {
        if (SDKTagBaseC* pTag = Find(pszName)) return pTag;
        throw static_cast<int>(KEL_ERR_NOTAG);
    }
    bool IsTagCacheOn() const override { return bCache; }
    void EnableTagCache() override {
        for (SDKTagBaseC* pTag : tags) {
            // Every tag is marked invalid before the shared flag goes on, so a value cached in an
            // earlier period cannot be taken for a current one.
            pTag->m_bCacheEnabled = 1;
            pTag->m_bCacheValid = 0;
        }
        bCache = true;
    }
    void ClearTagCache() override {
        for (SDKTagBaseC* pTag : tags) pTag->m_bCacheEnabled = 0;
        bCache = false;
    }
    const char* GetLocalizationContext() const override { return "TEST"; }

    // What the start does for the tag model: storage with the checks off, then every default.
    void StartTags() {
        SetSavingOrRestoring(true);
        for (SDKTagBaseC* pTag : tags) pTag->Initialize();
        SetSavingOrRestoring(false);
        // A second loop, because writing the defaults steps through the index tags, and those need
        // their storage before any other tag can use them.
        for (SDKTagBaseC* pTag : tags) pTag->SetDefaultAll();
    }
    // Ignores case, and the first registered tag wins when two share a name.
    SDKTagBaseC* Find(const char* pszName) {
        for (SDKTagBaseC* pTag : tags)
            if (lstrcmpiA(pTag->GetName(), pszName) == 0) return pTag;
        return nullptr;
    }

    std::vector<SDKTagBaseC*> tags;
    DWORD dwScanThread = 0;
    bool bSnapshot = false, bSaving = false, bCache = false;
};

// The test settings on the fake owner, with what the start and a scan do for the tag model.
class TestDriver : public FakeOwner, public TestSettings<FakeOwner> {
public:
    // FakeOwner is the first base, so its tag list is already built when the settings in the
    // second base register themselves with it.
    TestDriver() : TestSettings<FakeOwner>(this) {}

    void SetScanThreadId(DWORD dwThreadId) { dwScanThread = dwThreadId; }
    // The copies are made before the flag goes up, so a scan read is not sent to a set that is not
    // there yet. EndScanTags lowers the flag before it frees them, for the same reason.
    void BeginScanTags() {
        for (SDKTagBaseC* pTag : tags) pTag->CopyToScanSet();
        bSnapshot = true;
    }
    void EndScanTags() {
        bSnapshot = false;
        for (SDKTagBaseC* pTag : tags) pTag->FreeScanSet();
    }
};

// Returns 0 when nothing was thrown, so a thrown 0 would look like success. An exception of
// another type passes through to the test.
inline int Thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (int iCode) {
        return iCode;
    }
    return 0;
}

} // namespace tagtest
