// Choice objects (which values a tag accepts: any, a list, one value or a range) and the restriction
// lists (Excluded and Allowed) through which the host narrows a tag's choices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api/kelapi.h"
#include "base/readscope.h"
#include "tags/sdktype.h"

class SDKTagBaseC;

// A range whose step is 0 offers this many evenly spaced values.
inline constexpr int KEL_RANGE_STEPLESS_COUNT = 1201;
// Ranges of this many values or more are never expanded by a restriction.
inline constexpr int KEL_RANGE_EXPAND_LIMIT = 64000;

// One text choice: text (owned, may be absent), value and flags.
class SDKAsciiChoiceItemC {
public:
    SDKAsciiChoiceItemC() = default;
    explicit SDKAsciiChoiceItemC(const char* pszText, std::int32_t lValue = 0, std::int32_t lFlags = 0)
        : m_Text(pszText), m_lValue(lValue), m_lFlags(lFlags) {}

    void AssignText(const char* pszText) { m_Text.AssignText(pszText); }
    const char* GetText() const { return m_Text.Get(); } // "" when absent
    const char* RawText() const { return m_Text.Raw(); }
    std::int32_t GetValue() const { return m_lValue; }
    std::int32_t GetFlags() const { return m_lFlags; }
    void SetValue(std::int32_t l) { m_lValue = l; }
    void SetFlags(std::int32_t l) { m_lFlags = l; }
    // A name the item stands for (a check list's member setting); null when none.
    const char* Associated() const { return m_pszAssociated; }
    void SetAssociated(const char* pszName) { m_pszAssociated = pszName; }
    // Only the texts take part; an absent text equals "".
    bool operator==(const SDKAsciiChoiceItemC& o) const;

private:
    SDKAsciiC m_Text;
    std::int32_t m_lValue = 0;
    std::int32_t m_lFlags = 0;
    const char* m_pszAssociated = nullptr; // a static name, never owned
};

// ---- Restriction lists ----

class CBaseChoiceManager {
public:
    virtual ~CBaseChoiceManager() = default;
};

// A set of values, newest first, never two equal values (rationals compare by cross products).
template <class T>
class CNodeList {
public:
    virtual ~CNodeList() = default;
    virtual void Add(const T& value);
    virtual void Remove(const T& value);
    virtual void Clear() { m_Nodes.clear(); }
    virtual bool Contains(const T& value) const;
    int GetCount() const { return static_cast<int>(m_Nodes.size()); }
    const T& GetAt(int i) const { return m_Nodes[static_cast<std::size_t>(i)]; }
    bool IsEmpty() const { return m_Nodes.empty(); }

private:
    std::vector<T> m_Nodes; // [0] is the newest
};

// Every change counts as a change of the settings' state once it is done (the tag counts before it), so
// that a choice built on another thread while it runs is built again.
template <class T>
class CNodeListManager : public CBaseChoiceManager {
public:
    virtual void AddExcluded(const T& v) {
        m_Excluded.Add(v);
        KelStateChanged();
    }
    virtual void RemoveExcluded(const T& v) {
        m_Excluded.Remove(v);
        KelStateChanged();
    }
    virtual void ClearExcluded() {
        m_Excluded.Clear();
        KelStateChanged();
    }
    virtual bool IsExcluded(const T& v) const { return m_Excluded.Contains(v); }
    virtual void AddAllowed(const T& v) {
        m_Allowed.Add(v);
        KelStateChanged();
    }
    virtual void RemoveAllowed(const T& v) {
        m_Allowed.Remove(v);
        KelStateChanged();
    }
    virtual void ClearAllowed() {
        m_Allowed.Clear();
        KelStateChanged();
    }
    virtual bool IsInAllowed(const T& v) const { return m_Allowed.Contains(v); }
    virtual bool HasAllowed() const { return !m_Allowed.IsEmpty(); }
    virtual const CNodeList<T>& GetExcludedList() const { return m_Excluded; }
    virtual const CNodeList<T>& GetAllowedList() const { return m_Allowed; }
    // A candidate stays when the Allowed list is empty or holds it, and the Excluded list does not.
    bool Keeps(const T& v) const { return (!HasAllowed() || IsInAllowed(v)) && !IsExcluded(v); }

private:
    CNodeList<T> m_Excluded;
    CNodeList<T> m_Allowed;
};

using SDKRatChoiceManager = CNodeListManager<SDKRatC>;
using SDKAsciiChoiceManager = CNodeListManager<SDKAsciiChoiceItemC>;

// ---- Choices ----

