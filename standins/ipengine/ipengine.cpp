// Stand-in for the imaging engine: an in-process COM server of the process, image, result and component
// classes, recording every call. A process lists its entries as text; a run makes a result image whose
// image is the input page with every byte XOR the process's entry count, and whose results come from
// KEL_IMAGING_RESULTS when the process holds a code component.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/journal.h"
#include "imaging/ipengine.h"

using namespace ipengine;

namespace {

// Serves its COM classes out of one table: DllGetClassObject finds the row for a CLSID, a Factory
// makes the object, and the same rows drive registration and the rebuilding of components from
// text. Component setters record position and value, a Process holds components in order, and Run
// turns an attached Image into a result Image carrying the page number, an XOR key and a flag for
// codes. The result's page and its items are made later, when they are asked for. A registry of
// live components lets a Process recognise what it is handed, and a configured failure can replace
// a call's answer.
HMODULE g_hSelf = nullptr;

// ---- Texts ----

std::string Narrow(const wchar_t* psz, int cch = -1) {
    // With cch at -1 the converted size counts the terminator, which is popped again: L"abc" gives
    // cb 4 and a string of 3. With an explicit length no terminator is converted, so nothing is
    // popped. A length of 0 makes the conversion answer 0, which comes back as an empty string.
    if (!psz) return {};
    const int cb = WideCharToMultiByte(CP_ACP, 0, psz, cch, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) return {};
    std::string s(static_cast<std::size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, 0, psz, cch, s.data(), cb, nullptr, nullptr);
    if (cch < 0 && !s.empty()) s.pop_back();
    return s;
}

// The stored length is passed on rather than a search for the terminator, so characters after an
// embedded zero are kept. A null BSTR counts as an empty string.
std::string NarrowBstr(BSTR b) { return b ? Narrow(b, static_cast<int>(SysStringLen(b))) : std::string(); }

// The caller owns the returned BSTR and frees it with SysFreeString. The text ends at its first
// zero byte. If the conversion fails, the one zero character in the buffer still yields an empty
// BSTR and not a null one.
BSTR NewBstr(const std::string& s) {
    const int cch = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(static_cast<std::size_t>(cch > 0 ? cch : 1), L'\0');
    if (cch > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, wide.data(), cch);
    return SysAllocString(wide.data());
}

std::string VariantText(const VARIANT& v) {
    // The conversion goes into a second variant, so the caller's value stays as it was and only
    // the copy is cleared; that is also why the const_cast does no harm. A VT_I4 of 12 and a BSTR
    // "12" both give "12", and a value with no text form, such as an array, gives "?".
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&v), 0, VT_BSTR))) return "?";
    std::string s = NarrowBstr(text.bstrVal);
    VariantClear(&text);
    return s;
}

// ---- Journal and failures: "<object> op <position> (<arguments>) = <HRESULT>" ----

HRESULT Call(const char* pszObject, unsigned uPosition, HRESULT hr, const char* pszArgs) {
    // Gives a call its final answer: a failure configured for this object and position replaces
    // the hr passed in, and the journal gets the value that is returned. The arguments go through
    // "%s", because a percent sign in a configuration text would otherwise be taken as a format.
    std::int32_t lFail = 0;
    if (journal::FailureFor(pszObject, uPosition, &lFail)) hr = static_cast<HRESULT>(lFail);
    journal::Write(pszObject, "op", uPosition, hr, "%s", pszArgs);
    return hr;
}

// Whether the call may do its work: a failure asked for answers instead.
bool Failing(const char* pszObject, unsigned uPosition, HRESULT* phr) {
    // Used ahead of a method's work, whereas Call applies to its end. *phr is written only when a
    // failure is configured, so on false the caller still has the hr it worked out itself; on true
    // the configured value wins over that one, even over an E_INVALIDARG.
    std::int32_t lFail = 0;
    if (!journal::FailureFor(pszObject, uPosition, &lFail)) return false;
    *phr = static_cast<HRESULT>(lFail);
    return true;
}

// ---- The page store and the chains, through the stand-ins beside this library ----

struct Toolkit {
    using PageNewFn = std::int32_t(__stdcall*)(std::uint32_t*);
    using PageFreeFn = void(__stdcall*)(std::uint32_t);
    using PageSetFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::int32_t);
    using PageAppendFn = void(__stdcall*)(std::uint32_t, const void*, std::int32_t);
    using PageEndFn = void(__stdcall*)(std::uint32_t);
    using BytesFn = std::int32_t(__stdcall*)(std::uint32_t, void*, std::int32_t);
    using TagAtFn = std::int32_t(__stdcall*)(std::uint32_t, std::int32_t, std::uint32_t*, std::int32_t*);
    using OpenFn = std::int32_t(__stdcall*)(std::int32_t, const void*, DriverChainEntry*, std::int32_t);
    using StartFn = std::int32_t(__stdcall*)(DriverChainEntry*, std::uint32_t, KelWord);

    // Each pointer stays null when its library or export is absent, and Ready must be asked before
    // one is called.
    PageNewFn pfnPageNew = nullptr;
    PageFreeFn pfnPageFree = nullptr;
    PageSetFn pfnPageSet = nullptr;
    PageAppendFn pfnAppend = nullptr;
    PageEndFn pfnPageEnd = nullptr;
    BytesFn pfnBytes = nullptr;
    TagAtFn pfnTagAt = nullptr;
    OpenFn pfnOpen = nullptr;
    StartFn pfnStart = nullptr;

    // All or nothing: the making of a page uses these functions together, so one missing export
    // makes the whole set count as absent.
    bool Ready() const {
        return pfnPageNew && pfnPageFree && pfnPageSet && pfnAppend && pfnPageEnd && pfnBytes && pfnTagAt &&
               pfnOpen && pfnStart;
    }
};

// Builds a path in this library's own folder, found through g_hSelf, so neither the host program's
// folder nor the current directory matters. The handle is never freed, which keeps the function
// pointers taken from it valid.
HMODULE Beside(const wchar_t* pszName) {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_hSelf, szPath, MAX_PATH);
    // GetModuleFileNameW answers 0 on failure and the buffer size when it had to truncate, so both
    // are refused before the path is searched for its last backslash.
    wchar_t* pSlash = n > 0 && n < MAX_PATH ? wcsrchr(szPath, L'\\') : nullptr;
    // The sum counts the folder, its backslash and the name; it must stay below MAX_PATH to leave
    // room for the terminator that wcscpy writes.
    if (!pSlash || (pSlash - szPath) + 1 + wcslen(pszName) >= MAX_PATH) return nullptr;
    wcscpy(pSlash + 1, pszName);
    return LoadLibraryW(szPath);
}

