/*
 * Implements the reference-counted values that host and virtual scanner hand each other: scalars,
 * ranges, arrays, dictionaries and device descriptions. A value starts with one reference, owned
 * by its creator; a container takes another through Retain and drops it when the entry goes.
 * Changeable contents are read and written under the library's one recursive lock, so a container
 * can copy its elements while holding it. The New functions turn a failed allocation into null,
 * and the As functions go by a value's type tag. Describe writes values as journal text, while
 * ParseValue makes them from scenario text.
 */
#include "values.h"

#include <cstdio>
#include <cwchar>
#include <new>

namespace vscan {

// Built at the first call, and by the language's rule once even when two threads arrive together,
// so code that runs before main can already use it.
LibraryLock& Lock() {
    static LibraryLock lock;
    return lock;
}

std::atomic<int>& LiveObjects() {
    static std::atomic<int> count{0};
    return count;
}

namespace {

// The mark of the library's own values. Retain looks for this base with dynamic_cast, and a value
// without it is treated as foreign. The destructor is protected and not virtual, so nobody can
// delete a value through a Refs pointer.
class Refs {
public:
    virtual void AddRef() = 0;

protected:
    ~Refs() = default;
};

// Adds the count to one of the engine's interfaces. The count starts at 1 for the creator, and
// constructor and destructor keep LiveObjects in step, so a value that is not released shows
// there. The count is atomic, so AddRef and Release need no library lock.
template <class Base> class Counted : public Base, public Refs {
public:
    Counted() { ++LiveObjects(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() { --LiveObjects(); }
    void AddRef() override { ++m_lRefs; }
    void Release() override {
        // Decrement and test are one atomic step: when two threads give up the last two
        // references, one of them sees 0 and deletes. The virtual destructor then runs the derived
        // class's clean-up.
        if (--m_lRefs == 0) delete this;
    }

private:
    std::atomic<int> m_lRefs{1};
};

class BooleanValue final : public Counted<ccap::Boolean> {
public:
    explicit BooleanValue(bool b) : m_b(b) {}
    // The copy has a count of its own that starts at 1. Without memory the answer is null, not an
    // exception, so callers must test it.
    ccap::Value* Copy() override { return new (std::nothrow) BooleanValue(Get()); }
    std::int32_t Type() override { return ccap::kTypeBoolean; }
    bool Get() override {
        Guard g(Lock());
        return m_b;
    }
    void Set(bool b) override {
        Guard g(Lock());
        m_b = b;
    }

private:
    bool m_b;
};

class IntegerValue final : public Counted<ccap::Integer> {
public:
    explicit IntegerValue(std::int32_t n) : m_n(n) {}
    ccap::Value* Copy() override { return new (std::nothrow) IntegerValue(Get()); }
    std::int32_t Type() override { return ccap::kTypeInteger; }
    std::int32_t Get() override {
        Guard g(Lock());
        return m_n;
    }
    void Set(std::int32_t n) override {
        Guard g(Lock());
        m_n = n;
    }

private:
    std::int32_t m_n;
};

class FloatValue final : public Counted<ccap::Float> {
public:
    explicit FloatValue(double d) : m_d(d) {}
    ccap::Value* Copy() override { return new (std::nothrow) FloatValue(Get()); }
    std::int32_t Type() override { return ccap::kTypeFloat; }
    double Get() override {
        Guard g(Lock());
        return m_d;
    }
    void Set(double d) override {
        Guard g(Lock());
        m_d = d;
    }

private:
    double m_d;
};

class StringValue final : public Counted<ccap::String> {
public:
    explicit StringValue(std::wstring s) : m_s(std::move(s)) {}
    ccap::Value* Copy() override {
        // Holds the lock while m_s is copied, since a Set on another thread could replace its
        // buffer. Both the object and its text can fail to allocate, hence a catch instead of a
        // nothrow new.
        Guard g(Lock());
        try {
            return new StringValue(m_s);
        } catch (...) {
            return nullptr;
        }
    }
    std::int32_t Type() override { return ccap::kTypeString; }
    // The pointer leads into m_s and stays the value's own. It holds until the next Set or the
    // last Release; a caller that needs the text for longer must copy it.
    const wchar_t* Get() override {
        Guard g(Lock());
        return m_s.c_str();
    }
    void Set(const wchar_t* psz) override {
        Guard g(Lock());
        try {
            // A null text is stored as an empty one. Set has no result, so a failed allocation is
            // swallowed here and the caller is not told.
            m_s = psz ? psz : L"";
        } catch (...) {
        }
    }

private:
    std::wstring m_s;
};

// Both bounds are const after construction, so they are read without the lock.
class IntRangeValue final : public Counted<ccap::IntRange> {
public:
    IntRangeValue(std::int32_t lMin, std::int32_t lMax) : m_lMin(lMin), m_lMax(lMax) {}
    ccap::Value* Copy() override { return new (std::nothrow) IntRangeValue(m_lMin, m_lMax); }
    std::int32_t Type() override { return ccap::kTypeIntRange; }
    std::int32_t Maximum() override { return m_lMax; }
    std::int32_t Minimum() override { return m_lMin; }

private:
    const std::int32_t m_lMin, m_lMax;
};

class FloatRangeValue final : public Counted<ccap::FloatRange> {
public:
    FloatRangeValue(double dMin, double dMax) : m_dMin(dMin), m_dMax(dMax) {}
    ccap::Value* Copy() override { return new (std::nothrow) FloatRangeValue(m_dMin, m_dMax); }
    std::int32_t Type() override { return ccap::kTypeFloatRange; }
    double Maximum() override { return m_dMax; }
    double Minimum() override { return m_dMin; }

private:
    const double m_dMin, m_dMax;
};

class ArrayValue final : public Counted<ccap::Array> {
public:
    ~ArrayValue() override {
        for (ccap::Value* p : m_elements)
            ReleaseValue(p);
    }
    // A deep copy: each element is copied in turn, and nested containers do the same with theirs.
    // If one element fails, the half-made copy is released and takes the elements it already holds
    // with it.
    ccap::Value* Copy() override {
        Guard g(Lock());
        ArrayValue* pCopy = new (std::nothrow) ArrayValue;
        if (!pCopy) return nullptr;
        for (ccap::Value* p : m_elements) {
            ccap::Value* pElement = p->Copy();
            if (!pElement || pCopy->Append(pElement) != 0) {
                ReleaseValue(pElement);
                pCopy->Release();
                return nullptr;
            }
            // Append took a second reference, so the one from Copy is given back here and the new
            // array is left as sole owner.
            pElement->Release();
        }
        return pCopy;
    }
    std::int32_t Type() override { return ccap::kTypeArray; }
    std::int32_t Count() override {
        Guard g(Lock());
        return static_cast<std::int32_t>(m_elements.size());
    }
    // Answers a borrowed pointer, with no reference added; a caller that keeps it beyond the
    // array's life must Retain it. The negative test comes before the cast, because -1 as size_t
    // would be a huge index.
    ccap::Value* Element(std::int32_t lIndex) override {
        Guard g(Lock());
        if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= m_elements.size()) return nullptr;
        return m_elements[static_cast<std::size_t>(lIndex)];
    }
    // Stores the library's own value itself, not a copy, so a later Set on it shows through the
    // array too. A foreign value is copied by Retain. The caller's reference is left alone and
    // must still be released by the caller.
    std::int32_t Append(ccap::Value* pValue) override {
        if (!pValue) return ccap::kErrInvalidParameter;
        Guard g(Lock());
        ccap::Value* pOwn = Retain(pValue);
        if (!pOwn) return ccap::kErrUnknown;
        try {
            m_elements.push_back(pOwn);
        } catch (...) {
            // The vector did not take the pointer, so the reference from Retain has to be returned
            // here.
            pOwn->Release();
            return ccap::kErrUnknown;
        }
        return ccap::kErrNone;
    }

private:
    std::vector<ccap::Value*> m_elements;
};

class DictionaryValue final : public Counted<ccap::Dictionary> {
public:
    ~DictionaryValue() override {
        for (auto& [key, p] : m_entries)
            ReleaseValue(p);
    }
    ccap::Value* Copy() override {
        Guard g(Lock());
        DictionaryValue* pCopy = new (std::nothrow) DictionaryValue;
        if (!pCopy) return nullptr;
        for (auto& [key, p] : m_entries) {
            ccap::Value* pElement = p->Copy();
            if (!pElement || pCopy->Set(pElement, key.c_str()) != 0) {
                ReleaseValue(pElement);
                pCopy->Release();
                return nullptr;
            }
            pElement->Release();
        }
        return pCopy;
    }
    std::int32_t Type() override { return ccap::kTypeDictionary; }
    // Makes a new array of new strings that the caller must release. The keys follow the map's
    // order, which makes journal text repeatable whatever the order of the Set calls.
    ccap::Array* Keys() override {
        Guard g(Lock());
        ccap::Array* pKeys = NewArray();
        if (!pKeys) return nullptr;
        for (auto& [key, p] : m_entries) {
            ccap::Value* pKey = NewString(key);
            if (!pKey || pKeys->Append(pKey) != 0) {
                ReleaseValue(pKey);
                pKeys->Release();
                return nullptr;
            }
            pKey->Release();
        }
        return pKeys;
    }
    // A borrowed pointer, or null when the key is absent. A later Set on the same key can end the
    // value it points to.
    ccap::Value* Get(const wchar_t* pszKey) override {
        if (!pszKey) return nullptr;
        Guard g(Lock());
        auto it = m_entries.find(pszKey);
        return it == m_entries.end() ? nullptr : it->second;
    }
    // A null value removes the entry, and removing an absent key also succeeds. Otherwise the
    // dictionary takes its own reference and replaces what stood under the key.
    std::int32_t Set(ccap::Value* pValue, const wchar_t* pszKey) override {
        if (!pszKey) return ccap::kErrInvalidParameter;
        Guard g(Lock());
        try {
            auto it = m_entries.find(pszKey);
            if (!pValue) {
                if (it != m_entries.end()) {
                    ReleaseValue(it->second);
                    m_entries.erase(it);
                }
                return ccap::kErrNone;
            }
            // The new reference is taken before the old value is released. Storing the value that
            // already stands under the key would otherwise drop its last reference and then keep a
            // dead pointer.
            ccap::Value* pOwn = Retain(pValue);
            if (!pOwn) return ccap::kErrUnknown;
            if (it != m_entries.end()) {
                ReleaseValue(it->second);
                it->second = pOwn;
            } else {
                try {
                    m_entries.emplace(pszKey, pOwn);
                } catch (...) {
                    pOwn->Release();
                    // Thrown again so that the outer catch turns it into kErrUnknown, once the
                    // reference is returned.
                    throw;
                }
            }
            return ccap::kErrNone;
        } catch (...) {
            return ccap::kErrUnknown;
        }
    }

    // Each entry in key order, under the library's lock (held once, not once per entry).
    template <class F> void ForEachEntry(F visit) {
        // The visitor may read values, since the lock can be taken again by its holder, but it
        // must not add or remove entries of this dictionary: erasing the current one would break
        // the walk.
        Guard g(Lock());
        for (auto& [key, p] : m_entries)
            visit(key, p);
    }

private:
    std::map<std::wstring, ccap::Value*> m_entries;
};

class DeviceInfoValue final : public Counted<ccap::DeviceInfo> {
public:
    DeviceInfoValue(std::wstring name, bool bStatic) : m_name(std::move(name)), m_bStatic(bStatic) {}
    ccap::Value* Copy() override {
        Guard g(Lock());
        try {
            auto* pCopy = new DeviceInfoValue(m_name, m_bStatic);
            pCopy->m_lKind = m_lKind;
            pCopy->m_address = m_address;
            return pCopy;
        } catch (...) {
            return nullptr;
        }
    }
    std::int32_t Type() override { return ccap::kTypeDeviceInfo; }
    // Name and static flag are const, so these two reads need no lock, unlike kind and address.
    const wchar_t* Name() override { return m_name.c_str(); }
    bool UsableForStaticAddress() override { return m_bStatic; }
    std::int32_t SetConnectionKind(std::int32_t lKind) override {
        Guard g(Lock());
        m_lKind = lKind;
        return ccap::kErrNone;
    }
    std::int32_t SetAddress(const wchar_t* pszAddress) override {
        Guard g(Lock());
        try {
            m_address = pszAddress ? pszAddress : L"";
        } catch (...) {
            return ccap::kErrUnknown;
        }
        return ccap::kErrNone;
    }
    void Read(DeviceFields& fields) {
        // One lock for the three fields, so the reader gets kind and address as they stood at the
        // same moment.
        Guard g(Lock());
        fields.name = m_name;
        fields.lConnectionKind = m_lKind;
        fields.address = m_address;
    }

private:
    const std::wstring m_name;
    const bool m_bStatic;
    std::int32_t m_lKind = 0;
    std::wstring m_address;
};

// Catches what the constructor throws as well as a failed new, for example when the text given to
// a StringValue cannot be copied.
template <class T, class... Args> T* Make(Args&&... args) {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// Either way the caller ends up with a reference it must release: an own value gains a count, a
// foreign one is copied. The result can be null for a foreign value whose Copy fails, so it has to
// be tested even for a non-null input.
ccap::Value* Retain(ccap::Value* pValue) {
    if (!pValue) return nullptr;
    if (Refs* pRefs = dynamic_cast<Refs*>(pValue)) {
        pRefs->AddRef();
        return pValue;
    }
    return pValue->Copy();
}

ccap::Value* NewBoolean(bool b) { return Make<BooleanValue>(b); }
ccap::Value* NewInteger(std::int32_t n) { return Make<IntegerValue>(n); }
ccap::Value* NewFloat(double d) { return Make<FloatValue>(d); }
ccap::Value* NewString(const std::wstring& s) { return Make<StringValue>(s); }
ccap::Value* NewIntRange(std::int32_t lMin, std::int32_t lMax) { return Make<IntRangeValue>(lMin, lMax); }
ccap::Value* NewFloatRange(double dMin, double dMax) { return Make<FloatRangeValue>(dMin, dMax); }
ccap::Array* NewArray() { return Make<ArrayValue>(); }
ccap::Dictionary* NewDictionary() { return Make<DictionaryValue>(); }
ccap::DeviceInfo* NewDeviceInfo(const std::wstring& name, bool bStaticAddress) {
    return Make<DeviceInfoValue>(name, bStaticAddress);
}

ccap::Value* NewValue(std::int32_t lType) {
    switch (lType) {
    case ccap::kTypeBoolean:
        return NewBoolean(false);
    case ccap::kTypeInteger:
        return NewInteger(0);
    case ccap::kTypeFloat:
        return NewFloat(0);
    case ccap::kTypeString:
        return NewString(L"");
    case ccap::kTypeArray:
        return NewArray();
    case ccap::kTypeDictionary:
        return NewDictionary();
    case ccap::kTypeDeviceInfo:
        return NewDeviceInfo(L"", false);
    // The two range types end here as well: a range has no Set, so an empty one to be filled later
    // would be of no use.
    default:
        return nullptr;
    }
}

// An integer counts as true when it is not 0, so 2 gives true. A float, a text or null gives
// bDefault.
bool AsBoolean(ccap::Value* pValue, bool bDefault) {
    if (pValue && pValue->Type() == ccap::kTypeBoolean) return static_cast<ccap::Boolean*>(pValue)->Get();
    std::int32_t n = 0;
    if (AsInteger(pValue, n)) return n != 0;
    return bDefault;
}

// Integers widen to double; booleans are not numbers here. On false, d keeps what the caller put
// in it.
bool AsNumber(ccap::Value* pValue, double& d) {
    if (!pValue) return false;
    switch (pValue->Type()) {
    case ccap::kTypeInteger:
        d = static_cast<ccap::Integer*>(pValue)->Get();
        return true;
    case ccap::kTypeFloat:
        d = static_cast<ccap::Float*>(pValue)->Get();
        return true;
    default:
        return false;
    }
}

// Takes booleans as 1 or 0 but refuses floats, so 2.5 is not silently cut to 2. On false, n is
// unchanged.
bool AsInteger(ccap::Value* pValue, std::int32_t& n) {
    if (!pValue) return false;
    if (pValue->Type() == ccap::kTypeInteger) {
        n = static_cast<ccap::Integer*>(pValue)->Get();
        return true;
    }
    if (pValue->Type() == ccap::kTypeBoolean) {
        n = static_cast<ccap::Boolean*>(pValue)->Get() ? 1 : 0;
        return true;
    }
    return false;
}

// The cast rests on the type tag alone. The result is the same object with no reference added, so
// it must not be released separately.
ccap::Dictionary* AsDictionary(ccap::Value* pValue) {
    return pValue && pValue->Type() == ccap::kTypeDictionary ? static_cast<ccap::Dictionary*>(pValue)
                                                             : nullptr;
}

ccap::Array* AsArray(ccap::Value* pValue) {
    return pValue && pValue->Type() == ccap::kTypeArray ? static_cast<ccap::Array*>(pValue) : nullptr;
}

bool ReadDeviceInfo(ccap::Value* pValue, DeviceFields& fields) {
    // Goes by the C++ class and not by the type tag, because Read exists in the library's own
    // class and not in the engine's interface. A foreign device info is therefore refused.
    auto* pInfo = pValue ? dynamic_cast<DeviceInfoValue*>(pValue) : nullptr;
    if (!pInfo) return false;
    pInfo->Read(fields);
    return true;
}

namespace {

void AppendNarrow(std::string& out, const wchar_t* psz) {
    // Gives one byte for each wide character: plain ASCII passes, the rest becomes a question
    // mark. A null pointer appends nothing.
    for (; psz && *psz; ++psz)
        out += *psz < 0x80 ? static_cast<char>(*psz) : '?';
}

// Describe's text, appended to out: one string for the whole value, however deep.
void DescribeInto(ccap::Value* pValue, std::string& out) {
    if (!pValue) {
        out += "null";
        return;
    }
    // Large enough for the integers and ranges of integers. A double can print with some 300
    // digits before the point; snprintf then cuts the text at 63 characters instead of running
    // over the array.
    char sz[64];
    switch (pValue->Type()) {
    case ccap::kTypeBoolean:
        out += static_cast<ccap::Boolean*>(pValue)->Get() ? "true" : "false";
        return;
    case ccap::kTypeInteger:
        std::snprintf(sz, sizeof sz, "%ld", static_cast<long>(static_cast<ccap::Integer*>(pValue)->Get()));
        out += sz;
        return;
    case ccap::kTypeFloat:
        std::snprintf(sz, sizeof sz, "%.4f", static_cast<ccap::Float*>(pValue)->Get());
        out += sz;
        return;
    case ccap::kTypeString:
        AppendNarrow(out, static_cast<ccap::String*>(pValue)->Get());
        return;
    case ccap::kTypeIntRange: {
        auto* p = static_cast<ccap::IntRange*>(pValue);
        std::snprintf(sz, sizeof sz, "%ld..%ld", static_cast<long>(p->Minimum()),
                      static_cast<long>(p->Maximum()));
        out += sz;
        return;
    }
    case ccap::kTypeFloatRange: {
        auto* p = static_cast<ccap::FloatRange*>(pValue);
        std::snprintf(sz, sizeof sz, "%.4f..%.4f", p->Minimum(), p->Maximum());
        out += sz;
        return;
    }
    case ccap::kTypeArray: {
        auto* p = static_cast<ccap::Array*>(pValue);
        out += '[';
        for (std::int32_t i = 0; i < p->Count(); ++i) {
            if (i) out += ',';
            DescribeInto(p->Element(i), out);
        }
        out += ']';
        return;
    }
    case ccap::kTypeDictionary: {
        out += '{';
        bool bFirst = true;
        // The flag puts the separator before each entry but the first, so two entries read
        // {a=1;b=2} and an empty dictionary reads {}.
        auto entry = [&](const wchar_t* pszKey, ccap::Value* pEntry) {
            if (!bFirst) out += ';';
            bFirst = false;
            AppendNarrow(out, pszKey);
            out += '=';
            DescribeInto(pEntry, out);
        };
        // Our own dictionaries are walked in place: no array of key strings is made for one text.
        ForEachEntry(static_cast<ccap::Dictionary*>(pValue), entry);
        out += '}';
        return;
    }
    case ccap::kTypeDeviceInfo:
        out += "device ";
        AppendNarrow(out, static_cast<ccap::DeviceInfo*>(pValue)->Name());
        return;
    default:
        out += '?';
        return;
    }
}

} // namespace

std::string Narrow(const wchar_t* psz) {
    std::string s;
    AppendNarrow(s, psz);
    return s;
}

// pDict must not be null. An own dictionary is walked under the lock and keys and values are lent
// to the visitor for the call. A foreign one is walked through its key array, which is released at
// the end, and false means that array could not be had.
bool ForEachEntry(ccap::Dictionary* pDict, const std::function<void(const wchar_t*, ccap::Value*)>& visit) {
    if (auto* pOwn = dynamic_cast<DictionaryValue*>(pDict)) {
        pOwn->ForEachEntry([&](const std::wstring& key, ccap::Value* pValue) { visit(key.c_str(), pValue); });
        return true;
    }
    ccap::Array* pKeys = pDict->Keys();
    if (!pKeys) return false;
    for (std::int32_t i = 0; i < pKeys->Count(); ++i) {
        const wchar_t* pszKey = static_cast<ccap::String*>(pKeys->Element(i))->Get();
        visit(pszKey, pDict->Get(pszKey));
    }
    pKeys->Release();
    return true;
}

std::string Describe(ccap::Value* pValue) {
    std::string text;
    DescribeInto(pValue, text);
    return text;
}

// Tries the narrowest reading first. "300" is used up by wcstol and becomes an integer; "8.5"
// stops it at the point, so wcstod makes a float; "1e3" becomes the float 1000; "A4" fails both
// and stays a text. The words true and false count in lower case only, and the caller owns the
// result.
ccap::Value* ParseValue(const std::wstring& text) {
    if (text == L"true") return NewBoolean(true);
    if (text == L"false") return NewBoolean(false);
    if (!text.empty()) {
        wchar_t* pEnd = nullptr;
        const long n = std::wcstol(text.c_str(), &pEnd, 10);
        if (*pEnd == L'\0') return NewInteger(static_cast<std::int32_t>(n));
        const double d = std::wcstod(text.c_str(), &pEnd);
        if (*pEnd == L'\0') return NewFloat(d);
    }
    return NewString(text);
}

} // namespace vscan
