// COM for the imaging engine: an error type that says which interface refused with which result, one owning
// pointer per reference, owning BSTR and VARIANT, the apartment of a run, and the engine's creation rule.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
#include <unknwn.h>

#include <string>
#include <utility>

// A failing engine call: its HRESULT and the interface it went through.
class KelComError {
public:
    KelComError(HRESULT hr, const IID& iid) : m_hr(hr), m_iid(iid) {}
    HRESULT Code() const { return m_hr; }
    const IID& Interface() const { return m_iid; }

private:
    HRESULT m_hr;
    IID m_iid;
};

// A negative result raises a KelComError naming the interface.
inline void KelComCheck(HRESULT hr, const IID& iid) {
    if (FAILED(hr)) throw KelComError(hr, iid);
}
// The interface identifier of an interface type.
template <class T> const IID& KelIidOf() { return T::Iid(); }
template <> inline const IID& KelIidOf<IUnknown>() { return IID_IUnknown; }
template <class T> void KelComOk(HRESULT hr) { KelComCheck(hr, KelIidOf<T>()); }

// A borrowed interface pointer for a call; an empty one raises E_POINTER.
template <class T> T* KelComNonNull(T* p) {
    if (!p) throw KelComError(E_POINTER, KelIidOf<T>());
    return p;
}

// One reference, released once by its owner. A call through an empty pointer raises E_POINTER.
template <class T> class KelComPtr {
public:
    KelComPtr() = default;
    // Takes over a reference.
    explicit KelComPtr(T* p) : m_p(p) {}
    ~KelComPtr() { Reset(); }
    KelComPtr(KelComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    KelComPtr& operator=(KelComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    KelComPtr(const KelComPtr&) = delete;
    KelComPtr& operator=(const KelComPtr&) = delete;

    T* operator->() const {
        if (!m_p) throw KelComError(E_POINTER, KelIidOf<T>());
        return m_p;
    }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For an operation that hands out a reference: the one held is released first.
    T** Put() {
        Reset();
        return &m_p;
    }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // Another interface of the same object; empty when the object has none.
    template <class U> KelComPtr<U> As() const {
        KelComPtr<U> other;
        if (m_p) m_p->QueryInterface(KelIidOf<U>(), reinterpret_cast<void**>(other.Put()));
        return other;
    }

private:
    T* m_p = nullptr;
};

class KelBstr {
public:
    KelBstr() = default;
    // Widened with the thread's ANSI code page; null stays null.
    explicit KelBstr(const char* pszText);
    ~KelBstr() { Reset(); }
    KelBstr(const KelBstr&) = delete;
    KelBstr& operator=(const KelBstr&) = delete;

    BSTR Get() const { return m_b; }
    BSTR* Put() {
        Reset();
        return &m_b;
    }
    void Reset() {
        if (BSTR b = std::exchange(m_b, nullptr)) SysFreeString(b);
    }
    // Narrowed with the thread's ANSI code page; false for a null text or a failed conversion.
    bool Narrow(std::string& out) const;

private:
    BSTR m_b = nullptr;
};

class KelVariant {
public:
    KelVariant() { VariantInit(&m_v); }
    ~KelVariant() { VariantClear(&m_v); }
    KelVariant(const KelVariant&) = delete;
    KelVariant& operator=(const KelVariant&) = delete;

    VARIANT* Put() {
        VariantClear(&m_v);
        return &m_v;
    }
    const VARIANT& Get() const { return m_v; }
    // The value as text; false when it cannot be converted.
    bool ToText(KelBstr& out) const;
    // The value's interface; empty when it holds none.
    KelComPtr<IUnknown> ToUnknown() const;

private:
    VARIANT m_v;
};

// COM on the calling thread for the life of the object, in an apartment of its own.
class KelComApartment {
public:
    KelComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~KelComApartment() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    KelComApartment(const KelComApartment&) = delete;
    KelComApartment& operator=(const KelComApartment&) = delete;
    bool Ok() const { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

// An engine object by class: any server context, the common interface, its running state, then the wanted
// interface. Empty when any step fails; nothing is reported.
KelComPtr<IUnknown> KelComCreateUnknown(const CLSID& clsid);
template <class T> KelComPtr<T> KelComCreate(const CLSID& clsid) {
    return KelComCreateUnknown(clsid).As<T>();
}