const Toolkit& TheToolkit() {
    // The static is filled once, on first use, and the language makes other threads wait for it. A
    // library missing at that moment therefore stays missing until the process ends.
    static const Toolkit s_toolkit = [] {
        Toolkit t;
        HMODULE hKelm = Beside(L"yrkelm.dll");
        HMODULE hDflt = Beside(L"yrdflt.dll");
        // GetProcAddress takes an ordinal in place of a name when the value fits in the low word
        // of the pointer. A null module gives a null function here, where GetProcAddress itself
        // would search the program's own executable.
        auto ord = [](HMODULE h, unsigned u) {
            return h ? GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(u))) : nullptr;
        };
        t.pfnPageNew = reinterpret_cast<Toolkit::PageNewFn>(ord(hKelm, 10));
        t.pfnPageFree = reinterpret_cast<Toolkit::PageFreeFn>(ord(hKelm, 11));
        t.pfnPageSet = reinterpret_cast<Toolkit::PageSetFn>(ord(hKelm, 12));
        t.pfnAppend = reinterpret_cast<Toolkit::PageAppendFn>(ord(hKelm, 19));
        t.pfnPageEnd = reinterpret_cast<Toolkit::PageEndFn>(ord(hKelm, 15));
        if (hKelm) {
            t.pfnBytes = reinterpret_cast<Toolkit::BytesFn>(GetProcAddress(hKelm, "YrkelmStorePageBytes"));
            t.pfnTagAt = reinterpret_cast<Toolkit::TagAtFn>(GetProcAddress(hKelm, "YrkelmStorePageTagAt"));
        }
        t.pfnOpen = reinterpret_cast<Toolkit::OpenFn>(ord(hDflt, 29));
        t.pfnStart = reinterpret_cast<Toolkit::StartFn>(ord(hDflt, 70));
        return t;
    }();
    return s_toolkit;
}

// ---- Objects ----

LONG g_lObjects = 0;

// Reference counting and QueryInterface over a fixed list of interfaces.
template <class Self> class Object {
public:
    // Pairs with the increment in the constructor, so g_lObjects covers every class built on
    // Object. Factories are not built on it and are not counted.
    virtual ~Object() { InterlockedDecrement(&g_lObjects); }

protected:
    Object() { InterlockedIncrement(&g_lObjects); }
    ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefs)); }
    // Deletes through Self, the most derived class. The result is taken from the interlocked
    // decrement and not read from the member afterwards, since the object may be gone by then.
    ULONG ReleaseImpl() {
        const LONG l = InterlockedDecrement(&m_lRefs);
        if (l == 0) delete static_cast<Self*>(this);
        return static_cast<ULONG>(l);
    }

private:
    // Starts at 1: whoever calls new holds the first reference and has to release it or pass it
    // on.
    LONG m_lRefs = 1;
};

// Supplies the three IUnknown methods to a class that has a Find. Find must return a pointer
// already cast to the requested interface, because through void* no later adjustment is possible.
// First names the base whose IUnknown stands for the object; a class with two interface bases has
// two such subobjects, and identity comparisons need it to be the same one every time.
#define STANDIN_UNKNOWN(First)                                                                               \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {                             \
        if (!ppv) return E_POINTER;                                                                          \
        *ppv = Find(riid);                                                                                   \
        if (!*ppv) return E_NOINTERFACE;                                                                     \
        AddRef();                                                                                            \
        return S_OK;                                                                                         \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }                                       \
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }                                     \
    IUnknown* Identity() { return static_cast<First*>(this); }

// Every placeholder position; a name no interface has is only an extra virtual function.
#define STANDIN_RESERVED(n)                                                                                  \
    HRESULT STDMETHODCALLTYPE Reserved##n() { return E_NOTIMPL; }
// Covers positions 3 to 36, as 0 to 2 belong to IUnknown. An interface with a pure placeholder
// beyond 36 would leave its class abstract, so the list has to grow with it.
#define STANDIN_ALL_RESERVED                                                                                 \
    STANDIN_RESERVED(3)                                                                                      \
    STANDIN_RESERVED(4) STANDIN_RESERVED(5) STANDIN_RESERVED(6) STANDIN_RESERVED(7) STANDIN_RESERVED(8)      \
        STANDIN_RESERVED(9) STANDIN_RESERVED(10) STANDIN_RESERVED(11) STANDIN_RESERVED(12)                   \
            STANDIN_RESERVED(13) STANDIN_RESERVED(14) STANDIN_RESERVED(15) STANDIN_RESERVED(16)              \
                STANDIN_RESERVED(17) STANDIN_RESERVED(18) STANDIN_RESERVED(19) STANDIN_RESERVED(20)          \
                    STANDIN_RESERVED(21) STANDIN_RESERVED(22) STANDIN_RESERVED(23) STANDIN_RESERVED(24)      \
                        STANDIN_RESERVED(25) STANDIN_RESERVED(26) STANDIN_RESERVED(27) STANDIN_RESERVED(28)  \
                            STANDIN_RESERVED(29) STANDIN_RESERVED(30) STANDIN_RESERVED(31)                   \
                                STANDIN_RESERVED(32) STANDIN_RESERVED(33) STANDIN_RESERVED(34)               \
                                    STANDIN_RESERVED(35) STANDIN_RESERVED(36)

// ---- Components ----

// What a component was told: each position with its value as text, in the order of the calls.
struct Setting {
    // The number the setter passes on; it appears in the journal and before the '=' in the
    // configuration text.
    unsigned uPosition;
    std::string value;
};

class ComponentBase {
public:
    virtual ~ComponentBase() = default;
    const char* Name() const { return m_pszName; }
    bool IsCode() const { return m_bCode; }
    const std::vector<Setting>& Settings() const { return m_Settings; }
    // Replaces the whole list without the journal or the failure lookup, since a rebuilt component
    // receives values that were recorded earlier and not new calls.
    void Restore(std::vector<Setting> settings) { m_Settings = std::move(settings); }
    virtual IUnknown* Unknown() = 0;

protected:
    ComponentBase(const char* pszName, bool bCode) : m_pszName(pszName), m_bCode(bCode) {}
    // The common end of all setters. The value is kept only if the final answer is a success, so a
    // configured failure leaves the component, and the text a process later writes for it,
    // unchanged. Setting one position twice keeps both entries in order.
    HRESULT Set(unsigned uPosition, const std::string& value) {
        const HRESULT hr = Call(m_pszName, uPosition, S_OK, value.c_str());
        if (SUCCEEDED(hr)) m_Settings.push_back({uPosition, value});
        return hr;
    }
    HRESULT SetLong(unsigned uPosition, long lValue) { return Set(uPosition, std::to_string(lValue)); }
    HRESULT SetText(unsigned uPosition, BSTR b) { return Set(uPosition, NarrowBstr(b)); }
    HRESULT SetVariant(unsigned uPosition, const VARIANT& v) { return Set(uPosition, VariantText(v)); }

private:
    // Only the pointer is kept, so the name must outlive the component; the constructors here are
    // given string literals.
    const char* m_pszName;
    bool m_bCode;
    std::vector<Setting> m_Settings;
};

