// An XML file or text read as a stream of notifications to a handler object, in UTF-8, through the
// platform's SAX reader; the position and texts of the last parse error are kept by an error recorder.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <cstdint>
#include <memory>

#include "imaging/kelcom.h"

// What a content handler answers to go on.
inline constexpr std::int32_t SAX_CONTINUE = 3;
// Names and values reach a handler through buffers of this size, terminator included.
inline constexpr int SAX_TEXT_BUFFER = 1024;
// Wide characters of a file path, terminator included.
inline constexpr int SAX_PATH_BUFFER = 1000;

namespace sax {
inline constexpr CLSID CLSID_SAXXMLReader = {
    0x079AA557, 0x4A18, 0x424A, {0x8E, 0xEE, 0xE3, 0x9F, 0x0A, 0x8D, 0x41, 0xB9}};
inline constexpr IID IID_ISAXXMLReader = {
    0xA4F96ED0, 0xF829, 0x476E, {0x81, 0xC0, 0xCD, 0xC7, 0xBD, 0x2A, 0x08, 0x02}};
inline constexpr IID IID_ISAXContentHandler = {
    0x1545CDFA, 0x9E4E, 0x4497, {0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44}};
inline constexpr IID IID_ISAXErrorHandler = {
    0xA60511C4, 0xCCF5, 0x479E, {0x98, 0xA3, 0xDC, 0x8D, 0xC5, 0x45, 0xB7, 0xD0}};
inline constexpr IID IID_ISAXDTDHandler = {
    0xE15C1BAF, 0xAFB3, 0x4D60, {0x8C, 0x36, 0x19, 0xA8, 0xC4, 0x5D, 0xEF, 0xED}};
// Features switched off so that no entity outside the document is ever fetched.
inline constexpr const wchar_t* kExternalGeneralEntities =
    L"http://xml.org/sax/features/external-general-entities";
inline constexpr const wchar_t* kExternalParameterEntities =
    L"http://xml.org/sax/features/external-parameter-entities";
} // namespace sax

class SAXContentHandlerC;

class SAXErrorHandlerC {
public:
    virtual ~SAXErrorHandlerC() = default;
    virtual std::int32_t Error(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode);
    virtual std::int32_t FatalError(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode);
    virtual std::int32_t Warning(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode);
};

// Keeps the last error the reader reported.
class SAXContentErrorHandlerC : public SAXErrorHandlerC {
public:
    std::int32_t Error(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) override;
    std::int32_t FatalError(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) override;
    std::int32_t Warning(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) override;
    // Without a locator only the result code changes.
    virtual void StoreError(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode);
    virtual std::int32_t GetLine() const { return m_lLine; }
    virtual std::int32_t GetColumn() const { return m_lColumn; }
    virtual HRESULT GetResultCode() const { return m_hrCode; }
    // Each null when the reader gave none.
    virtual const char* GetErrorText() const { return m_pszMessage.get(); }
    virtual const char* GetPublicId() const { return m_pszPublicId.get(); }
    virtual const char* GetSystemId() const { return m_pszSystemId.get(); }

private:
    std::int32_t m_lLine = 0;
    std::int32_t m_lColumn = 0;
    HRESULT m_hrCode = S_OK;
    std::unique_ptr<char[]> m_pszMessage;
    std::unique_ptr<char[]> m_pszPublicId;
    std::unique_ptr<char[]> m_pszSystemId;
};

