// The tag model: the classes every setting is built from, their value sets per index combination, the
// checking accessors, text forms, and references to one tag value (SDKTagCellC).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tags/sdkchoic.h"
#include "tags/sdktype.h"
#include "api/tagnumbers.h"
#include "tags/tagowner.h"

class SDKTagCellC;

// A choice that may be shared with other readers of the same message: read it, never restrict it.
using SharedChoicePtr = std::shared_ptr<SDKChoiceBaseC>;

// Value type codes (the TIFF field types); 1 and 3 are accepted as long forms by the text operations.
enum SDKTagType : int {
    KEL_TAG_TYPE_BYTE = 1,
    KEL_TAG_TYPE_ASCII = 2,
    KEL_TAG_TYPE_SHORT = 3,
    KEL_TAG_TYPE_LONG = 4,
    KEL_TAG_TYPE_RATIONAL = 5,
};

inline constexpr std::uint32_t KEL_TAG_NO_COLOR = 0xff010101;
// The largest element count a tag accepts from a host or a file.
inline constexpr int KEL_TAG_MAX_LENGTH = 65536;
// The longest text a host can set: with its end it still fits the 16-bit length that sizes a choice text.
inline constexpr std::size_t KEL_TAG_MAX_TEXT = 65534;
// Index dimensions an SDKTagCellC can walk.
inline constexpr int KEL_TAG_MAX_DIMS = 3;

// Length units of the Units setting.
enum SDKLengthUnit : int { KEL_UNIT_DOT = 0, KEL_UNIT_INCH = 1, KEL_UNIT_CM = 2, KEL_UNIT_POINT = 3 };

// One entry of a setting's index table: the index tag (filled by Initialize) and its fixed name.
struct SDKIndexTableEntry {
    SDKTagBaseC* pTag;
    const char* pszName;
};

// One index dimension of an initialised tag.
struct SDKIndexDimC {
    int iSize;        // last choice value - first choice value + 1
    int iMinimum;     // first choice value
    int iChoiceCount; // number of choices when Initialize ran
    SDKTagBaseC* pIndexTag;
    // The choice values when Initialize ran: walks cover them all, however the choices are restricted later.
    std::vector<std::int32_t> alChoices;
};

// Callbacks of the per-tag file keys; a negative answer is an error code.
using SDKTagKeyWriteProc = KelTagFileWriteProc;
using SDKTagKeyReadProc = KelTagFileReadProc;

class SDKTagBaseC {
public:
    SDKTagBaseC() = default;
    SDKTagBaseC(const SDKTagBaseC&) = delete;
    SDKTagBaseC& operator=(const SDKTagBaseC&) = delete;