// The components alive, by their identity, so that a process knows what it is given.
struct ComponentRegistry {
    // Guards the map only. A pointer found in it carries no reference, so the finder must have
    // another reason to know that the object lives on.
    std::mutex lock;
    std::map<IUnknown*, ComponentBase*> live;
};
ComponentRegistry& Registry() {
    // Built on first use, so it exists before the first component registers, whatever the order of
    // static initialisation.
    static ComponentRegistry s_registry;
    return s_registry;
}

// Joins one interface, the recorded settings and the reference count. Self is the final class,
// which Object needs for its delete. The constructor enters the object in the registry and the
// destructor takes it out, both with the Identity pointer as key.
template <class I, class Self> class Component : public I, public ComponentBase, public Object<Self> {
public:
    STANDIN_UNKNOWN(I)
    STANDIN_ALL_RESERVED
    IUnknown* Unknown() override { return Identity(); }
    ~Component() override {
        // Removal happens while the interface base still exists, so Identity gives the same
        // pointer that was used as key when the object was made.
        std::lock_guard guard(Registry().lock);
        Registry().live.erase(Identity());
    }

protected:
    Component(const char* pszName, bool bCode = false) : ComponentBase(pszName, bCode) {
        std::lock_guard guard(Registry().lock);
        // The key is the IUnknown pointer and the value the ComponentBase pointer. They are
        // different base subobjects with different addresses, which is why a map is needed and a
        // cast from one to the other would not do.
        Registry().live[Identity()] = this;
    }
    virtual void* Find(REFIID riid) {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::Iid())) return static_cast<I*>(this);
        return nullptr;
    }
    using Object<Self>::AddRefImpl;
    using Object<Self>::ReleaseImpl;
};

// A pattern for the other components: a setter does nothing but pass its position and value to
// Set. After SetEnabled(1) and SetFillColor(0) the process text has the line "deskew 22=1 27=0".
// The component acts on no pixels.
class Deskew final : public Component<IKelDeskew, Deskew> {
public:
    Deskew() : Component("deskew") {}
    HRESULT STDMETHODCALLTYPE SetEnabled(long l) override { return SetLong(22, l); }
    HRESULT STDMETHODCALLTYPE SetFillColor(long l) override { return SetLong(27, l); }
    HRESULT STDMETHODCALLTYPE SetDirection(long l) override { return SetLong(29, l); }
};

// The short values widen to long before they become text, so they keep their sign: -1 is recorded
// as "-1".
class BlackBorder final : public Component<IKelBlackBorder, BlackBorder> {
public:
    BlackBorder() : Component("border") {}
    HRESULT STDMETHODCALLTYPE SetMode(long l) override { return SetLong(23, l); }
    HRESULT STDMETHODCALLTYPE SetColorThreshold(short n) override { return SetLong(25, n); }
    HRESULT STDMETHODCALLTYPE SetGreyThreshold(short n) override { return SetLong(27, n); }
    HRESULT STDMETHODCALLTYPE SetColorContrast(short n) override { return SetLong(29, n); }
    HRESULT STDMETHODCALLTYPE SetGreyContrast(short n) override { return SetLong(31, n); }
};

// The true flag makes IsCode answer yes, and one such component in a process is enough for a run's
// result to offer the configured items.
class BarcodeV1 final : public Component<IKelBarcodeV1, BarcodeV1> {
public:
    BarcodeV1() : Component("barcode1", true) {}
    HRESULT STDMETHODCALLTYPE Configure(BSTR b) override { return SetText(10, b); }
};

// Differs from the first bar-code class in having number settings beside the text at position 10.
// Both can be in one process, and their names keep them apart in its text.
class BarcodeV2 final : public Component<IKelBarcodeV2, BarcodeV2> {
public:
    BarcodeV2() : Component("barcode2", true) {}
    HRESULT STDMETHODCALLTYPE Configure(BSTR b) override { return SetText(10, b); }
    HRESULT STDMETHODCALLTYPE SetSymbologies(long l) override { return SetLong(20, l); }
    HRESULT STDMETHODCALLTYPE SetDirections(long l) override { return SetLong(22, l); }
    HRESULT STDMETHODCALLTYPE SetDecodeSymbol(long l) override { return SetLong(24, l); }
    HRESULT STDMETHODCALLTYPE SetUseChecksum(long l) override { return SetLong(26, l); }
    HRESULT STDMETHODCALLTYPE SetMode(long l) override { return SetLong(31, l); }
};

constexpr const char* kPatchDefault = "Patch2 Patch3 PatchT";

// The patch-code component also hands out its default configuration.
class Patchcode final : public IKelPatchcodeDefaults, public Component<IKelPatchcode, Patchcode> {
public:
    // Repeated although Component has the same list: those methods override the placeholders of
    // IKelPatchcode only. IKelPatchcodeDefaults is a separate base, and its placeholders need
    // overriders in the class that joins the two.
    STANDIN_ALL_RESERVED
    Patchcode() : Component("patchcode", true) {}
    // Both interface bases bring their own IUnknown methods. These three override both sets and
    // forward to Component, so either pointer reaches one reference count and one Find.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Component::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Component::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Component::Release(); }
    HRESULT STDMETHODCALLTYPE Configure(BSTR b) override { return SetText(10, b); }
    // Uses the object name "patchdefaults", so a failure can be set for this call apart from the
    // component's own. It asks for the failure once, at the start, and writes the journal directly
    // instead of going through Call. The caller frees the text.
    HRESULT STDMETHODCALLTYPE GetDefaultText(BSTR* pb) override {
        HRESULT hr = S_OK;
        if (!Failing("patchdefaults", 9, &hr)) {
            if (!pb) return E_POINTER;
            *pb = NewBstr(kPatchDefault);
        }
        journal::Write("patchdefaults", "op", 9, hr, "");
        return hr;
    }

private:
    // Only the second interface is answered here. IUnknown goes on to Component, so a query
    // through either interface gives the one pointer that the registry knows.
    void* Find(REFIID riid) override {
        if (IsEqualIID(riid, IID_PatchcodeDefaults)) return static_cast<IKelPatchcodeDefaults*>(this);
        return Component::Find(riid);
    }
};