class SDKChoiceBaseC {
public:
    virtual ~SDKChoiceBaseC() = default;
    virtual int GetCount() = 0;
    virtual std::uint32_t GetKind() = 0;
    virtual const char* GetAscii(int iIndex);
    virtual int GetAsciiLen(int iIndex);
    virtual std::int32_t GetLong(int iIndex);
    virtual SDKRatC GetRational(int iIndex);
    virtual const char* GetAsciiDefault();
    virtual std::int32_t GetLongDefault(int iIndex);
    virtual SDKRatC GetRationalDefault(int iIndex);
    virtual int GetLengthDefault() { return 1; }
    virtual std::int32_t FindAscii(const char* pszText, std::int32_t* plFlags);
    // The first position whose text is this text, letter case and all; -1 when none.
    virtual int PositionOfAscii(const char* pszText);
    virtual void Restrict(const CBaseChoiceManager* pManager) = 0;
    virtual bool IsRange() { return false; }

protected:
    // The position an index names: 0xFFFF/-1 the first, 0xFFFE/-2 the last; 0xFFFD/-3 and positions
    // outside 0 .. count - 1 are refused with -4501.
    int ResolveIndex(int iIndex);
};

using ChoicePtr = std::unique_ptr<SDKChoiceBaseC>;

// Any value: answers only its own value kind; the other accessors log and answer a neutral value.
template <class T>
class SDKChoiceAnyC : public SDKChoiceBaseC {
public:
    int GetCount() override { return 1; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_ANY; }
    const char* GetAscii(int iIndex) override;
    int GetAsciiLen(int iIndex) override;
    std::int32_t GetLong(int iIndex) override;
    SDKRatC GetRational(int iIndex) override;
    const char* GetAsciiDefault() override;
    std::int32_t GetLongDefault(int iIndex) override;
    SDKRatC GetRationalDefault(int iIndex) override;
    void Restrict(const CBaseChoiceManager*) override {}
};

class SDKChoiceAnyLongC : public SDKChoiceAnyC<SDKLongC> {
public:
    SDKChoiceAnyLongC(SDKTagBaseC* pTag, std::int32_t lDefault, int iLengthDefault)
        : m_pTag(pTag), m_lDefault(lDefault), m_iLengthDefault(iLengthDefault) {}
    std::int32_t GetLong(int iIndex) override;
    std::int32_t GetLongDefault(int) override { return m_lDefault; }
    int GetLengthDefault() override { return m_iLengthDefault; }

private:
    SDKTagBaseC* m_pTag;
    std::int32_t m_lDefault;
    int m_iLengthDefault;
};

class SDKChoiceAnyRatC : public SDKChoiceAnyC<SDKRatC> {
public:
    SDKChoiceAnyRatC(SDKTagBaseC* pTag, const SDKRatC& rDefault, int iLengthDefault)
        : m_pTag(pTag), m_rDefault(rDefault), m_iLengthDefault(iLengthDefault) {}
    SDKRatC GetRational(int iIndex) override;
    SDKRatC GetRationalDefault(int) override { return m_rDefault; }
    int GetLengthDefault() override { return m_iLengthDefault; }

private:
    SDKTagBaseC* m_pTag;
    SDKRatC m_rDefault;
    int m_iLengthDefault;
};

class SDKChoiceAnyAsciiC : public SDKChoiceAnyC<SDKAsciiC> {
public:
    SDKChoiceAnyAsciiC(SDKTagBaseC* pTag, const char* pszDefault, int iLengthDefault)
        : m_pTag(pTag), m_Default(pszDefault), m_iLengthDefault(iLengthDefault) {}
    const char* GetAscii(int iIndex) override;
    int GetAsciiLen(int iIndex) override;
    const char* GetAsciiDefault() override { return m_Default.Get(); }
    int GetLengthDefault() override { return m_iLengthDefault; }

private:
    SDKTagBaseC* m_pTag;
    SDKAsciiC m_Default;
    int m_iLengthDefault;
};