    // ---- Virtual operations in slot order ----
    virtual ~SDKTagBaseC();                                                      // 1
    virtual void Initialize();                                                   // 2
    virtual void CopyToScanSet() {}                                              // 3
    virtual void FreeScanSet() {}                                                // 4
    virtual int GetType();                                                       // 5
    virtual std::uint16_t GetTagId() { return 0; }                               // 6
    virtual std::uint32_t GetPrivateId() { return GetTagId(); }                  // 7
    virtual bool IsSaved() { return GetTagId() != 0; }                           // 8
    virtual bool IsSticky() { return true; }                                     // 9
    virtual bool IsEnabled() { return true; }                                    // 10
    virtual bool UsesCache() { return false; }                                   // 11
    virtual bool IsShown() { return true; }                                      // 12
    virtual bool NeedsWindowSwitch();                                            // 13
    virtual bool IsOutOfWindowScope();                                           // 14
    virtual ChoicePtr GetChoice();                                               // 15
    virtual ChoicePtr GetDisabledChoice();                                       // 16
    virtual std::int32_t GetLong(int iElement);                                  // 17
    virtual void SetLong(int iElement, std::int32_t lValue);                     // 18
    virtual std::int32_t GetLongCheck(int iElement, int bDriver);                // 19
    virtual void SetLongCheck(int iElement, std::int32_t lValue);                // 20
    virtual std::int32_t GetDisabledLong() { return 0; }                         // 21
    virtual std::int32_t GetLongDefault(int iElement);                           // 22
    virtual void UserSetLong(int iElement, std::int32_t lValue) { SetLong(iElement, lValue); } // 23
    virtual std::int32_t UserGetLong(int iElement) { return GetLong(iElement); }              // 24
    virtual std::int32_t DriverGetLong(int iElement);                                         // 25
    virtual const char* GetAscii();                                                           // 26
    virtual void SetAscii(const char* pszText);                                               // 27
    virtual const char* GetAsciiCheck(int bDriver);                                           // 28
    virtual void SetAsciiCheck(const char* pszText);                                          // 29
    virtual const char* GetDisabledAscii() { return "bad; called SDKTagBaseC::GetDisabledAscii"; } // 30
    virtual char* GetAsciiDefault(int iSize, char* pszBuffer);                                // 31
    virtual void UserSetAscii(const char* pszText);                                           // 32
    virtual const char* UserGetAscii();                                                       // 33
    virtual const char* DriverGetAscii();                                                     // 34
    virtual SDKRatC GetRational(int iElement);                                                // 35
    virtual void SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator); // 36
    virtual SDKRatC GetRationalCheck(int iElement, int bDriver);                              // 37
    virtual void SetRationalCheck(int iElement, std::int32_t lNumerator, std::int32_t lDenominator); // 38
    virtual SDKRatC GetDisabledRational() { return SDKRatC(); }                               // 39
    virtual SDKRatC GetRationalDefault(int iElement);                                         // 40
    virtual void UserSetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator); // 41
    virtual SDKRatC UserGetRational(int iElement);                                            // 42
    virtual SDKRatC DriverGetRational(int iElement);                                          // 43
    virtual void SetDefaultOne();                                                             // 44
    virtual void SetDefaultAll();                                                             // 45
    virtual int GetLengthDefault();                                                           // 46
    virtual const char* GetName() { return "bad; from SDKTagBaseC\n"; }                       // 47
    virtual const char* GetValueText(int iElement, std::uint32_t dwMask);                     // 48
    // Builds the choice once and asks GetChoiceTextOf: settings override that one.
    virtual const char* GetChoiceText(int iPosition, std::uint32_t dwMask) final;             // 49
    virtual void SetFromText(const char* pszText, std::uint32_t dwMask) { SetFromTextAt(0, pszText, dwMask); } // 50
    virtual void SetFromTextAt(int iElement, const char* pszText, std::uint32_t dwMask);      // 51
    virtual std::int32_t GetTwainInfo() { return 0; }                                         // 52
    virtual void PushValues();                                                                // 53
    virtual void PopValues();                                                                 // 54
    virtual void DropValues();                                                                // 55
    virtual int GetLength();                                                                  // 56
    virtual void SetLength(int iCount);                                                       // 57
    virtual SDKIndexTableEntry* GetIndexTable(int* piDims);                                   // 58
    virtual int GetIndex();                                                                   // 59
    virtual std::uint32_t GetTextColor() { return KEL_TAG_NO_COLOR; }                         // 60
    virtual std::uint32_t GetBackColor() { return KEL_TAG_NO_COLOR; }                         // 61
    virtual int GetCompanionId(int) { return 0; }                                             // 62
    virtual void OnDialogRefresh(HWND) {}                                                     // 63
    virtual bool RefreshOnTimer() { return true; }                                            // 64
    // Whether the value storage exists (from Initialize on); tags without storage refuse value access.
    virtual bool HasValueStorage() const { return false; }
    // Called before the host queries a tag whose choices must be rebuilt first (the device list).
    virtual void BeforeHostQuery() {}
    // The choice as GetChoice builds it, kept while nothing it is built from changed (the host's within
    // its read messages, the scan thread's always).
    SharedChoicePtr SharedChoice() { return SharedChoiceFor(false); }
    // As SharedChoice, but null without a build when KnownAnyChoice would answer true: a checked read asks
    // both, and this works out what the choice is kept under once.
    SharedChoicePtr SharedChoiceUnlessAny() { return SharedChoiceFor(true); }
    // The text of a position of a choice already built, so that a walk over the positions builds it once.
    virtual const char* GetChoiceTextOf(SDKChoiceBaseC& c, int iPosition, std::uint32_t dwMask);

    // ---- Plain operations ----
    void SetOwner(SDKTagOwnerI* pOwner) { m_pOwner = pOwner; }
    SDKTagOwnerI* GetOwner() const { return m_pOwner; }
    void SetLongAll(std::int32_t lValue);
    void SetRationalAll(std::int32_t lNumerator, std::int32_t lDenominator);
    // The most elements the value may hold, as the tag's choice gives it (1 for single values).
    int GetMaxLength();
    int GetIndexMax() const { return m_iIndexMax; }
    int GetIndexDimCount() const { return m_pIndexDims ? m_iIndexDims : 0; }
    const SDKIndexDimC* GetIndexDim(int d) const { return m_pIndexDims.get() + d; }
    bool IsWindowScoped() const { return m_bWindowScoped != 0; }
    std::int32_t CallGetLong0() { return GetLong(0); }
    SDKRatC CallGetRational0() { return GetRational(0); }
    const char* CallGetAscii() { return GetAscii(); }
    std::int32_t GetRationalQuotient0() { return GetRational(0).Quotient(); }

    // Scan-thread read cache, switched by the driver.
    std::int32_t m_lCachedValue = 0;
    std::uint8_t m_bCacheValid = 0;
    std::uint8_t m_bCacheEnabled = 0;