// For interfaces without recorded settings here: the component counts as an entry and shows as its
// bare name. The template takes its name as an argument, since one class body serves several
// kinds.
template <class I> class Plain final : public Component<I, Plain<I>> {
public:
    explicit Plain(const char* pszName) : Component<I, Plain<I>>(pszName) {}
};

template <class I> class Directions final : public Component<I, Directions<I>> {
public:
    explicit Directions(const char* pszName) : Component<I, Directions<I>>(pszName) {}
    // The this-> is required: the base depends on the template parameter, and an unqualified
    // SetLong would not be looked up there.
    HRESULT STDMETHODCALLTYPE SetDirections(long l) override { return this->SetLong(20, l); }
    HRESULT STDMETHODCALLTYPE SetPassCount(long l) override { return this->SetLong(22, l); }
};

class Smoothing final : public Component<IKelSmoothing, Smoothing> {
public:
    Smoothing() : Component("smoothing") {}
    HRESULT STDMETHODCALLTYPE SetOptions(long l) override { return SetLong(20, l); }
};

// The VARIANT setters keep only the text form, so a VT_I4 of 3 and a BSTR "3" both read "20=3"
// afterwards and the original type is lost.
class NoiseRemoval final : public Component<IKelNoiseRemoval, NoiseRemoval> {
public:
    NoiseRemoval() : Component("noise") {}
    HRESULT STDMETHODCALLTYPE SetMaxWidth(VARIANT v) override { return SetVariant(20, v); }
    HRESULT STDMETHODCALLTYPE SetMaxHeight(VARIANT v) override { return SetVariant(22, v); }
    HRESULT STDMETHODCALLTYPE SetMinSeparation(VARIANT v) override { return SetVariant(24, v); }
    HRESULT STDMETHODCALLTYPE SetMaxAreaPercent(short n) override { return SetLong(26, n); }
};

// Takes switches as numbers and lengths as variants, each at an even position from 20 to 36. The
// positions are part of the text a process writes, so a changed number also changes that text.
class LineRemoval final : public Component<IKelLineRemoval, LineRemoval> {
public:
    LineRemoval() : Component("line") {}
    HRESULT STDMETHODCALLTYPE SetMode(long l) override { return SetLong(20, l); }
    HRESULT STDMETHODCALLTYPE SetHorizontalEnable(long l) override { return SetLong(22, l); }
    HRESULT STDMETHODCALLTYPE SetVerticalEnable(long l) override { return SetLong(24, l); }
    HRESULT STDMETHODCALLTYPE SetHorizontalStraight(long l) override { return SetLong(26, l); }
    HRESULT STDMETHODCALLTYPE SetVerticalStraight(long l) override { return SetLong(28, l); }
    HRESULT STDMETHODCALLTYPE SetHorizontalMinLength(VARIANT v) override { return SetVariant(30, v); }
    HRESULT STDMETHODCALLTYPE SetVerticalMinLength(VARIANT v) override { return SetVariant(32, v); }
    HRESULT STDMETHODCALLTYPE SetHorizontalMaxGap(VARIANT v) override { return SetVariant(34, v); }
    HRESULT STDMETHODCALLTYPE SetVerticalMaxGap(VARIANT v) override { return SetVariant(36, v); }
};

// ---- Result objects ----

class BarcodeResult final : public IKelBarcodeResult, public Object<BarcodeResult> {
public:
    // ParseResults fills the public fields right after creation; the getters only read them.
    STANDIN_UNKNOWN(IKelBarcodeResult)
    STANDIN_ALL_RESERVED
    long lBits = 0;
    std::string text;
    bool bTextFails = false;
    long alNumbers[4] = {};

    HRESULT STDMETHODCALLTYPE GetText(BSTR* pb) override {
        // The failure parsed with the item comes first, and a configured one replaces it. On
        // either the out pointer is left untouched, while the journal line still carries the text.
        // A null pointer returns before a journal line is written.
        HRESULT hr = bTextFails ? E_FAIL : S_OK;
        if (!Failing("coderesult", 7, &hr) && SUCCEEDED(hr)) {
            if (!pb) return E_POINTER;
            *pb = NewBstr(text);
        }
        return Call("coderesult", 7, hr, text.c_str());
    }
    HRESULT STDMETHODCALLTYPE GetSymbology(long* pl) override { return Number(8, lBits, pl); }
    HRESULT STDMETHODCALLTYPE GetNumber1(long* pl) override { return Number(9, alNumbers[0], pl); }
    HRESULT STDMETHODCALLTYPE GetNumber2(long* pl) override { return Number(10, alNumbers[1], pl); }
    HRESULT STDMETHODCALLTYPE GetNumber3(long* pl) override { return Number(11, alNumbers[2], pl); }
    HRESULT STDMETHODCALLTYPE GetNumber4(long* pl) override { return Number(12, alNumbers[3], pl); }

private:
    void* Find(REFIID riid) {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_BarcodeResult))
            return static_cast<IKelBarcodeResult*>(this);
        return nullptr;
    }
    // Shared by the five number getters, which differ only in position and field. The journal
    // shows the stored number even when the answer is a failure.
    HRESULT Number(unsigned uPosition, long lValue, long* pl) {
        HRESULT hr = S_OK;
        if (!Failing("coderesult", uPosition, &hr)) {
            if (!pl) return E_POINTER;
            *pl = lValue;
        }
        return Call("coderesult", uPosition, hr, std::to_string(lValue).c_str());
    }
};

class ResultItem final : public IKelResultItem, public Object<ResultItem> {
public:
    STANDIN_UNKNOWN(IKelResultItem)
    STANDIN_ALL_RESERVED
    std::string name;
    bool bNameFails = false;
    enum class Kind { Text, Code, Fails } kind = Kind::Text;
    std::string text;
    // Set only for Kind::Code, and then never null: ParseResults makes the object together with
    // that kind.
    BarcodeResult* pCode = nullptr; // owned reference