// The COM objects handed to the reader. Their lifetime is the parser's: reference counting does nothing.
class SAXContentHandlerImplC : public ISAXContentHandler {
public:
    virtual ~SAXContentHandlerImplC() = default;
    HRESULT WINAPI QueryInterface(REFIID riid, void** ppv) override;
    ULONG WINAPI AddRef() override { return 0; }
    ULONG WINAPI Release() override { return 0; }
    HRESULT WINAPI putDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT WINAPI startDocument() override { return S_OK; }
    HRESULT WINAPI endDocument() override { return S_OK; }
    HRESULT WINAPI startPrefixMapping(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI endPrefixMapping(const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                                ISAXAttributes*) override {
        return S_OK;
    }
    HRESULT WINAPI endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override {
        return S_OK;
    }
    HRESULT WINAPI characters(const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI ignorableWhitespace(const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI processingInstruction(const wchar_t*, int, const wchar_t*, int) override { return S_OK; }
    HRESULT WINAPI skippedEntity(const wchar_t*, int) override { return S_OK; }
};

// Forwards the reader's events to a content handler, names and values as UTF-8.
class SAXContentHandlerBaseC : public SAXContentHandlerImplC {
public:
    // The previous target.
    SAXContentHandlerC* SetTarget(SAXContentHandlerC* pTarget);
    HRESULT WINAPI startDocument() override;
    HRESULT WINAPI endDocument() override;
    HRESULT WINAPI startElement(const wchar_t* pwchUri, int cchUri, const wchar_t* pwchLocalName,
                                int cchLocalName, const wchar_t* pwchQName, int cchQName,
                                ISAXAttributes* pAttributes) override;
    HRESULT WINAPI endElement(const wchar_t* pwchUri, int cchUri, const wchar_t* pwchLocalName,
                              int cchLocalName, const wchar_t* pwchQName, int cchQName) override;
    HRESULT WINAPI characters(const wchar_t* pwchChars, int cchChars) override;

private:
    SAXContentHandlerC* m_pTarget = nullptr;
    // 1 after a start that the target accepted, 0 otherwise.
    std::int32_t m_lInElement = 0;
    char m_szName[SAX_TEXT_BUFFER] = {};
    char m_szValue[SAX_TEXT_BUFFER] = {};
};

class SAXErrorHandlerImplC : public ISAXErrorHandler {
public:
    virtual ~SAXErrorHandlerImplC() = default;
    HRESULT WINAPI QueryInterface(REFIID riid, void** ppv) override;
    ULONG WINAPI AddRef() override { return 0; }
    ULONG WINAPI Release() override { return 0; }
    HRESULT WINAPI error(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }
    HRESULT WINAPI fatalError(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }
    HRESULT WINAPI ignorableWarning(ISAXLocator*, const wchar_t*, HRESULT) override { return S_OK; }
};

class SAXErrorHandlerBaseC : public SAXErrorHandlerImplC {
public:
    SAXErrorHandlerC* SetTarget(SAXErrorHandlerC* pTarget);
    HRESULT WINAPI error(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) override;
    HRESULT WINAPI fatalError(ISAXLocator* pLocator, const wchar_t* pszMessage, HRESULT hrCode) override;
    HRESULT WINAPI ignorableWarning(ISAXLocator* pLocator, const wchar_t* pszMessage,
                                    HRESULT hrCode) override;

private:
    SAXErrorHandlerC* m_pTarget = nullptr;
};

class SAXDTDHandlerImplC : public ISAXDTDHandler {
public:
    virtual ~SAXDTDHandlerImplC() = default;
    HRESULT WINAPI QueryInterface(REFIID riid, void** ppv) override;
    ULONG WINAPI AddRef() override { return 0; }
    ULONG WINAPI Release() override { return 0; }
    HRESULT WINAPI notationDecl(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override {
        return S_OK;
    }
    HRESULT WINAPI unparsedEntityDecl(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                                      const wchar_t*, int) override {
        return S_OK;
    }
};

template <> inline const IID& KelIidOf<ISAXXMLReader>() { return sax::IID_ISAXXMLReader; }

// One reader, made at the first parse and kept; every parse sets the handler targets anew. A parser is
// used by one thread at a time.
class SAXParserC {
public:
    SAXParserC() = default;
    virtual ~SAXParserC();
    SAXParserC(const SAXParserC&) = delete;
    SAXParserC& operator=(const SAXParserC&) = delete;

    HRESULT CreateReader();
    // A file path or URL in the C runtime's multibyte code; E_INVALIDARG for one that does not fit.
    HRESULT ParseFile(const char* pszPath, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);
    // Text in the system code page, cch bytes of it; the caller's bytes are only read.
    HRESULT Parse(const char* pszText, int cch, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);
    HRESULT Parse(const OLECHAR* pszText, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);
    // UTF-8 text.
    HRESULT Parse(const char* pszUtf8, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);

    ISAXXMLReader* GetReader() const { return m_Reader.Get(); }

private:
    // Sets the targets: the error target only when one is given.
    void Aim(SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);
    HRESULT ParseWide(const OLECHAR* pszText, SAXContentHandlerC* pContent, SAXErrorHandlerC* pErrors);

    KelComPtr<ISAXXMLReader> m_Reader;
    std::unique_ptr<SAXErrorHandlerBaseC> m_pErrorBridge;
    std::unique_ptr<SAXDTDHandlerImplC> m_pDtdHandler;
    std::unique_ptr<SAXContentHandlerBaseC> m_pContentBridge;
    std::int32_t m_lComInitialised = 0;
};

// A handler that parses through a parser of its own, with its own error recorder when none is given.
class SAXContentHandlerC {
public:
    SAXContentHandlerC() = default;
    virtual ~SAXContentHandlerC() = default;
    SAXContentHandlerC(const SAXContentHandlerC&) = delete;
    SAXContentHandlerC& operator=(const SAXContentHandlerC&) = delete;

    virtual const char* ClassName() const = 0;
    virtual std::int32_t StartDocument() { return SAX_CONTINUE; }
    virtual std::int32_t EndDocument() { return SAX_CONTINUE; }
    // A non-zero answer takes the element's attributes and text.
    virtual std::int32_t StartElement(const char*) { return SAX_CONTINUE; }
    virtual std::int32_t Characters(const char*) { return SAX_CONTINUE; }
    virtual std::int32_t EndElement(const char*) { return SAX_CONTINUE; }
    virtual std::int32_t Attribute(const char*, const char*) { return SAX_CONTINUE; }

    HRESULT ParseFile(const char* pszPath, SAXErrorHandlerC* pErrors = nullptr);
    HRESULT Parse(const char* pszText, int cch, SAXErrorHandlerC* pErrors);
    HRESULT Parse(const OLECHAR* pszText, SAXErrorHandlerC* pErrors = nullptr);
    HRESULT ParseUtf8(const char* pszUtf8, SAXErrorHandlerC* pErrors = nullptr);

    SAXParserC& Parser() { return m_Parser; }
    const SAXContentErrorHandlerC& Errors() const { return m_Errors; }

private:
    SAXErrorHandlerC* ErrorsOr(SAXErrorHandlerC* pErrors) { return pErrors ? pErrors : &m_Errors; }

    SAXParserC m_Parser;
    SAXContentErrorHandlerC m_Errors;
};