protected:
    // Every walk of the index tags uses the tag's index dimensions as Initialize built them.
    void BuildIndexDims(); // throws -4502 for an unknown index tag; commits nothing then
    bool SavingOrRestoring() const;
    bool OnScanThread() const;
    SDKTagBaseC* WindowTag() const;
    // A localised copy of an English text (null for null).
    const char* Localised(const char* pszEnglish) const;

    int m_iIndexDims = 0;
    int m_iIndexMax = 1;
    std::uint8_t m_bWindowScoped = 0;
    SDKTagOwnerI* m_pOwner = nullptr;
    std::unique_ptr<SDKIndexDimC[]> m_pIndexDims;

public:
    // The change counters a kept choice was built under.
    struct KeptStamp {
        std::uint32_t uState = 0, uValues = 0, uHost = 0;
        bool operator==(const KeptStamp&) const = default;
    };

    // What a value computed from other settings and kept is valid under: the reader (as for the kept
    // choices), the change counters, the window and the index combination.
    struct KeptValueKey {
        KeptStamp stamp;
        std::int32_t lWindow = 0;
        int iIndex = 0;
        std::uint8_t bReader = 0;
        bool operator==(const KeptValueKey&) const = default;
    };
    // False when nothing may be kept now: on the host's side outside its read messages, behind a
    // re-entrancy guard, during a save or restore.
    bool KeptValueKeyNow(KeptValueKey& key);
    // True when the host's choice, as it would be built now, takes any value: it was built under the same
    // change counters and window and was of that kind. A checked value read then needs no choice (a choice of
    // that kind is built again for each message, since its default may be a value of the driver's).
    bool KnownAnyChoice();

private:
    SharedChoicePtr SharedChoiceFor(bool bUnlessAny);

    // Choices kept across messages while nothing they are built from changed, by reader (the host, the
    // scan thread on the host set, the scan thread on its own set) and window. Fixed storage: nothing is
    // allocated for it when the tag is made.
    struct KeptSlot {
        SharedChoicePtr pChoice;
        KeptStamp stamp;
        std::int32_t lWindow = 0;
        std::uint8_t bReader = 0;
    };
    static constexpr int kKeptSlots = 6;
    KeptSlot m_aKept[kKeptSlots];
    std::uint8_t m_bNextKept = 0;
    // The host's last choice that took any value: under which counters and window it was built.
    KeptStamp m_AnyStamp;
    std::int32_t m_lAnyWindow = 0;
    bool m_bAnyKnown = false;
};

// One value that a setting computes from other settings (the area in dots from the area in inches), kept for
// the host's read messages and for the scan thread's pages under the same rule as the kept choices:
// whatever changes what it is computed from counts as a change, and the key is read before the value is
// computed, so that a change meanwhile leaves it stale at once. The host and the scan thread each have a
// slot, so that a host reading during a scan does not put the scan thread's value out.
template <class T> class SDKKeptValueC {
public:
    template <class Compute> T Get(SDKTagBaseC& tag, Compute compute) {
        SDKTagBaseC::KeptValueKey key;
        if (!tag.KeptValueKeyNow(key)) return compute();
        Slot& slot = m_aSlots[key.bReader != 0 ? 1 : 0];
        AcquireSRWLockShared(&m_Lock);
        const bool bHit = slot.bValid && slot.key == key;
        const T kept = slot.value;
        ReleaseSRWLockShared(&m_Lock);
        if (bHit) return kept;
        const T value = compute();
        AcquireSRWLockExclusive(&m_Lock);
        slot.key = key;
        slot.value = value;
        slot.bValid = true;
        ReleaseSRWLockExclusive(&m_Lock);
        return value;
    }

private:
    struct Slot {
        SDKTagBaseC::KeptValueKey key;
        T value{};
        bool bValid = false;
    };
    SRWLOCK m_Lock = SRWLOCK_INIT;
    Slot m_aSlots[2];
};

// The value-set layer: one value list per linear index in the host set [0] and the scan set [1], and a
// stack of saved sets for each.
template <class T>
class SDKTagC : public SDKTagBaseC {
public:
    ~SDKTagC() override;
    void Initialize() override;
    void CopyToScanSet() override;
    void FreeScanSet() override;
    void PushValues() override;
    void PopValues() override;
    void DropValues() override;
    int GetLength() override;
    void SetLength(int iCount) override;
    bool HasValueStorage() const override { return m_pVersions[0] != nullptr; }