    ~ResultItem() override {
        if (pCode) pCode->Release();
    }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* pb) override {
        HRESULT hr = bNameFails ? E_FAIL : S_OK;
        if (!Failing("item", 7, &hr) && SUCCEEDED(hr)) {
            if (!pb) return E_POINTER;
            *pb = NewBstr(name);
        }
        return Call("item", 7, hr, name.c_str());
    }
    HRESULT STDMETHODCALLTYPE GetValue(VARIANT* pv) override {
        // As with the name, a failure from the item's own text gives way to a configured one, and
        // on either the variant is left untouched.
        HRESULT hr = kind == Kind::Fails ? E_FAIL : S_OK;
        if (!Failing("item", 9, &hr) && SUCCEEDED(hr)) {
            if (!pv) return E_POINTER;
            // VariantInit does not free what the variant held, so the caller must pass one that
            // owns nothing.
            VariantInit(pv);
            if (kind == Kind::Code) {
                pv->vt = VT_UNKNOWN;
                pv->punkVal = pCode;
                // The variant gets its own reference, which the caller's VariantClear releases;
                // the item keeps the one it had.
                pCode->AddRef();
            } else {
                pv->vt = VT_BSTR;
                pv->bstrVal = NewBstr(text);
            }
        }
        return Call("item", 9, hr, name.c_str());
    }

private:
    void* Find(REFIID riid) {
        // Only IUnknown can be asked for; the typed pointer comes from Results::GetItem.
        if (IsEqualIID(riid, IID_IUnknown)) return static_cast<IKelResultItem*>(this);
        return nullptr;
    }
};

// Items from KEL_IMAGING_RESULTS: "name=value" joined by '|'. A value "!" fails to be read, "#bits,text,
// n1,n2,n3,n4" is a bar-code result (a text "~" fails to be read), anything else a text; a name starting
// with '!' fails to be read.
std::vector<ResultItem*> ParseResults() {
    // The switch is read on each call and new objects are made, so two result lists share no
    // items. Each item carries its creation reference, which passes to the caller along with the
    // vector. If the switch cannot be read the list is empty.
    std::vector<ResultItem*> items;
    wchar_t szWide[journal::kFailChars];
    if (!journal::ReadSwitch(journal::Switch::Results, szWide, journal::kFailChars)) return items;
    const std::string all = Narrow(szWide);
    // The end is always moved one past the separator, so after the last entry at exceeds the size
    // and the loop stops. An empty text runs once and yields an entry that is skipped.
    for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find('|', at);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        // The first '=' divides, so "a=b=c" is the name "a" with the value "b=c". Entries without
        // one are dropped, and "a=1||b=2" gives two items.
        const std::size_t eq = entry.find('=');
        if (entry.empty() || eq == std::string::npos) continue;
        auto* pItem = new ResultItem;
        pItem->name = entry.substr(0, eq);
        if (!pItem->name.empty() && pItem->name[0] == '!') {
            pItem->bNameFails = true;
            // The mark is removed after it has set the flag, so the journal shows "x" for an entry
            // "!x=1".
            pItem->name.erase(0, 1);
        }
        const std::string value = entry.substr(eq + 1);
        if (value == "!") {
            pItem->kind = ResultItem::Kind::Fails;
        } else if (!value.empty() && value[0] == '#') {
            pItem->kind = ResultItem::Kind::Code;
            pItem->pCode = new BarcodeResult;
            std::vector<std::string> parts;
            // Starts behind the '#'. The <= lets a trailing comma produce a last empty part.
            for (std::size_t p = 1; p <= value.size();) {
                std::size_t q = value.find(',', p);
                if (q == std::string::npos) q = value.size();
                parts.push_back(value.substr(p, q - p));
                p = q + 1;
            }
            // Pads missing parts with empty strings and drops extra ones, so the fixed indexes
            // below are valid. For "#0x4,ABC,1,2" lBits is 4, the text "ABC" and the numbers 1, 2,
            // 0, 0: an empty part converts to 0, and base 0 accepts hexadecimal.
            parts.resize(6);
            pItem->pCode->lBits = static_cast<long>(std::strtoul(parts[0].c_str(), nullptr, 0));
            pItem->pCode->bTextFails = parts[1] == "~";
            pItem->pCode->text = parts[1];
            for (int i = 0; i < 4; ++i)
                pItem->pCode->alNumbers[i] = std::strtol(parts[2 + i].c_str(), nullptr, 0);
        } else {
            pItem->text = value;
        }
        items.push_back(pItem);
    }
    return items;
}

class Results final : public IKelResults, public Object<Results> {
public:
    STANDIN_UNKNOWN(IKelResults)
    STANDIN_ALL_RESERVED
    std::vector<ResultItem*> items;

    ~Results() override {
        // Drops the list's own references; an item that a caller still holds lives on.
        for (ResultItem* p : items)
            p->Release();
    }
    HRESULT STDMETHODCALLTYPE GetItem(long lIndex, IKelResultItem** pp) override {
        // Indexes are 1-based as in COM collections: with 2 items 1 and 2 are valid, and 0 and 3
        // give E_INVALIDARG. Index 1 reads items[0]. The caller gets a reference of its own.
        HRESULT hr = lIndex >= 1 && lIndex <= static_cast<long>(items.size()) ? S_OK : E_INVALIDARG;
        if (!Failing("results", 8, &hr) && SUCCEEDED(hr)) {
            if (!pp) return E_POINTER;
            *pp = items[static_cast<std::size_t>(lIndex - 1)];
            (*pp)->AddRef();
        }
        return Call("results", 8, hr, std::to_string(lIndex).c_str());
    }
    HRESULT STDMETHODCALLTYPE GetCount(long* pl) override {
        HRESULT hr = S_OK;
        // The count is the last valid index for GetItem, not one past it.
        if (!Failing("results", 9, &hr)) {
            if (!pl) return E_POINTER;
            *pl = static_cast<long>(items.size());
        }
        return Call("results", 9, hr, std::to_string(items.size()).c_str());
    }

private:
    void* Find(REFIID riid) {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_Results))
            return static_cast<IKelResults*>(this);
        return nullptr;
    }
};

// An image over a page; as a run's result also the processed image and what was found on it.
class Image final : public IKelEngineImage, public IKelResultImage, public Object<Image> {
public:
    // The image has two interface bases, and IKelEngineImage is the one that stands for its
    // identity. The placeholders that follow override those of both bases, as both are direct
    // bases of this class.
    STANDIN_UNKNOWN(IKelEngineImage)
    STANDIN_ALL_RESERVED
    explicit Image(const char* pszName) : m_pszName(pszName) {}
    ~Image() override {
        // Frees only the page made here. The attached page remains the property of whoever
        // attached it.
        if (m_dwMade && TheToolkit().Ready()) TheToolkit().pfnPageFree(m_dwMade);
    }