// A list refers to its caller's array (which must outlive it) until a restriction gives it an owned one.
class SDKChoiceListLongC : public SDKChoiceBaseC {
public:
    SDKChoiceListLongC(int iCount, const std::int32_t* plValues, std::int32_t lDefault,
                       const SDKRatChoiceManager* pManager);
    int GetCount() override { return m_iCount; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    std::int32_t GetLong(int iIndex) override;
    std::int32_t GetLongDefault(int) override { return m_lDefault; }
    void Restrict(const CBaseChoiceManager* pManager) override;

private:
    int m_iCount;
    const std::int32_t* m_plValues;
    std::int32_t m_lDefault;
    std::vector<std::int32_t> m_Owned;
};

class SDKChoiceListRatC : public SDKChoiceBaseC {
public:
    SDKChoiceListRatC(int iCount, const SDKRatC* pValues, const SDKRatC& rDefault,
                      const SDKRatChoiceManager* pManager);
    // An owned list (the restricted form of a range).
    SDKChoiceListRatC(std::vector<SDKRatC> values, const SDKRatC& rDefault);
    int GetCount() override { return m_iCount; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    SDKRatC GetRational(int iIndex) override;
    std::int32_t GetLong(int iIndex) override { return GetRational(iIndex).Quotient(); }
    SDKRatC GetRationalDefault(int) override { return m_rDefault; }
    std::int32_t GetLongDefault(int) override { return m_rDefault.Quotient(); }
    void Restrict(const CBaseChoiceManager* pManager) override;

private:
    int m_iCount;
    const SDKRatC* m_pValues;
    SDKRatC m_rDefault;
    std::vector<SDKRatC> m_Owned;
};

class SDKChoiceListAsciiC : public SDKChoiceBaseC {
public:
    SDKChoiceListAsciiC(int iCount, const SDKAsciiChoiceItemC* pItems, const SDKAsciiChoiceItemC& defaultItem,
                        const SDKAsciiChoiceManager* pManager);
    int GetCount() override { return m_iCount; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    const char* GetAscii(int iIndex) override { return GetItem(iIndex)->GetText(); }
    int GetAsciiLen(int iIndex) override;
    const char* GetAsciiDefault() override { return m_Default.GetText(); }
    int GetLengthDefault() override;
    std::int32_t FindAscii(const char* pszText, std::int32_t* plFlags) override;
    int PositionOfAscii(const char* pszText) override;
    void Restrict(const CBaseChoiceManager* pManager) override;
    virtual const SDKAsciiChoiceItemC* GetItem(int iIndex);
    // The value of the first item whose text equals the text in any letter case, its associated name written
    // out; 0 and null when no item has the text.
    std::int32_t FindItem(const char* pszText, const char** ppszAssociated);

    ~SDKChoiceListAsciiC() override;

private:
    // The texts' hashes with their positions, by hash and then position: a kept list is asked for the
    // position of the value's text at every read. Built at the first such question, by whichever reader asks.
    using TextIndex = std::vector<std::pair<std::uint64_t, int>>;
    const TextIndex* Index();

    int m_iCount;
    const SDKAsciiChoiceItemC* m_pItems;
    SDKAsciiChoiceItemC m_Default;
    std::vector<SDKAsciiChoiceItemC> m_Owned;
    std::atomic<const TextIndex*> m_pIndex{nullptr};
};

class SDKChoiceOneLongC : public SDKChoiceBaseC {
public:
    explicit SDKChoiceOneLongC(std::int32_t lValue) : m_lValue(lValue) {}
    int GetCount() override { return 1; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    std::int32_t GetLong(int iIndex) override;
    std::int32_t GetLongDefault(int) override { return m_lValue; }
    void Restrict(const CBaseChoiceManager*) override {}

private:
    std::int32_t m_lValue;
};

class SDKChoiceOneRatC : public SDKChoiceBaseC {
public:
    explicit SDKChoiceOneRatC(const SDKRatC& rValue) : m_rValue(rValue) {}
    int GetCount() override { return 1; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    SDKRatC GetRational(int iIndex) override;
    SDKRatC GetRationalDefault(int) override { return m_rValue; }
    void Restrict(const CBaseChoiceManager*) override {}

private:
    SDKRatC m_rValue;
};

// Holds a copy of its text, so that it may be kept after the text it was given changed.
class SDKChoiceOneAsciiC : public SDKChoiceBaseC {
public:
    explicit SDKChoiceOneAsciiC(const char* pszText) : m_Text(pszText ? pszText : "") {}
    int GetCount() override { return 1; }
    std::uint32_t GetKind() override { return KEL_CHOICE_KIND_LIST; }
    const char* GetAscii(int iIndex) override;
    int GetAsciiLen(int iIndex) override;
    const char* GetAsciiDefault() override { return m_Text.Get(); }
    int GetLengthDefault() override;
    void Restrict(const CBaseChoiceManager*) override {}

private:
    SDKAsciiC m_Text;
};

class SDKChoiceRangeC : public SDKChoiceBaseC {
public:
    SDKChoiceRangeC(const SDKRatC& rMinimum, const SDKRatC& rMaximum, const SDKRatC& rStep, const SDKRatC& rDefault,
                    int iLengthDefault, const SDKRatChoiceManager* pManager);
    int GetCount() override;
    std::uint32_t GetKind() override;
    SDKRatC GetRational(int iIndex) override;
    std::int32_t GetLong(int iIndex) override;
    SDKRatC GetRationalDefault(int iIndex) override;
    std::int32_t GetLongDefault(int iIndex) override;
    int GetLengthDefault() override;
    void Restrict(const CBaseChoiceManager* pManager) override;
    bool IsRange() override { return true; }

private:
    SDKRatC RawElement(int iPosition) const;
    // Worked out once: every position's lookup asks for it.
    int RawCount() const { return m_iRawCount; }

    SDKRatC m_rMinimum, m_rMaximum, m_rStep, m_rDefault;
    int m_iLengthDefault;
    int m_iRawCount;
    std::unique_ptr<SDKChoiceListRatC> m_pRestricted;
};

// Binary search over positions lo..hi of a choice whose rationals ascend.
bool FindRationalInChoice(SDKChoiceBaseC* pChoice, int iLo, int iHi, const SDKRatC& target);