    SDKTagCellC CellAll();

protected:
    using ValueSet = std::vector<SDKValueListC<T>>;
    int CurrentSetIndex() const;
    // The set the calling thread works on; -4501 before Initialize.
    ValueSet& CurrentSet();
    // The value list at the current index combination.
    SDKValueListC<T>& CurrentList();

    std::unique_ptr<ValueSet> m_pVersions[2];
    std::vector<std::unique_ptr<ValueSet>> m_pSavedVersions[2]; // back() is the top
};

class SDKTagLongC : public SDKTagC<SDKLongC> {
public:
    int GetType() override { return KEL_TAG_TYPE_LONG; }
    ChoicePtr GetChoice() override;
    ChoicePtr GetDisabledChoice() override;
    std::int32_t GetLong(int iElement) override;
    void SetLong(int iElement, std::int32_t lValue) override;
    std::int32_t GetLongCheck(int iElement, int bDriver) override;
    void SetLongCheck(int iElement, std::int32_t lValue) override;
    std::int32_t GetDisabledLong() override { return GetDisabledValue(); }
    std::int32_t DriverGetLong(int iElement) override { return GetLongCheck(iElement, 1); }
    void SetDefaultOne() override;
    virtual std::int32_t GetDisabledValue() { return 0; } // 65
    virtual void AddExcludedChoice(std::int32_t lValue);    // 66
    virtual void RemoveExcludedChoice(std::int32_t lValue); // 67
    virtual void ClearExcludedChoices();                    // 68
    virtual void AddAllowedChoice(std::int32_t lValue);     // 69
    virtual void RemoveAllowedChoice(std::int32_t lValue);  // 70
    virtual void ClearAllowedChoices();                     // 71

    // True when the value is not 0 and one of the elements equals it.
    bool ContainsValue(std::int32_t lValue);
    SDKTagCellC Cell(std::int32_t lFirstIndex);
    const SDKRatChoiceManager* GetChoiceManager() const { return m_pChoiceManager.get(); }

protected:
    SDKRatChoiceManager& Manager();
    std::unique_ptr<SDKRatChoiceManager> m_pChoiceManager;
};

class SDKTagRatC : public SDKTagC<SDKRatC> {
public:
    int GetType() override { return KEL_TAG_TYPE_RATIONAL; }
    ChoicePtr GetChoice() override;
    ChoicePtr GetDisabledChoice() override;
    void SetLong(int iElement, std::int32_t lValue) override;
    void SetLongCheck(int iElement, std::int32_t lValue) override;
    SDKRatC GetRational(int iElement) override;
    void SetRational(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) override;
    SDKRatC GetRationalCheck(int iElement, int bDriver) override;
    void SetRationalCheck(int iElement, std::int32_t lNumerator, std::int32_t lDenominator) override;
    SDKRatC GetDisabledRational() override { return GetDisabledValue(); }
    SDKRatC DriverGetRational(int iElement) override { return GetRationalCheck(iElement, 1); }
    void SetDefaultOne() override;
    virtual SDKRatC GetDisabledValue() { return SDKRatC(); } // 65
    virtual void AddExcludedChoice(const SDKRatC& value);    // 66
    virtual void RemoveExcludedChoice(const SDKRatC& value); // 67
    virtual void ClearExcludedChoices();                     // 68
    virtual void AddAllowedChoice(const SDKRatC& value);     // 69
    virtual void RemoveAllowedChoice(const SDKRatC& value);  // 70
    virtual void ClearAllowedChoices();                      // 71

    void GetRational0(SDKRatC* pOut) { *pOut = GetRational(0); }
    SDKTagCellC Cell(std::int32_t lFirstIndex);
    const SDKRatChoiceManager* GetChoiceManager() const { return m_pChoiceManager.get(); }

protected:
    SDKRatChoiceManager& Manager();
    std::unique_ptr<SDKRatChoiceManager> m_pChoiceManager;

private:
    // The last value a checked read put against its choice, and what it became.
    struct CheckedValue {
        SDKRatC value;
        int iElement = -1;
        SDKRatC checked;
    };
    SDKKeptValueC<CheckedValue> m_KeptCheck;
};

