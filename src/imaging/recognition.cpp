// The engine processes of a page-filtering run and the recognition results of a page, as tag messages sent
// down the run's module chain.
#include <cwchar>
#include <string>

#include "base/sdkprint.h"
#include "imaging/imagingdefs.h"
#include "imaging/ipmgr.h"

using namespace ipengine;

namespace {

// A record that is null or has no entry function drops the message silently, so the code below
// sends without testing the record itself.
void Send(const DriverChainEntry* pRecord, std::uint32_t dwMessage, KelWord lParam1, KelWord lParam2) {
    if (pRecord && pRecord->pfnEntry) pRecord->pfnEntry(pRecord->hHandle, dwMessage, lParam1, lParam2);
}

void SendLong(const DriverChainEntry* pRecord, std::uint16_t wTag, std::int32_t lValue) {
    Send(pRecord, KEL_TAG_SET_LONG, wTag, lValue);
}

// The text travels as a bare pointer inside the message parameter. ReadBarcodeResult passes the
// buffer of a local string, so the pointer is good only until that method returns.
void SendText(const DriverChainEntry* pRecord, std::uint16_t wTag, const char* pszText) {
    Send(pRecord, KEL_TAG_SET_ASCII, wTag, reinterpret_cast<KelWord>(pszText));
}

// The deskew component's direction codes for the settings 0, 1 and 2; -1: the direction is not set.
long DeskewDirectionCode(std::int32_t lDirection) {
    switch (lDirection) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 3;
    default:
        return -1;
    }
}

// Configures a recognition component from its text and appends it; a refusal leaves it out.
template <class T>
void AppendConfigured(IKelEngineProcess* pProcess, const CLSID& clsid, const char* pszText,
                      const char* pszWhat) {
    // The component is configured before it is inserted, so text it refuses throws before the
    // process is touched and the other components stay as they were.
    try {
        KelComPtr<T> component = KelComCreate<T>(clsid);
        KelBstr text(pszText);
        KelComOk<T>(component->Configure(text.Get()));
        long lCount = 0;
        KelComOk<IKelEngineProcess>(KelComNonNull(pProcess)->GetComponentCount(&lCount));
        // Positions count from 1, so count + 1 appends: into an empty process the bar-code
        // component goes to 1, and a patch-code component after it goes to 2.
        KelComOk<IKelEngineProcess>(pProcess->InsertComponent(component.Get(), lCount + 1));
    } catch (const KelComError& e) {
        LogPrintf(LOG_FILT_THRD, "The %s component is left out (0x%08lx)", pszWhat,
                  static_cast<unsigned long>(e.Code()));
    }
}

} // namespace

// A given text is kept whatever bEnabled says; the flag matters only when there is none, and then
// the component's own default text is fetched. If that fails too, the member stays null and
// BuildRecognitionProcess adds no patch-code component.
void CIPManager::SetPatchcodeParameters(bool bEnabled, const char* pszText) {
    m_pPatchcodeParameters = CopyText(pszText);
    if (m_pPatchcodeParameters || !bEnabled) return;
    KelComPtr<IKelPatchcodeDefaults> defaults = KelComCreate<IKelPatchcodeDefaults>(CLSID_Patchcode);
    if (!defaults) return;
    KelBstr text;
    std::string narrow;
    if (SUCCEEDED(defaults->GetDefaultText(text.Put())) && text.Narrow(narrow))
        m_pPatchcodeParameters = CopyText(narrow.c_str());
}

// Refused filter text is logged and the run goes on with the process as it is. Errors thrown while
// deskew or border components are added are not caught here and reach the caller.
KelComPtr<IKelEngineProcess> CIPManager::BuildFilterProcess(bool bSkipText) {
    KelComPtr<IKelEngineProcess> process = KelComCreate<IKelEngineProcess>(CLSID_Process);
    if (!bSkipText && m_pFilterParameters) {
        try {
            KelBstr text(m_pFilterParameters.get());
            KelComOk<IKelEngineProcess>(process->Configure(text.Get()));
        } catch (const KelComError& e) {
            LogPrintf(LOG_FILT_THRD, "The filter parameters were refused (0x%08lx)",
                      static_cast<unsigned long>(e.Code()));
        }
    }
    // This comes after Configure because the components are inserted at fixed positions at the
    // front, ahead of whatever the process already holds.
    AddDeskewAndBorderComponents(process.Get());
    return process;
}

