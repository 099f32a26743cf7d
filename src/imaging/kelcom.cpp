/*
 * Converts text between the ANSI code page and COM strings, reads text or an interface out of a
 * VARIANT, and creates COM objects by class. Failures come back as an empty or false result and
 * not as a KelComError, so callers have to test what they get.
 */
#include "imaging/kelcom.h"

#include <ole2.h>

#include <vector>

KelBstr::KelBstr(const char* pszText) {
    if (!pszText) return;
    const int cch = MultiByteToWideChar(CP_ACP, 0, pszText, -1, nullptr, 0);
    if (cch <= 0) return;
    std::vector<wchar_t> wide(static_cast<std::size_t>(cch));
    if (MultiByteToWideChar(CP_ACP, 0, pszText, -1, wide.data(), cch) <= 0) return;
    m_b = SysAllocString(wide.data());
}

bool KelBstr::Narrow(std::string& out) const {
    out.clear();
    if (!m_b) return false;
    // The length leaves out the terminator, so out gets just the text's bytes. Zero returns early
    // because WideCharToMultiByte fails on a zero length.
    const int cchWide = static_cast<int>(SysStringLen(m_b));
    if (cchWide == 0) return true;
    const int cb = WideCharToMultiByte(CP_ACP, 0, m_b, cchWide, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) return false;
    out.resize(static_cast<std::size_t>(cb));
    return WideCharToMultiByte(CP_ACP, 0, m_b, cchWide, out.data(), cb, nullptr, nullptr) == cb;
}

bool KelVariant::ToText(KelBstr& out) const {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&m_v), 0, VT_BSTR))) return false;
    // The converted text now belongs to out.
    *out.Put() = text.bstrVal;
    return true;
}

KelComPtr<IUnknown> KelVariant::ToUnknown() const {
    IUnknown* p = nullptr;
    if (m_v.vt == VT_UNKNOWN)
        p = m_v.punkVal;
    else if (m_v.vt == VT_DISPATCH)
        p = m_v.pdispVal;
    // The variant keeps its own reference and KelComPtr takes one over, so a second is needed.
    if (p) p->AddRef();
    return KelComPtr<IUnknown>(p);
}

KelComPtr<IUnknown> KelComCreateUnknown(const CLSID& clsid) {
    KelComPtr<IUnknown> unknown;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(unknown.Put()))))
        return {};
    if (FAILED(OleRun(unknown.Get()))) return {};
    return unknown;
}