class SDKTagAsciiC : public SDKTagC<SDKAsciiC> {
public:
    int GetType() override { return KEL_TAG_TYPE_ASCII; }
    ChoicePtr GetChoice() override;
    ChoicePtr GetDisabledChoice() override;
    const char* GetAscii() override;
    void SetAscii(const char* pszText) override;
    const char* GetAsciiCheck(int bDriver) override;
    void SetAsciiCheck(const char* pszText) override;
    const char* GetDisabledAscii() override { return GetDisabledValue(); }
    const char* DriverGetAscii() override { return GetAsciiCheck(1); }
    void SetDefaultOne() override;
    int GetLength() override;
    virtual const char* GetDisabledValue() { return "bad; called SDKTagAsciiC::GetDisabledValue"; } // 65
    virtual void AddExcludedChoice(const char* pszText);    // 66
    virtual void RemoveExcludedChoice(const char* pszText); // 67
    virtual void ClearExcludedChoices();                    // 68
    virtual void AddAllowedChoice(const char* pszText);     // 69
    virtual void RemoveAllowedChoice(const char* pszText);  // 70
    virtual void ClearAllowedChoices();                     // 71

    const SDKAsciiChoiceManager* GetChoiceManager() const { return m_pChoiceManager.get(); }

protected:
    SDKAsciiChoiceManager& Manager();
    std::unique_ptr<SDKAsciiChoiceManager> m_pChoiceManager;
};

// A reference to the values of one tag: one element or all (-1), at the current combination, at an
// explicit tuple of index values, or at every combination.
class SDKTagCellC {
public:
    static constexpr int kEveryCombination = -1;

    // General form: element >= 0 the current combination; -1 every element of every combination.
    SDKTagCellC(SDKTagBaseC* pTag, int iElement);
    SDKTagCellC(SDKTagBaseC* pTag, int iElement, int iExplicitCount, const std::int32_t* plValues,
                SDKTagOwnerI* pCacheOwner);

    // Write pass: Begin, the step, then the step again while Next answers true.
    void Begin();
    bool Next();
    // Reads visit one combination between these two.
    void SelectIndex();
    void RestoreIndex();

    void SetLong(std::int32_t lValue);
    void SetRational(std::int32_t lNumerator, std::int32_t lDenominator);
    std::int32_t GetLong();
    SDKRatC GetRational();
    std::int32_t GetRationalQuotient() { return GetRational().Quotient(); }
    // SetDefaultOne at every selected combination.
    void SetDefault();
    // The per-tag file keys of every selected combination.
    void SaveKeys(SDKTagKeyWriteProc pfnWrite, const void* pContext, const char* pszFile);
    // Refuses (-4501) a value that is no number of the tag's kind, or a length out of range, before it
    // writes anything of that combination.
    void RestoreKeys(SDKTagKeyReadProc pfnRead, const void* pContext, const char* pszFile);

private:
    template <class Step>
    void ForEach(Step step);
    bool Advance(int d);
    void ResetFrom(int d);
    void SetIndexToChoice(int d, int iPosition);
    // The index tag of a read (SelectIndex and RestoreIndex).
    void SetReadIndex(int d, std::int32_t lValue);
    void BuildKey(char* pszKey, std::size_t cchKey);

    SDKIndexTableEntry* m_pIndexTable = nullptr;
    std::uint8_t m_bCacheWasOn = 0;
    int m_iDims = 0;
    SDKTagOwnerI* m_pCacheOwner = nullptr;
    SDKTagBaseC* m_pTag;
    int m_iElement;
    int m_iExplicitCount;
    std::int32_t m_lSaved[KEL_TAG_MAX_DIMS + 1] = {};
    std::int32_t m_lExplicit[KEL_TAG_MAX_DIMS] = {};
    int m_iPosition[KEL_TAG_MAX_DIMS] = {};
};

// Refuses on behalf of a tag (null: none at hand): logs its name and number, the check that failed and
// the value, and throws the code.
[[noreturn]] void RefuseTag(SDKTagBaseC* pTag, const char* pszCheck, long long llValue = 0,
                            std::int32_t iCode = KEL_ERR_BADPARAM);
// The tag's current choice (SharedChoice); refuses when it has none.
SharedChoicePtr RequireChoice(SDKTagBaseC* pTag);

// "n" or "n/d" (an optional minus sign first), normalised.
SDKRatC ParseRationalItem(const char* pszItem);
// "8 1/2", "8.5", "3/4", with an optional unit ("in" or '"', "cm", "pt", "pi"), in inches.
SDKRatC ParseRationalText(const char* pszText, int iDefaultUnit, const SDKRatC& rResolution);
// A length in inches as the unit's text, in a shared buffer; -4501 for the dot unit or an unknown one.
const char* FormatLengthText(const SDKRatC& rInches, int iUnit);