    // These three are public because Process::Run copies or sets them on the result it makes. Page
    // number 0 means that none is attached.
    std::uint32_t dwPage = 0;
    std::uint8_t ucXor = 0;
    bool bCode = false;

    HRESULT STDMETHODCALLTYPE AttachPage(long lPage) override {
        HRESULT hr = S_OK;
        // Only the number is stored, and the page is read later in MakeModule. It must therefore
        // still exist when the module record is asked for, also for a result made from this image.
        if (!Failing(m_pszName, 7, &hr)) dwPage = static_cast<std::uint32_t>(lPage);
        return Call(m_pszName, 7, hr, std::to_string(lPage).c_str());
    }
    HRESULT STDMETHODCALLTYPE GetModuleRecord(DriverChainEntry* pRecord) override {
        HRESULT hr = S_OK;
        // The object's name tells the two uses apart: an image a client creates journals as
        // "image", one from a run as "result", so failures can be set for each alone.
        if (!Failing(m_pszName, 14, &hr)) hr = MakeModule(pRecord);
        return Call(m_pszName, 14, hr, "");
    }
    HRESULT STDMETHODCALLTYPE GetResults(IKelResults** pp) override {
        HRESULT hr = S_OK;
        if (!Failing(m_pszName, 15, &hr)) {
            if (!pp) return E_POINTER;
            auto* pResults = new Results;
            // A result without a code component still gives a valid, empty list. The new object's
            // first reference passes to the caller.
            if (bCode) pResults->items = ParseResults();
            *pp = pResults;
        }
        return Call(m_pszName, 15, hr, bCode ? "codes" : "");
    }

private:
    void* Find(REFIID riid) {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_Image))
            return static_cast<IKelEngineImage*>(this);
        if (IsEqualIID(riid, IID_ResultImage)) return static_cast<IKelResultImage*>(this);
        return nullptr;
    }
    // The processed page, made once: the input's tags and its bytes XOR the key; each call opens and starts
    // a source module on it.
    HRESULT MakeModule(DriverChainEntry* pRecord) {
        const Toolkit& t = TheToolkit();
        if (!pRecord) return E_POINTER;
        *pRecord = DriverChainEntry{};
        // The record has been cleared by now, so on this failure the caller sees an empty one and
        // no leftover pointers.
        if (!t.Ready() || dwPage == 0) return E_UNEXPECTED;
        if (!m_dwMade) {
            std::uint32_t dwMade = 0;
            if (t.pfnPageNew(&dwMade) != 0 || dwMade == 0) return E_OUTOFMEMORY;
            // Stored before the page is filled, so from here on the destructor is responsible for
            // freeing it.
            m_dwMade = dwMade;
            std::uint32_t dwTag = 0;
            std::int32_t lValue = 0;
            // Walks the tags by index until the page store answers something other than 0, which
            // marks the end of the list.
            for (std::int32_t i = 0; t.pfnTagAt(dwPage, i, &dwTag, &lValue) == 0; ++i)
                t.pfnPageSet(m_dwMade, dwTag, lValue);
            // A call without a buffer asks for the size, and the second call fetches the bytes. An
            // image without bytes still gets its tags and is ended below.
            const std::int32_t cb = t.pfnBytes(dwPage, nullptr, 0);
            if (cb > 0) {
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(cb));
                t.pfnBytes(dwPage, bytes.data(), cb);
                // With 3 entries in the process the key is 3 and a byte 0x0F becomes 0x0C. An
                // image made directly by a client has the key 0 and passes its bytes unchanged.
                for (std::uint8_t& b : bytes)
                    b ^= ucXor;
                t.pfnAppend(m_dwMade, bytes.data(), cb);
            }
            // Ends the page after the tags and bytes are in and before the module below is started
            // on it.
            t.pfnPageEnd(m_dwMade);
        }
        // Runs on every call, also when the page was made earlier, because each caller's record
        // needs a source module of its own on the shared page.
        if (t.pfnOpen(0, "FROMKELM", pRecord, 0) != 0) return E_FAIL;
        if (t.pfnStart(pRecord, 0, m_dwMade) != 0) return E_FAIL;
        return S_OK;
    }

    const char* m_pszName;
    std::uint32_t m_dwMade = 0;
};

// A component as a process keeps it: an object, or a text entry that came with a configuration text.
struct Entry {
    ComponentBase* pComponent = nullptr; // owned reference through its IUnknown
    std::string text;
};

// Declared ahead because Process::ReadBack needs it, while its definition needs the class table,
// which in turn names Process.
ComponentBase* NewComponent(const std::string& name);

class Process final : public IKelEngineProcess, public Object<Process> {
public:
    STANDIN_UNKNOWN(IKelEngineProcess)
    STANDIN_ALL_RESERVED
    ~Process() override { Clear(); }