void CIPManager::AddDeskewAndBorderComponents(IKelEngineProcess* pProcess) {
    // The border component follows deskew when both are on: deskew takes 1 and border 2. With
    // deskew off, border takes 1.
    long lPosition = 1;
    long lCount = 0;
    if (m_Cleanup.lDeskew) {
        KelComPtr<IKelDeskew> deskew = KelComCreate<IKelDeskew>(CLSID_Deskew);
        KelComOk<IKelDeskew>(deskew->SetEnabled(kDeskewOn));
        KelComOk<IKelDeskew>(
            deskew->SetFillColor(m_Cleanup.lFillColor == 0 ? kDeskewFillWhite : kDeskewFillBlack));
        // Setting 0 gives code 2, 1 gives 1 and 2 gives 3. Any other setting, such as 5, gives -1,
        // and the component keeps its own direction.
        if (const long lCode = DeskewDirectionCode(m_Cleanup.lDirection); lCode >= 0)
            KelComOk<IKelDeskew>(deskew->SetDirection(lCode));
        KelComOk<IKelEngineProcess>(KelComNonNull(pProcess)->GetComponentCount(&lCount));
        KelComOk<IKelEngineProcess>(pProcess->InsertComponent(deskew.Get(), lPosition));
        lPosition = 2;
    }
    if (m_Cleanup.lBorderRemoval) {
        // A border component that cannot be made is left out; one that refuses a value is used as it is.
        KelComPtr<IKelBlackBorder> border = KelComCreate<IKelBlackBorder>(CLSID_BlackBorder);
        if (!border) {
            LogPrintf(LOG_FILT_THRD, "The black-border component is not available");
            return;
        }
        // The settings are cut to 16 bits for the setters, so only values from -32768 to 32767
        // arrive unchanged.
        const auto value = [](std::int32_t l) { return static_cast<short>(l); };
        // The braced list makes all five calls, in order, before the loop body first runs, so one
        // refused value does not keep the later ones from being set.
        for (HRESULT hr :
             {border->SetColorThreshold(value(m_Cleanup.lColorThreshold)),
              border->SetGreyThreshold(value(m_Cleanup.lGreyThreshold)),
              border->SetColorContrast(value(m_Cleanup.lColorContrast)),
              border->SetGreyContrast(value(m_Cleanup.lGreyContrast)), border->SetMode(kBlackBorderMode)})
            if (FAILED(hr))
                LogPrintf(LOG_FILT_THRD, "The black-border component refused a value (0x%08lx)",
                          static_cast<unsigned long>(hr));
        KelComOk<IKelEngineProcess>(KelComNonNull(pProcess)->GetComponentCount(&lCount));
        KelComOk<IKelEngineProcess>(pProcess->InsertComponent(border.Get(), lPosition));
    }
}

// A null parameter text means that its component is left out; with both null the process comes
// back without components.
KelComPtr<IKelEngineProcess> CIPManager::BuildRecognitionProcess() {
    KelComPtr<IKelEngineProcess> process = KelComCreate<IKelEngineProcess>(CLSID_Process);
    if (m_pBarcodeParameters) {
        // Mode value 2 selects the V2 bar-code component, and every other value selects V1.
        if (m_lModeValue == 2)
            AppendConfigured<IKelBarcodeV2>(process.Get(), CLSID_BarcodeV2, m_pBarcodeParameters.get(),
                                            "bar-code");
        else
            AppendConfigured<IKelBarcodeV1>(process.Get(), CLSID_BarcodeV1, m_pBarcodeParameters.get(),
                                            "bar-code");
    }
    if (m_pPatchcodeParameters)
        AppendConfigured<IKelPatchcode>(process.Get(), CLSID_Patchcode, m_pPatchcodeParameters.get(),
                                        "patch-code");
    return process;
}

