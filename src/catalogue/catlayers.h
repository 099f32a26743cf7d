// The generated layers of every setting: the identity that its catalogue row gives, the driver layer's
// User hooks and the outer layer's checking forwards.
#pragma once

#include "catalogue/catalogue.h"
#include "core/sdkdrvbase.h"
#include "tags/sdktags.h"

// The choice objects of a setting's fixed choice data.
inline ChoicePtr MakeCatChoice(const SDKCatRangeC& r, const SDKRatChoiceManager* pManager) {
    return std::make_unique<SDKChoiceRangeC>(SDKRatC(r.lMinimum, 1), SDKRatC(r.lMaximum, 1), SDKRatC(r.lStep, 1),
                                             SDKRatC(r.lDefault, 1), 1, pManager);
}
inline ChoicePtr MakeCatChoice(const SDKCatListC& l, const SDKRatChoiceManager* pManager) {
    return std::make_unique<SDKChoiceListLongC>(l.iCount, l.plValues, l.lDefault, pManager);
}

// The edge-fill margins: 0 to 2 inches in thousandths.
inline ChoicePtr MakeEdgeFillMarginChoice(const SDKRatChoiceManager* pManager) {
    return std::make_unique<SDKChoiceRangeC>(SDKRatC(0, 1), SDKRatC(2, 1), SDKRatC(1, 1000), SDKRatC(59, 500), 1,
                                             pManager);
}

// Number, private number, saved and sticky flags and index dimensions, as the setting's row gives them.
template <class Base, int kId>
class SDKCatalogueTagC : public Base {
public:
    static constexpr int kCatId = kId;
    static const SDKCatRowC& Row() { return g_Catalogue[kId]; }
    void SetDriver(SDKDriverBaseC* pDriver) {
        m_pDriver = pDriver;
        this->SetOwner(pDriver);
    }
    SDKDriverBaseC* GetDriver() const { return m_pDriver; }
    std::uint16_t GetTagId() override { return Row().wNumber; }
    std::uint32_t GetPrivateId() override { return Row().dwPrivate ? Row().dwPrivate : this->GetTagId(); }
    bool IsSaved() override { return Row().bSaved; }
    bool IsSticky() override { return Row().bSticky; }
    SDKIndexTableEntry* GetIndexTable(int* piDims) override {
        const int n = static_cast<int>(Row().index);
        if (piDims) *piDims = n;
        return n ? m_IndexTable : nullptr;
    }

protected:
    SDKDriverBaseC* m_pDriver = nullptr;

private:
    SDKIndexTableEntry m_IndexTable[2] = {{nullptr, g_CatIndexNames[0]}, {nullptr, g_CatIndexNames[1]}};
};

// Driver layer <Name>C: the six User hooks that call the plain accessors this layer sees, bypassing the
// outer layer's forwards. What a setting does beyond its standard class is in the class it names.
#define KEL_DRIVER_LAYER(Name, Std)                                                                           \
    class Name##C : public Std {                                                                              \
    public:                                                                                                   \
        void UserSetLong(int i, std::int32_t l) override { Name##C::SetLong(i, l); }                          \
        std::int32_t UserGetLong(int i) override { return Name##C::GetLong(i); }                              \
        void UserSetAscii(const char* psz) override { Name##C::SetAscii(psz); }                               \
        const char* UserGetAscii() override { return Name##C::GetAscii(); }                                   \
        void UserSetRational(int i, std::int32_t n, std::int32_t d) override { Name##C::SetRational(i, n, d); } \
        SDKRatC UserGetRational(int i) override { return Name##C::GetRational(i); }                           \
    };

// Outer layer <Name>SuperC, the class of the member: the checking forwards, the enabling test in front of
// the choices, the name, and the back pointer to the driver. It registers itself when it is built.
#define KEL_OUTER_LAYER(Name)                                                                                 \
    class Name##SuperC final : public Name##C {                                                               \
    public:                                                                                                   \
        explicit Name##SuperC(sdkspewC* pDriver) {                                                            \
            this->SetDriver(pDriver);                                                                         \
            pDriver->AddTag(this);                                                                            \
        }                                                                                                     \
        ChoicePtr GetChoice() override {                                                                      \
            if (this->GetDriver()->IsSavingOrRestoring() || this->IsEnabled()) return Name##C::GetChoice();   \
            return this->GetDisabledChoice();                                                                 \
        }                                                                                                     \
        std::int32_t GetLong(int i) override { return this->GetLongCheck(i, 0); }                             \
        void SetLong(int i, std::int32_t l) override { this->SetLongCheck(i, l); }                            \
        const char* GetAscii() override { return this->GetAsciiCheck(0); }                                    \
        void SetAscii(const char* psz) override { this->SetAsciiCheck(psz); }                                 \
        SDKRatC GetRational(int i) override { return this->GetRationalCheck(i, 0); }                          \
        void SetRational(int i, std::int32_t n, std::int32_t d) override { this->SetRationalCheck(i, n, d); } \
        const char* GetName() override { return #Name; }                                                      \
    };                                                                                                        \
    static_assert(Name##C::kCatId == CAT_##Name, #Name " is bound to another setting's row");

// Both layers and the member; a setting without a standard class passes its row's identity on the
// value-kind base.
#define KEL_SETTING(Name, Std)                                                                                \
    KEL_DRIVER_LAYER(Name, Std)                                                                               \
    KEL_OUTER_LAYER(Name)                                                                                     \
    Name##SuperC m_##Name{this};
