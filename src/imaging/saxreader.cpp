/*
 * Parses XML from a file or from memory with the COM SAX reader and passes its wide-character
 * callbacks on to handlers as UTF-8 text. A content handler hands itself to its SAXParserC, which
 * creates the reader on first use, aims two bridge objects at the content and error handlers and
 * starts the parse. During that call the reader calls the bridges, which convert names and values
 * into shared buffers, forward them and turn the handler's answer into an HRESULT. The bridges
 * hold plain pointers to the handlers, so these must outlive the parse.
 */
#include "imaging/saxreader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sdkprint.h"

namespace {

// Keeps only the low bits of an address, to match the %x fields of the log line; it is not fit for
// turning back into a pointer.
unsigned AddressBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// The UTF-8 form of cch wide characters (-1: up to the terminator).
std::string Utf8Of(const wchar_t* pwch, int cch) {
    // A length of 0 is answered here because WideCharToMultiByte treats it as an error.
    if (!pwch || cch == 0) return {};
    const int cb = WideCharToMultiByte(CP_UTF8, 0, pwch, cch, nullptr, 0, nullptr, nullptr);
    if (cb <= 0) return {};
    std::string out(static_cast<std::size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, pwch, cch, out.data(), cb, nullptr, nullptr);
    // With length -1 the converted size includes the terminator: "ab" gives 3 bytes, and the last
    // is dropped so that size() is 2.
    if (cch < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// Into a handler's buffer, cut on a whole character where it does not fit.
void CopyCut(const wchar_t* pwch, int cch, char (&buffer)[SAX_TEXT_BUFFER]) {
    const std::string text = Utf8Of(pwch, cch);
    // One byte is kept for the terminator. If the limit were 7 and a two-byte character lay at
    // bytes 6 and 7, text[7] would be a continuation byte, n would step back to 6, and text[6], a
    // lead byte, would end the loop with six bytes kept.
    std::size_t n = std::min<std::size_t>(text.size(), SAX_TEXT_BUFFER - 1);
    // A continuation byte just past the cut means the cut splits a character: drop its first bytes too.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Null stays null, so a missing text can be told from an empty one. Unlike CopyCut, this keeps the
// whole text.
std::unique_ptr<char[]> OwnedUtf8(const wchar_t* pwch) {
    if (!pwch) return nullptr;
    const std::string text = Utf8Of(pwch, -1);
    auto p = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Callers pass the pointer already cast to its interface, so the address stored through the void
// pointer is that of the right base. No AddRef is made here; the parser owns these objects through
// unique_ptr and decides how long they live.
template <class Self> HRESULT AnswerSelf(Self* pSelf, REFIID riid, const IID& own, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
        *ppv = pSelf;
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

} // namespace

// ---- Error handlers

std::int32_t SAXErrorHandlerC::Error(ISAXLocator*, const wchar_t*, HRESULT) { return 0; }
// The error bridge returns this 0 to the reader as its HRESULT, where it means S_OK.
std::int32_t SAXErrorHandlerC::FatalError(ISAXLocator*, const wchar_t*, HRESULT) { return 0; }
std::int32_t SAXErrorHandlerC::Warning(ISAXLocator*, const wchar_t*, HRESULT) { return 0; }

std::int32_t SAXContentErrorHandlerC::Error(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                            HRESULT hrCode) {
    StoreError(pLocator, pszMessage, hrCode);
    return 0;
}
std::int32_t SAXContentErrorHandlerC::FatalError(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                                 HRESULT hrCode) {
    StoreError(pLocator, pszMessage, hrCode);
    return 0;
}
std::int32_t SAXContentErrorHandlerC::Warning(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                              HRESULT hrCode) {
    StoreError(pLocator, pszMessage, hrCode);
    return 0;
}

// Errors, fatal errors and warnings share one set of fields, so the last report wins. Without a
// locator only the code is stored.
void SAXContentErrorHandlerC::StoreError(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) {
    m_hrCode = hrCode;
    if (!pLocator) return;
    int iLine = 0;
    int iColumn = 0;
    const wchar_t* pszPublic = nullptr;
    const wchar_t* pszSystem = nullptr;
    // A query that fails counts as line or column 0, or as no identifier, and the rest is still
    // stored.
    if (FAILED(pLocator->getLineNumber(&iLine))) iLine = 0;
    if (FAILED(pLocator->getColumnNumber(&iColumn))) iColumn = 0;
    if (FAILED(pLocator->getPublicId(&pszPublic))) pszPublic = nullptr;
    if (FAILED(pLocator->getSystemId(&pszSystem))) pszSystem = nullptr;
    m_lLine = iLine;
    m_lColumn = iColumn;
    // The texts are copied because the reader's pointers are not this object's to keep after the
    // callback.
    m_pszMessage = OwnedUtf8(pszMessage);
    m_pszPublicId = OwnedUtf8(pszPublic);
    m_pszSystemId = OwnedUtf8(pszSystem);
}

// ---- COM objects handed to the reader

HRESULT WINAPI SAXContentHandlerImplC::QueryInterface(REFIID riid, void** ppv) {
    return AnswerSelf(static_cast<ISAXContentHandler*>(this), riid, sax::IID_ISAXContentHandler, ppv);
}
HRESULT WINAPI SAXErrorHandlerImplC::QueryInterface(REFIID riid, void** ppv) {
    return AnswerSelf(static_cast<ISAXErrorHandler*>(this), riid, sax::IID_ISAXErrorHandler, ppv);
}
HRESULT WINAPI SAXDTDHandlerImplC::QueryInterface(REFIID riid, void** ppv) {
    return AnswerSelf(static_cast<ISAXDTDHandler*>(this), riid, sax::IID_ISAXDTDHandler, ppv);
}

// Returns the former target so that a caller can put it back. Neither pointer is owned here.
SAXContentHandlerC* SAXContentHandlerBaseC::SetTarget(SAXContentHandlerC* pTarget) {
    SAXContentHandlerC* pOld = m_pTarget;
    m_pTarget = pTarget;
    return pOld;
}

// Any answer other than SAX_CONTINUE becomes E_FAIL, a failure code, which ends the parse. Without
// a target the document is simply read through.
HRESULT WINAPI SAXContentHandlerBaseC::startDocument() {
    if (!m_pTarget) return S_OK;
    return m_pTarget->StartDocument() == SAX_CONTINUE ? S_OK : E_FAIL;
}

HRESULT WINAPI SAXContentHandlerBaseC::endDocument() {
    if (m_pTarget) m_pTarget->EndDocument();
    return S_OK;
}

HRESULT WINAPI SAXContentHandlerBaseC::startElement(const wchar_t*, int, const wchar_t* pwchLocalName,
                                                    int cchLocalName, const wchar_t*, int,
                                                    ISAXAttributes* pAttributes) {
    if (!m_pTarget) {
        m_lInElement = 1;
        return S_OK;
    }
    // The same buffer later takes each attribute name, so the element name is valid for the
    // handler only during StartElement; a handler that needs it longer has to copy it.
    CopyCut(pwchLocalName, cchLocalName, m_szName);
    std::int32_t lLast = m_pTarget->StartElement(m_szName);
    int iCount = 0;
    // An answer of 0 from StartElement skips the attributes altogether.
    if (lLast != 0 && pAttributes && SUCCEEDED(pAttributes->getLength(&iCount))) {
        for (int i = 0; i < iCount; ++i) {
            const wchar_t* pwchName = nullptr;
            int cchName = 0;
            if (FAILED(pAttributes->getLocalName(i, &pwchName, &cchName)) || !pwchName || cchName == 0)
                continue;
            const wchar_t* pwchValue = nullptr;
            int cchValue = 0;
            // An attribute whose value cannot be read is still reported, with an empty value; one
            // without a readable name is skipped.
            if (FAILED(pAttributes->getValue(i, &pwchValue, &cchValue))) {
                pwchValue = nullptr;
                cchValue = 0;
            }
            CopyCut(pwchName, cchName, m_szName);
            CopyCut(pwchValue, cchValue, m_szValue);
            lLast = m_pTarget->Attribute(m_szName, m_szValue);
        }
    }
    // The last call made decides: with attributes that is the final Attribute call, without them
    // StartElement. A 0 clears the flag, and characters() then drops the text that follows.
    // S_FALSE is a success code, not a failure.
    m_lInElement = lLast != 0 ? 1 : 0;
    return lLast != 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI SAXContentHandlerBaseC::endElement(const wchar_t*, int, const wchar_t* pwchLocalName,
                                                  int cchLocalName, const wchar_t*, int) {
    // The flag does not come back for the parent element: in <a>x<b>y</b>z</a> the handler gets x
    // and y, but not z.
    m_lInElement = 0;
    if (!m_pTarget) return S_OK;
    CopyCut(pwchLocalName, cchLocalName, m_szName);
    return m_pTarget->EndElement(m_szName) != 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI SAXContentHandlerBaseC::characters(const wchar_t* pwchChars, int cchChars) {
    // Text counts only between an accepted start tag and the next end tag.
    if (!m_pTarget || m_lInElement != 1 || !pwchChars) return S_OK;
    int iFirst = 0;
    while (iFirst < cchChars && IsBlank(pwchChars[iFirst]))
        ++iFirst;
    // Leading blanks are dropped and trailing ones kept, so a line break, two spaces and "ab "
    // arrive as "ab ". Text of blanks alone causes no call.
    if (iFirst >= cchChars) return S_OK;
    // Text is not cut to the fixed buffer as names and values are. The string is local, so the
    // handler has to copy what it keeps, and SAX allows one run of text to arrive in several
    // calls.
    const std::string text = Utf8Of(pwchChars + iFirst, cchChars - iFirst);
    m_pTarget->Characters(text.c_str());
    return S_OK;
}

SAXErrorHandlerC* SAXErrorHandlerBaseC::SetTarget(SAXErrorHandlerC* pTarget) {
    SAXErrorHandlerC* pOld = m_pTarget;
    m_pTarget = pTarget;
    return pOld;
}

// As in the other two methods, a missing target answers S_OK, so it raises no objection of its
// own.
HRESULT WINAPI SAXErrorHandlerBaseC::error(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) {
    return m_pTarget ? m_pTarget->Error(pLocator, pszMessage, hrCode) : S_OK;
}
HRESULT WINAPI SAXErrorHandlerBaseC::fatalError(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                                HRESULT hrCode) {
    return m_pTarget ? m_pTarget->FatalError(pLocator, pszMessage, hrCode) : S_OK;
}
HRESULT WINAPI SAXErrorHandlerBaseC::ignorableWarning(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                                      HRESULT hrCode) {
    return m_pTarget ? m_pTarget->Warning(pLocator, pszMessage, hrCode) : S_OK;
}

// ---- SAXParserC

SAXParserC::~SAXParserC() {
    // Nothing of COM may outlive the apartment this parser opened: the reader first, then the handlers.
    m_Reader.Reset();
    m_pContentBridge.reset();
    m_pDtdHandler.reset();
    m_pErrorBridge.reset();
    // COM requires this on the thread that made the matching CoInitializeEx call, so a parser that
    // opened an apartment must be destroyed on the thread that used it.
    if (m_lComInitialised) CoUninitialize();
}

// Later parses return at once with the reader and bridges already in place. The first creation is
// tried as the thread stands, then once more after COM has been initialised here.
HRESULT SAXParserC::CreateReader() {
    if (m_Reader) return S_OK;
    HRESULT hr = CoCreateInstance(sax::CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, sax::IID_ISAXXMLReader,
                                  reinterpret_cast<void**>(m_Reader.Put()));
    // If COM is already initialised in another mode, CoInitializeEx fails, the flag stays 0 and no
    // CoUninitialize follows. S_FALSE counts as success and also needs its matching
    // CoUninitialize.
    if (FAILED(hr)) {
        // A thread without COM: the parser opens an apartment of its own and closes it when it goes.
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) m_lComInitialised = 1;
        hr = CoCreateInstance(sax::CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, sax::IID_ISAXXMLReader,
                              reinterpret_cast<void**>(m_Reader.Put()));
        if (FAILED(hr)) {
            m_Reader.Reset();
            return hr;
        }
    }
    // With both features off, the reader does not pull external entities into the document. A
    // refusal is logged and does not stop the setup.
    for (const wchar_t* pszFeature : {sax::kExternalGeneralEntities, sax::kExternalParameterEntities})
        if (const HRESULT hrFeature = m_Reader.Get()->putFeature(pszFeature, VARIANT_FALSE);
            FAILED(hrFeature))
            LogPrintf(LOG_XML_STRM, "SAXParserC could not switch off %ls (0x%08lx)", pszFeature,
                      static_cast<unsigned long>(hrFeature));
    // The bridges are made once and stay registered with the reader; between parses only their
    // targets change, through Aim.
    m_pContentBridge = std::make_unique<SAXContentHandlerBaseC>();
    m_pErrorBridge = std::make_unique<SAXErrorHandlerBaseC>();
    m_pDtdHandler = std::make_unique<SAXDTDHandlerImplC>();
    m_Reader.Get()->putContentHandler(m_pContentBridge.get());
    m_Reader.Get()->putErrorHandler(m_pErrorBridge.get());
    return m_Reader.Get()->putDTDHandler(m_pDtdHandler.get());
}

// The content target is replaced on each parse. A null pErrors leaves the previous error target in
// place, so that handler must stay alive for later parses too.
void SAXParserC::Aim(SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors) {
    m_pContentBridge->SetTarget(pContent);
    if (pErrors) m_pErrorBridge->SetTarget(pErrors);
}

HRESULT SAXParserC::ParseFile(const char* pszPath, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors) {
    if (FAILED(CreateReader()) || !m_pContentBridge) return E_FAIL;
    if (!pszPath) return E_INVALIDARG;
    Aim(pContent, pErrors);
    // A path cut to the buffer would name another file: one that does not fit is refused.
    const std::size_t cchWide = std::mbstowcs(nullptr, pszPath, 0);
    // The count excludes the terminator, hence >=: with a buffer of 100, 99 characters fit and 100
    // are refused. A result of -1 means that the bytes are not valid in the current C locale.
    if (cchWide == static_cast<std::size_t>(-1) || cchWide >= SAX_PATH_BUFFER) {
        LogPrintf(LOG_XML_STRM, "SAXParserC::ParseFile refuses a path it cannot convert whole");
        return E_INVALIDARG;
    }
    wchar_t szPath[SAX_PATH_BUFFER] = {};
    std::mbstowcs(szPath, pszPath, SAX_PATH_BUFFER - 1);
    return m_Reader.Get()->parseURL(szPath);
}

// Reads the bytes in the system's ANSI code page, unlike the overload without a length, which
// takes UTF-8. The text needs no terminator.
HRESULT SAXParserC::Parse(const char* pszText, int cch, SAXContentHandlerC* pContent,
                          SAXErrorHandlerC* pErrors) {
    LogPrintf(LOG_XML_STRM, "<!-- SAXParserC::Parse(0x%x, %d, 0x%x, 0x%x) -->", AddressBits(pszText), cch,
              AddressBits(pContent), AddressBits(pErrors));
    if (!pszText || cch < 0) return E_INVALIDARG;
    // Widened from the caller's bytes as they are; a terminator is the wide buffer's own.
    std::vector<OLECHAR> wide(static_cast<std::size_t>(cch) + 4, 0);
    // MultiByteToWideChar rejects a length of 0, so an empty text skips it and goes on as an empty
    // wide string. The zero-filled extra elements end the text.
    if (cch > 0 && MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, pszText, cch, wide.data(), cch) <= 0)
        return E_FAIL;
    // From here on the text runs to its first zero, so a zero byte within cch ends the document
    // there.
    return Parse(wide.data(), pContent, pErrors);
}

HRESULT SAXParserC::Parse(const OLECHAR* pszText, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors) {
    LogPrintf(LOG_XML_STRM, "<!-- SAXParserC::Parse(OLECHAR*, ...) -->");
    return ParseWide(pszText, pContent, pErrors);
}

HRESULT SAXParserC::Parse(const char* pszUtf8, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors) {
    LogPrintf(LOG_XML_STRM, "<!-- SAXParserC::Parse(LPCSTR, ...) -->");
    if (!pszUtf8) return E_INVALIDARG;
    // Length -1 counts the terminator as well: "<a/>" gives 5, and even an empty text gives 1, so
    // 0 can only mean a failure.
    const int cch = MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, nullptr, 0);
    if (cch <= 0) return E_FAIL;
    std::vector<OLECHAR> wide(static_cast<std::size_t>(cch), 0);
    if (MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, wide.data(), cch) <= 0) return E_FAIL;
    return ParseWide(wide.data(), pContent, pErrors);
}

// All the in-memory overloads end here. The reader is created before the text is checked, so a
// null text gives E_INVALIDARG only once a reader exists.
HRESULT SAXParserC::ParseWide(const OLECHAR* pszText, SAXContentHandlerC* pContent,
                              SAXErrorHandlerC* pErrors) {
    if (FAILED(CreateReader()) || !m_pContentBridge) return E_FAIL;
    if (!pszText) return E_INVALIDARG;
    Aim(pContent, pErrors);
    KelVariant input;
    VARIANT* pv = input.Put();
    pv->vt = VT_BSTR;
    // The reader's parse method takes a VARIANT, so the text is copied into a BSTR, again up to
    // its first zero.
    pv->bstrVal = SysAllocString(pszText);
    if (!pv->bstrVal) {
        // Resets the type so that the variant does not claim to hold a string that was never
        // allocated.
        pv->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
    }
    return m_Reader.Get()->parse(input.Get());
}

// ---- SAXContentHandlerC

HRESULT SAXContentHandlerC::ParseFile(const char* pszPath, SAXErrorHandlerC* pErrors) {
    // The handler is its own content target, so its callbacks run on this object before the call
    // returns.
    return m_Parser.ParseFile(pszPath, this, ErrorsOr(pErrors));
}
HRESULT SAXContentHandlerC::Parse(const char* pszText, int cch, SAXErrorHandlerC* pErrors) {
    return m_Parser.Parse(pszText, cch, this, ErrorsOr(pErrors));
}
HRESULT SAXContentHandlerC::Parse(const OLECHAR* pszText, SAXErrorHandlerC* pErrors) {
    return m_Parser.Parse(pszText, this, ErrorsOr(pErrors));
}
// Passing no length selects the overload that decodes UTF-8; Parse with a length would read the
// same bytes in the ANSI code page.
HRESULT SAXContentHandlerC::ParseUtf8(const char* pszUtf8, SAXErrorHandlerC* pErrors) {
    return m_Parser.Parse(pszUtf8, this, ErrorsOr(pErrors));
}