// Failing to get the result list or its count throws to the caller, while a single item that
// cannot be fetched is skipped and the loop goes on. Items are numbered from 1.
void CIPManager::ReadRecognitionResults(KelComPtr<IKelResultImage> result, const DriverChainEntry* pRecord) {
    KelComPtr<IKelResults> results;
    KelComOk<IKelResultImage>(result->GetResults(results.Put()));
    long lCount = 0;
    KelComOk<IKelResults>(results->GetCount(&lCount));
    for (long i = 1; i <= lCount; ++i) {
        KelComPtr<IKelResultItem> item;
        if (FAILED(results->GetItem(i, item.Put())) || !item) continue;
        KelBstr name;
        // The patch-code name is compared without regard to case. Everything else goes to
        // ReadBarcodeResult, which checks the name again, with case, and drops items that are not
        // bar codes. The item is moved there, so it must not be used afterwards.
        if (FAILED(item->GetName(name.Put())) || !name.Get() || lstrcmpiW(name.Get(), kItemPatchcode) != 0) {
            ReadBarcodeResult(std::move(item), pRecord);
            continue;
        }
        KelVariant value;
        KelBstr text;
        if (FAILED(item->GetValue(value.Put())) || !value.ToText(text)) {
            ReadBarcodeResult(std::move(item), pRecord);
            continue;
        }
        if (!text.Get()) continue;
        // A patch code carries no numbers, so all four are set to 0 first; otherwise those of a
        // bar code sent earlier would still stand when this result is announced.
        SendLong(pRecord, keltag::CodeNumber1, 0);
        SendLong(pRecord, keltag::CodeNumber2, 0);
        SendLong(pRecord, keltag::CodeNumber4, 0);
        SendLong(pRecord, keltag::CodeNumber3, 0);
        std::int32_t lType = 0;
        const char* pszName = nullptr;
        // Only the first character decides, so a text starting with "2" is reported as PATCH2. An
        // unlisted character sends no kind, text or data-ready message from here.
        switch (text.Get()[0]) {
        case L'2':
            lType = imaging::kPatch2;
            pszName = "PATCH2";
            break;
        case L'3':
            lType = imaging::kPatch3;
            pszName = "PATCH3";
            break;
        case L'T':
            lType = imaging::kPatchT;
            pszName = "PATCHT";
            break;
        default:
            ReadBarcodeResult(std::move(item), pRecord);
            continue;
        }
        SendLong(pRecord, keltag::CodeKind, lType);
        SendText(pRecord, keltag::CodeText, pszName);
        // The data-ready message goes last, since it announces the tag values sent before it.
        Send(pRecord, KEL_DRV_BARDATAREADY, 0, 0);
    }
}

// Nothing is sent until the item has proved to be a bar code with a readable result object. Then
// kind, text and the four numbers go out, and the data-ready message closes the set.
void CIPManager::ReadBarcodeResult(KelComPtr<IKelResultItem> item, const DriverChainEntry* pRecord) {
    if (!item) return;
    KelBstr name;
    if (FAILED(item->GetName(name.Put())) || !name.Get() || std::wcscmp(name.Get(), kItemBarcode) != 0)
        return;
    KelVariant value;
    if (FAILED(item->GetValue(value.Put()))) return;
    KelComPtr<IKelBarcodeResult> code = value.ToUnknown().As<IKelBarcodeResult>();
    if (!code) return;
    // A value that cannot be read counts as none: no type, no text, numbers of 0.
    long lBits = 0;
    if (FAILED(code->GetSymbology(&lBits))) lBits = 0;
    // When the bits map to type 0, no kind message is sent; the text and the numbers are sent in
    // either case.
    if (const std::int32_t lType = BarcodeTypeOfBits(static_cast<std::uint32_t>(lBits)))
        SendLong(pRecord, keltag::CodeKind, lType);
    KelBstr text;
    std::string narrow;
    // The narrow string is declared outside the call so that the pointer sent below stays valid to
    // the end of the method. A failed read or conversion sends a null pointer, not an empty text.
    const bool bText = SUCCEEDED(code->GetText(text.Put())) && text.Narrow(narrow);
    SendText(pRecord, keltag::CodeText, bText ? narrow.c_str() : nullptr);
    // The getters and the tags below are parallel arrays: index 0 pairs GetNumber1 with
    // CodeNumber1, and so on. A change to one needs the same change to the other and to the loop
    // bound.
    HRESULT(STDMETHODCALLTYPE IKelBarcodeResult::*const numbers[])
    (long*) = {&IKelBarcodeResult::GetNumber1, &IKelBarcodeResult::GetNumber2, &IKelBarcodeResult::GetNumber3,
               &IKelBarcodeResult::GetNumber4};
    const std::uint16_t tags[] = {keltag::CodeNumber1, keltag::CodeNumber2, keltag::CodeNumber3,
                                  keltag::CodeNumber4};
    for (int i = 0; i < 4; ++i) {
        long lValue = 0;
        if (FAILED((code.Get()->*numbers[i])(&lValue))) lValue = 0;
        SendLong(pRecord, tags[i], lValue);
    }
    Send(pRecord, KEL_DRV_BARDATAREADY, 0, 0);
}