    HRESULT STDMETHODCALLTYPE GetComponentCount(long* pl) override {
        HRESULT hr = S_OK;
        if (!Failing("process", 10, &hr)) {
            if (!pl) return E_POINTER;
            *pl = static_cast<long>(m_Entries.size());
        }
        return Call("process", 10, hr, std::to_string(m_Entries.size()).c_str());
    }
    HRESULT STDMETHODCALLTYPE InsertComponent(IUnknown* pComponent, long lPosition) override {
        // Null, a foreign object, or one of this library's objects that is no component is not in
        // the registry and gives a null pBase, which becomes E_INVALIDARG.
        ComponentBase* pBase = Known(pComponent);
        // Positions are 1-based and one past the end is allowed: with 2 entries 1 inserts at the
        // front, 3 appends, and 0 and 4 are refused.
        HRESULT hr = !pBase                                                                 ? E_INVALIDARG
                     : lPosition < 1 || lPosition > static_cast<long>(m_Entries.size()) + 1 ? E_INVALIDARG
                                                                                            : S_OK;
        const std::string args = std::string(pBase ? pBase->Name() : "?") + ", " + std::to_string(lPosition);
        if (!Failing("process", 11, &hr) && SUCCEEDED(hr)) {
            // The process takes its own reference, released in Clear, so the client may release
            // the component straight after inserting it. The same component may be inserted twice
            // and then holds two references.
            pBase->Unknown()->AddRef();
            m_Entries.insert(m_Entries.begin() + (lPosition - 1), Entry{pBase, {}});
        }
        return Call("process", 11, hr, args.c_str());
    }
    HRESULT STDMETHODCALLTYPE GetConfigurationText(BSTR* pb) override {
        // The text is made before the failure lookup, since the journal line shows it for a failed
        // call as well.
        const std::string text = Text();
        HRESULT hr = S_OK;
        if (!Failing("process", 16, &hr)) {
            if (!pb) return E_POINTER;
            *pb = NewBstr(text);
        }
        return Call("process", 16, hr, text.c_str());
    }
    HRESULT STDMETHODCALLTYPE Configure(BSTR b) override {
        const std::string text = NarrowBstr(b);
        HRESULT hr = S_OK;
        // Replaces all entries and adds nothing to the old ones. On a configured failure the
        // process keeps what it had.
        if (!Failing("process", 17, &hr)) ReadBack(text);
        return Call("process", 17, hr, text.c_str());
    }
    HRESULT STDMETHODCALLTYPE Run(IKelEngineImage* pImage, IKelResultImage** pp) override {
        HRESULT hr = pImage && pp ? S_OK : E_POINTER;
        if (!Failing("process", 18, &hr) && SUCCEEDED(hr)) {
            auto* pResult = new Image("result");
            // The cast is unchecked, so pImage has to be an Image of this library. Only the page
            // number is taken over; the result holds no reference to the input image.
            pResult->dwPage = static_cast<Image*>(pImage)->dwPage;
            // The key is the entry count modulo 256. Text entries count too, so a process with one
            // text entry and one component gives 2.
            pResult->ucXor = static_cast<std::uint8_t>(m_Entries.size());
            // One code component is enough. A text entry has no component and never sets the flag,
            // whatever its text says.
            for (const Entry& e : m_Entries)
                pResult->bCode = pResult->bCode || (e.pComponent && e.pComponent->IsCode());
            *pp = pResult;
        }
        return Call("process", 18, hr, std::to_string(m_Entries.size()).c_str());
    }

private:
    void* Find(REFIID riid) {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_Process))
            return static_cast<IKelEngineProcess*>(this);
        return nullptr;
    }
    static ComponentBase* Known(IUnknown* p);
    void Clear() {
        // Gives back the one reference each object entry holds; text entries hold none.
        for (Entry& e : m_Entries)
            if (e.pComponent) e.pComponent->Unknown()->Release();
        m_Entries.clear();
    }
    // One line per entry: "<component> <position>=<value> ..." or "text <text>".
    std::string Text() const {
        std::string text;
        for (const Entry& e : m_Entries) {
            if (!text.empty()) text += '\n';
            if (!e.pComponent) {
                text += "text " + e.text;
                continue;
            }
            text += e.pComponent->Name();
            // Settings follow in the order of the calls, for example "barcode2 20=3 31=1". A value
            // is written as it is, with its spaces, which ReadBack joins again.
            for (const Setting& s : e.pComponent->Settings())
                text += " " + std::to_string(s.uPosition) + "=" + s.value;
        }
        return text;
    }
    // A listing as Text writes it comes back entry by entry; any other text is one text entry.
    void ReadBack(const std::string& text) {
        // The new list is built completely before the old one is touched. An empty text never
        // enters the loop and leaves the process without entries.
        std::vector<Entry> entries;
        bool bListing = true;
        for (std::size_t at = 0; bListing && at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.rfind("text ", 0) == 0) {
                // Five is the length of "text " with its space; the rest of the line is kept word
                // for word.
                entries.push_back(Entry{nullptr, line.substr(5)});
                continue;
            }
            const std::size_t space = line.find(' ');
            // Without a space the position is npos, substr takes the whole line as the name, and
            // the settings loop below does not run. That is the form of a component with no
            // settings.
            ComponentBase* pComponent = NewComponent(line.substr(0, space));
            if (!pComponent) {
                bListing = false;
                break;
            }
            std::vector<Setting> settings;
            // p stands on the space ahead of a token, and q on the next one or at npos, which ends
            // the loop.
            for (std::size_t p = space; p != std::string::npos && p < line.size();) {
                const std::size_t q = line.find(' ', p + 1);
                const std::string token =
                    line.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
                const std::size_t eq = token.find('=');
                char* pszEnd = nullptr;
                const unsigned long u = std::strtoul(token.c_str(), &pszEnd, 10);
                // A token is a setting only if the number ends exactly at the '='. In "patchcode
                // 10=Patch2 Patch3" the first token gives position 10 with "Patch2"; "Patch3" has
                // no '=' and is joined on, which restores "Patch2 Patch3".
                if (eq != std::string::npos && pszEnd == token.c_str() + eq && eq > 0)
                    settings.push_back({static_cast<unsigned>(u), token.substr(eq + 1)});
                else if (!settings.empty())
                    settings.back().value += " " + token;
                p = q;
            }
            pComponent->Restore(std::move(settings));
            // NewComponent's creation reference moves into the entry, so no AddRef is needed here.
            entries.push_back(Entry{pComponent, {}});
        }
        if (!bListing) {
            // One unknown component name turns the whole text into a single text entry. The
            // components already built for earlier lines are released first, as nothing else holds
            // them.
            for (Entry& e : entries)
                if (e.pComponent) e.pComponent->Unknown()->Release();
            entries.assign(1, Entry{nullptr, text});
        }
        // The old references must go before the move, which would overwrite the pointers without
        // releasing them.
        Clear();
        m_Entries = std::move(entries);
    }

    std::vector<Entry> m_Entries;
};

// ---- The classes ----

struct ClassRow {
    // The rows point to the CLSID constants, and a Factory keeps a reference to its row, so the
    // table has to live as long as the library.
    const CLSID* pClsid;
    const char* pszName; // the journal's and the failure switch's name
    IUnknown* (*pfnMake)();
};

// The object is returned with its creation reference, which the caller has to release or keep.
template <class T> IUnknown* MakeOne() { return (new T)->Identity(); }
template <class T> IUnknown* MakeNamed(const char* pszName) { return (new T(pszName))->Identity(); }

// For components the row name must equal the name the object reports: a process writes the latter
// into its text, and NewComponent looks for it in this column. Lambdas supply the name where the
// constructor takes one, as pfnMake has no argument. A new row is at once creatable and included
// in registration.
const ClassRow kClasses[] = {
    {&CLSID_Process, "process", &MakeOne<Process>},
    {&CLSID_Image, "image", [] { return MakeNamed<Image>("image"); }},
    {&CLSID_Deskew, "deskew", &MakeOne<Deskew>},
    {&CLSID_BlackBorder, "border", &MakeOne<BlackBorder>},
    {&CLSID_BarcodeV1, "barcode1", &MakeOne<BarcodeV1>},
    {&CLSID_BarcodeV2, "barcode2", &MakeOne<BarcodeV2>},
    {&CLSID_Patchcode, "patchcode", &MakeOne<Patchcode>},
    {&CLSID_BorderRemoval, "borderremoval",
     [] { return MakeNamed<Plain<IKelBorderRemoval>>("borderremoval"); }},
    {&CLSID_HalftoneRemoval, "halftone", [] { return MakeNamed<Plain<IKelHalftoneRemoval>>("halftone"); }},
    {&CLSID_HoleRemoval, "hole", [] { return MakeNamed<Plain<IKelHoleRemoval>>("hole"); }},
    {&CLSID_Skeleton, "skeleton", [] { return MakeNamed<Plain<IKelSkeleton>>("skeleton"); }},
    {&CLSID_Dilation, "dilation", [] { return MakeNamed<Directions<IKelDilation>>("dilation"); }},
    {&CLSID_Erosion, "erosion", [] { return MakeNamed<Directions<IKelErosion>>("erosion"); }},
    {&CLSID_Smoothing, "smoothing", &MakeOne<Smoothing>},
    {&CLSID_NoiseRemoval, "noise", &MakeOne<NoiseRemoval>},
    {&CLSID_LineRemoval, "line", &MakeOne<LineRemoval>},
};

// Takes the identity pointer, not just any interface pointer. The result has no reference added
// and is valid only while someone holds the object.
ComponentBase* ComponentOf(IUnknown* pIdentity) {
    std::lock_guard guard(Registry().lock);
    const auto it = Registry().live.find(pIdentity);
    return it == Registry().live.end() ? nullptr : it->second;
}

ComponentBase* Process::Known(IUnknown* p) {
    if (!p) return nullptr;
    IUnknown* pIdentity = nullptr;
    // COM requires a query for IUnknown to give the same pointer from every interface of an
    // object. A patch-code component handed over as IKelPatchcodeDefaults is thus found under the
    // key it registered with.
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)))) return nullptr;
    ComponentBase* pBase = ComponentOf(pIdentity);
    // The reference from the query can go at once, because the caller of InsertComponent still
    // holds its own.
    pIdentity->Release();
    return pBase;
}

ComponentBase* NewComponent(const std::string& name) {
    for (const ClassRow& row : kClasses) {
        // Processes and images are not components and cannot stand in a process's text, so their
        // names count as unknown.
        if (name != row.pszName || row.pClsid == &CLSID_Process || row.pClsid == &CLSID_Image) continue;
        // Bypasses the Factory, so rebuilding from text writes no creation to the journal and
        // meets no creation failure. The creation reference belongs to the caller.
        return ComponentOf(row.pfnMake());
    }
    return nullptr;
}

class Factory final : public IClassFactory {
public:
    explicit Factory(const ClassRow& row) : m_Row(row) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory) ? this : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_lRefs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG l = InterlockedDecrement(&m_lRefs);
        if (l == 0) delete this;
        return static_cast<ULONG>(l);
    }
    // Creation is the object's position 0.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // None of the classes can be aggregated. Position 0 serves for creation, as the recorded
        // methods of the objects have higher numbers.
        HRESULT hr = pOuter ? CLASS_E_NOAGGREGATION : S_OK;
        if (!Failing(m_Row.pszName, 0, &hr) && SUCCEEDED(hr)) {
            IUnknown* p = m_Row.pfnMake();
            hr = p->QueryInterface(riid, ppv);
            // Drops the creation reference. After a successful query the caller's reference keeps
            // the object alive; after a failed one this call deletes it.
            p->Release();
        }
        journal::Write(m_Row.pszName, "op", 0, hr, "");
        return hr;
    }
    // Needs no lock count, as DllCanUnloadNow never allows the library to be unloaded.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    const ClassRow& m_Row;
    LONG m_lRefs = 1;
};

std::wstring ClsidText(const CLSID& clsid) {
    // The text form with braces is 38 characters and a terminator, so 64 is enough.
    wchar_t sz[64];
    StringFromGUID2(clsid, sz, 64);
    return sz;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        // Beside and DllRegisterServer need this handle to find the library's own path. The
        // sibling libraries are not loaded here but on first use, since LoadLibrary must not be
        // called from DllMain.
        g_hSelf = hInstance;
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}

HRESULT __stdcall DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassRow& row : kClasses) {
        if (!IsEqualCLSID(rclsid, *row.pClsid)) continue;
        auto* pFactory = new (std::nothrow) Factory(row);
        if (!pFactory) return E_OUTOFMEMORY;
        const HRESULT hr = pFactory->QueryInterface(riid, ppv);
        // The query added the caller's reference, so this one drops the creation reference; if the
        // query failed, the factory is deleted.
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The engine objects alive (components, processes, images, results), for tests that count releases.
LONG __stdcall IpengineLiveObjects() { return InterlockedCompareExchange(&g_lObjects, 0, 0); }

// Kept loaded: an object's page store binding lives for the process.
HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }

// Every class under HKLM\Software\Classes\CLSID, in this process's registry view, as an in-process server
// of either threading model.
HRESULT __stdcall DllRegisterServer() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(g_hSelf, szPath, MAX_PATH);
    // A truncated path is refused, as it would register a file that does not exist.
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    // Stops at the first failure and leaves the rows written before it in place. Writing under
    // HKEY_LOCAL_MACHINE normally needs administrator rights.
    for (const ClassRow& row : kClasses) {
        const std::wstring key = L"Software\\Classes\\CLSID\\" + ClsidText(*row.pClsid) + L"\\InprocServer32";
        HKEY hKey = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey,
                            nullptr) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        const wchar_t szModel[] = L"Both";
        // A REG_SZ size is in bytes and includes the terminator: n does not count it, hence the n
        // + 1, while sizeof szModel already does.
        const bool bOk =
            RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(szPath),
                           (n + 1) * sizeof(wchar_t)) == ERROR_SUCCESS &&
            RegSetValueExW(hKey, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(szModel),
                           sizeof szModel) == ERROR_SUCCESS;
        RegCloseKey(hKey);
        if (!bOk) return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT __stdcall DllUnregisterServer() {
    for (const ClassRow& row : kClasses) {
        const std::wstring key = L"Software\\Classes\\CLSID\\" + ClsidText(*row.pClsid);
        // Removes the class key with its InprocServer32 subkey. The result is not looked at, so a
        // class that was never registered does not make the call fail.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    return S_OK;
}
}
