// The engine adapter: loading the engine library, finding and opening the scanner, scans, image data and
// the engine's error codes.
#include <algorithm>
#include <cstring>
#include <regex>

#include "base/sdkprint.h"
#include "base/winkit.h"
#include "engine/corvoengine.h"

namespace {

// Room for the engine folder and the library's path inside it, terminator included.
constexpr std::size_t kEnginePathBytes = 1040;

// An empty string returns early because MultiByteToWideChar treats a length of 0 as an error. The
// first call only measures and the second fills; with an explicit length no terminator is counted,
// so n is exactly the size of the result.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The type tag is checked before the cast, so one null test in the caller covers both a missing
// element and a value of another type.
ccap::DeviceInfo* AsDeviceInfo(ccap::Value* pValue) {
    return pValue && pValue->Type() == ccap::kTypeDeviceInfo ? static_cast<ccap::DeviceInfo*>(pValue)
                                                             : nullptr;
}

// The engine folder from the registry with the library's path appended; false when it does not fit.
bool EngineLibraryPath(wchar_t (&szPath)[kEnginePathBytes / sizeof(wchar_t)]) {
    // Registry strings may be stored without a terminator. Zeroing the buffer and keeping its last
    // character out of the query below leaves the text terminated either way.
    std::memset(szPath, 0, sizeof szPath);
    KelRegKey key;
    // KEY_WOW64_64KEY selects the 64-bit registry view, even when the process itself is 32-bit.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CCAP_REGISTRY_KEY, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    DWORD cb = sizeof szPath - sizeof(wchar_t); // the terminator always fits
    const LSTATUS status = RegQueryValueExW(key.get(), CCAP_REGISTRY_VALUE, nullptr, &dwType,
                                            reinterpret_cast<BYTE*>(szPath), &cb);
    // The test for an empty value also protects path.back() below, which must not be called on an
    // empty string.
    if (status != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ) || szPath[0] == L'\0')
        return false;
    std::wstring path = szPath;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += CCAP_LIBRARY_SUBPATH;
    // With two-byte characters the buffer holds 520: a path of 519 plus its terminator takes
    // exactly 1040 bytes and passes, one of 520 is refused rather than cut.
    if ((path.size() + 1) * sizeof(wchar_t) > sizeof szPath) return false;
    std::memcpy(szPath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return true;
}

} // namespace

// ---- Error map ----

bool MapEngineError(std::int32_t lEngineCode, std::int32_t& lInterfaceCode) {
    // Several engine codes share one interface code, 2002 and 2003 both giving -4437 for example,
    // so the map cannot be read backwards.
    static const std::map<std::int32_t, std::int32_t> kMap = {
        {-1, -4526},   {0, 0},        {1, -4523},    {1000, -4505}, {2000, -4409}, {2001, -4507},
        {2002, -4437}, {2003, -4437}, {2004, -4401}, {2005, -4426}, {2006, -4628}, {2007, -4429},
        {2011, -4430}, {2012, -4430}, {2014, -4587}, {2016, -4432}, {2017, -4432}, {2028, -4707},
        {2030, -4710}, {2031, -4709}, {2032, -4712}, {2033, -4711}, {3020, -4401}, {5001, -4703},
        {5003, -4702}, {5004, -4704}, {5005, -4701}, {5006, -4705}, {5007, -4701}, {5013, -4708},
        {5014, -4706}, {5015, -4713},
    };
    const auto it = kMap.find(lEngineCode);
    // The output is set for an unlisted code too, so a caller that ignores the result still has an
    // interface code to report.
    if (it == kMap.end()) {
        lInterfaceCode = KEL_ERR_ENGINE_UNKNOWN;
        return false;
    }
    lInterfaceCode = it->second;
    return true;
}

// ---- Image readers ----

RawImageReader::RawImageReader(ccap::Image* pImage) : ImageReader(pImage) {
    // A negative width becomes 0, which leaves the stride 0 and makes Read return -1.
    const std::int32_t lWidth = std::max<std::int32_t>(0, pImage->Width());
    // Rounds up to whole 32-bit words, while the line below rounds up to whole bytes. A width of
    // 1700 gives 1731 / 32 = 54 words, a stride of 216 bytes, and a line of 1707 / 8 = 213 bytes.
    // The 64-bit sum keeps the rounding from overflowing near the largest width.
    m_cbStride = static_cast<std::uint32_t>((static_cast<std::int64_t>(lWidth) + 31) / 32 * 4);
    m_cbLine = static_cast<std::uint32_t>((static_cast<std::int64_t>(lWidth) + 7) / 8);
}

std::int32_t RawImageReader::Read(void* pBuffer, std::uint32_t cbBuffer) {
    // The buffer must take a whole padded line although less is handed on, because the padding is
    // removed only after the engine has written it there.
    if (m_cbStride == 0 || cbBuffer < m_cbStride) return -1;
    auto* pOut = static_cast<std::uint8_t*>(pBuffer);
    // As many padded lines as leave room behind the last for one more, asked of the engine at once (a call
    // per line costs more than the line) and gathered across short reads; the padding is then squeezed out
    // in place.
    const std::uint32_t nLines = std::max<std::uint32_t>(1, (cbBuffer - 1) / m_cbStride);
    // For a buffer of 32768 bytes and a stride of 216, 32767 / 216 gives 151 lines, so 32616 bytes
    // are requested and up to 151 * 213 = 32163 returned. A buffer of exactly one stride gives 0
    // by the division, which the minimum of 1 corrects.
    const std::uint32_t cbWanted = nLines * m_cbStride;
    std::uint32_t cbHave = 0;
    // An exception from the engine ends this read with what it had delivered.
    KelSwallow("engine image read", [&] {
        // An error code is kept in m_lError, so the bytes gathered before it are still returned by
        // this call. The next call then skips the loop and returns 0, and the caller finds the
        // reason in Error().
        while (cbHave < cbWanted && m_lError == 0) {
            std::uint32_t cbRead = 0;
            const std::int32_t lRead = m_pImage->Read(pOut + cbHave, cbWanted - cbHave, &cbRead);
            if (lRead != 0) {
                m_lError = lRead;
                break;
            }
            if (cbRead == 0) break;
            // The clamp keeps cbHave within cbWanted even if the engine reports more than was
            // asked; otherwise the subtraction in the next request would wrap around.
            cbHave += std::min(cbRead, cbWanted - cbHave);
        }
    });
    // A line cut short by the end of the image still counts as read.
    const std::uint32_t nRead = (cbHave + m_cbStride - 1) / m_cbStride;
    if (m_cbLine != m_cbStride)
        for (std::uint32_t i = 1; i < nRead; ++i)
            std::memmove(pOut + i * m_cbLine, pOut + i * m_cbStride, m_cbLine);
    return static_cast<std::int32_t>(nRead * m_cbLine);
}

std::int32_t JpegImageReader::Read(void* pBuffer, std::uint32_t cbBuffer) {
    std::uint32_t cbRead = 0;
    // Once a read has failed the engine is not asked again; every later call returns 0 with the
    // code still in Error().
    if (m_lError != 0) return 0;
    // The request is capped at the largest signed 32-bit value because the count is returned as a
    // signed number, where -1 has its own meaning.
    const std::int32_t lRead =
        m_pImage->Read(pBuffer, std::min<std::uint32_t>(cbBuffer, 0x7FFFFFFF), &cbRead);
    if (lRead != 0) {
        m_lError = lRead;
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::uint32_t>(cbRead, cbBuffer));
}

// ---- The adapter ----

CorvoGenScannerInterface::CorvoGenScannerInterface(std::int32_t lConnectionKind)
    : m_lConnectionKind(lConnectionKind) {}

CorvoGenScannerInterface::~CorvoGenScannerInterface() {
    std::int32_t lErr = 0;
    // Closing here, while all members still exist, gives the release order of CloseEngine instead
    // of relying on member destruction alone.
    CloseEngine(lErr);
}

bool CorvoGenScannerInterface::OpenEngine(std::int32_t& lErr) {
    lErr = 0;
    // The library handle doubles as the open flag. That works because each failure below either
    // leaves it empty or goes through CloseEngine, which clears it.
    if (m_hEngine) return true;
    wchar_t szPath[kEnginePathBytes / sizeof(wchar_t)];
    if (EngineLibraryPath(szPath)) m_hEngine.reset(LoadLibraryW(szPath));
    if (!m_hEngine) {
        LogPrintf(LOG_IO_CMD, "OpenEngine: the engine library cannot be loaded\n");
        lErr = ccap::kErrNoDevice;
        return false;
    }
    auto pCreate =
        reinterpret_cast<CreateExternalControllerFn>(GetProcAddress(m_hEngine.get(), CCAP_ENTRY_POINT));
    if (!pCreate) {
        lErr = ccap::kErrUnknown;
    } else {
        lErr = pCreate(m_pController.put());
        // Success without a controller object counts as a failure, so a true result guarantees
        // that m_pController is set.
        if (lErr == 0 && !m_pController) lErr = ccap::kErrUnknown;
        if (lErr == 0) {
            m_pController->SetMode(ccap::kModeDriver);
            // From here on the engine can call back into this object with errors, cancels and
            // events, so the object has to stay alive until the controller is released.
            m_pController->SetDelegate(this);
        }
    }
    if (lErr != 0) {
        LogPrintf(LOG_IO_CMD, "OpenEngine: engine error %ld\n", static_cast<long>(lErr));
        std::int32_t lIgnored = 0;
        // CloseEngine sets its argument to 0. Passing lErr here would erase the failure and turn
        // the result below into true.
        CloseEngine(lIgnored);
    }
    return lErr == 0;
}

void CorvoGenScannerInterface::ReleaseImage() {
    // The reader and the mapping hold plain pointers to the image, so both let go before the
    // reference that keeps it alive is dropped.
    m_pReader.reset();
    m_Mapping.SetImage(nullptr);
    m_pImage.reset();
}

// Works from any state, including a half-finished OpenEngine, and reports success each time.
// ConnectDevice needs a new OpenEngine afterwards.
bool CorvoGenScannerInterface::CloseEngine(std::int32_t& lErr) {
    lErr = 0;
    // Nothing of the engine may outlive the library: the image first, then the mapping's values.
    ReleaseImage();
    std::int32_t lIgnored = 0;
    m_Mapping.Attach(nullptr, lIgnored);
    if (m_pController && m_pController->IsOpen()) m_pController->Close();
    m_pController.reset();
    // The library goes last, since releasing the controller still runs code inside it.
    m_hEngine.reset();
    return true;
}

// Needs a controller. The result points into the devices array and is valid only while the caller
// holds that array; when nothing is found the array is left empty.
ccap::DeviceInfo* CorvoGenScannerInterface::FindByName(KelRef<ccap::Array>& devices, std::int32_t& lErr) {
    devices.reset();
    ccap::Finder* pFinder = nullptr; // the controller's
    lErr = m_pController->GetDeviceFinder(&pFinder);
    if (!pFinder) return nullptr;
    // Kinds other than virtual and discovery search USB. Static addresses do not get here, as
    // ConnectDevice and ProbeDevice handle them separately.
    const std::int32_t lKind = m_lConnectionKind == KEL_CONNECTION_VIRTUAL         ? ccap::kFinderVirtual
                               : m_lConnectionKind == KEL_CONNECTION_AUTODISCOVERY ? ccap::kFinderDiscovery
                                                                                   : ccap::kFinderUsb;
    if ((lErr = pFinder->SetKind(lKind)) != 0 || (lErr = pFinder->Start()) != 0) return nullptr;
    // The finder gets a fixed second to collect devices and is stopped if still busy, so each
    // search blocks its caller for at least that long.
    Sleep(1000);
    if (pFinder->IsBusy()) pFinder->Stop();
    if ((lErr = pFinder->GetDevices(devices.put())) != 0) {
        devices.reset();
        return nullptr;
    }
    if (!devices || devices->Count() == 0) {
        devices.reset();
        lErr = ccap::kErrNoDevice;
        return nullptr;
    }
    const std::wstring name = Widen(m_DeviceName);
    for (std::int32_t i = 0; i < devices->Count(); ++i) {
        ccap::DeviceInfo* pDevice = AsDeviceInfo(devices->Element(i));
        const wchar_t* pszName = pDevice ? pDevice->Name() : nullptr;
        // Compares the whole name without regard to case, unlike FindByAddress, which needs an
        // exact match.
        if (pszName && CompareStringOrdinal(pszName, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
            return pDevice;
    }
    // Devices were found but none has the stored name, which is kept apart from the kErrNoDevice
    // of an empty list.
    lErr = ccap::kErrDeviceNameNotFound;
    devices.reset();
    return nullptr;
}

void CorvoGenScannerInterface::FindByAddress(std::int32_t& lErr) {
    // The error is set in advance and cleared only by a successful SelectDevice, so whatever fails
    // on the way is reported as this one code.
    lErr = ccap::kErrStaticAddressNotFound;
    ccap::DeviceSource* pSource = nullptr; // the controller's
    if (m_pController->GetDeviceSource(&pSource) != 0 || !pSource) return;
    KelRef<ccap::Array> devices;
    if (pSource->GetKnownDevices(devices.put()) != 0 || !devices) return;
    const std::wstring name = Widen(m_DeviceName);
    const std::wstring address = Widen(m_Address);
    for (std::int32_t i = 0; i < devices->Count(); ++i) {
        ccap::DeviceInfo* pDevice = AsDeviceInfo(devices->Element(i));
        if (!pDevice || !pDevice->UsableForStaticAddress() || !pDevice->Name() || name != pDevice->Name())
            continue;
        // The connection kind and address are changed on a copy, leaving the entry in the engine's
        // list of known devices as it was.
        const KelRef<ccap::Value> copy(pDevice->Copy());
        ccap::DeviceInfo* pCopy = AsDeviceInfo(copy.get());
        if (!pCopy) continue;
        pCopy->SetConnectionKind(ccap::kConnectionStaticAddress);
        pCopy->SetAddress(address.c_str());
        // A refused device does not end the search; the next known device with the same name is
        // tried.
        if (m_pController->SelectDevice(pCopy) == 0) {
            lErr = 0;
            break;
        }
    }
}

// Expects OpenEngine and SetDeviceAddress to have run. Each stage runs only if the one before it
// succeeded: find and select, open, then attach the mapping to the opened controller.
bool CorvoGenScannerInterface::ConnectDevice(std::int32_t& lErr) {
    lErr = 0;
    if (!m_pController) {
        lErr = ccap::kErrNoDevice;
        return false;
    }
    if (m_lConnectionKind == KEL_CONNECTION_STATIC_IP) {
        FindByAddress(lErr);
    } else {
        // Declared in this block so that the array outlives SelectDevice, which is given one of
        // its elements.
        KelRef<ccap::Array> devices;
        ccap::DeviceInfo* pDevice = FindByName(devices, lErr);
        if (pDevice && lErr == 0) lErr = m_pController->SelectDevice(pDevice);
    }
    if (lErr == 0) lErr = m_pController->Open();
    if (lErr == 0) m_Mapping.Attach(m_pController.get(), lErr);
    return lErr == 0;
}

bool CorvoGenScannerInterface::SetDeviceAddress(const std::string& deviceName, const std::string& address,
                                                std::int32_t& lErr) {
    // Only stores the values. A device that is already connected is not affected; they are used by
    // the next search and, for the address, by IsAvailable.
    m_DeviceName = deviceName;
    m_Address = address;
    lErr = 0;
    return true;
}

bool CorvoGenScannerInterface::BeforeClose(std::int32_t& lErr) {
    lErr = 0;
    return true;
}

bool CorvoGenScannerInterface::StartScan(std::int32_t lPages, std::int32_t& lErr) {
    m_bCancelled = false;
    // A new scan never delivers the rest of the last one, nor reports its error.
    ReleaseImage();
    m_lStoredError = 0;
    if (!m_pController || !m_Mapping.HasSettings()) {
        lErr = ccap::kErrNoDevice;
        return false;
    }
    m_Mapping.CommitBeforeScan(lPages, lErr);
    if (lErr == 0) {
        // Both positions walk the same list and start just before its first entry in cycle 1,
        // which is what makes comparing them with Before meaningful.
        const std::vector<std::int32_t> sequence = m_Mapping.BuildSideSequence();
        m_Expected.Start(sequence);
        m_Delivered.Start(sequence);
        // Cleared before the start, not after it: the engine's thread may report the first sheet's error
        // before StartScan returns.
        m_lStoredError = 0;
        lErr = m_pController->StartScan();
    }
    // When the engine gives only its general error, a code it told through OnError or OnErrorAsk
    // during the start is more precise and replaces it.
    if (lErr == ccap::kErrUnknown && m_lStoredError != 0) lErr = m_lStoredError;
    return lErr == 0;
}

bool CorvoGenScannerInterface::StopScan(std::int32_t& lErr) {
    lErr = m_pController ? m_pController->StopScan() : 0;
    return lErr == 0;
}

bool CorvoGenScannerInterface::IsDocumentLoaded(std::uint8_t bFlags, bool& bLoaded, std::int32_t& lErr) {
    lErr = 0;
    bLoaded = true;
    // Only the bit of value 2 in bFlags asks the device; without it, or without a controller, a
    // document is reported as loaded. A failed query shows in lErr alone, as the result stays
    // true.
    if ((bFlags & 2) && m_pController) bLoaded = m_Mapping.QueryDocumentLoaded(lErr);
    return true;
}

// Moves to the next side and makes its window the current one in the mapping, so that tags asked
// for next refer to that side. With the sequence 1, -1, expected at cycle 1 index 0 and delivered
// at cycle 2 index 0, the first call selects -1 and reports a skip; the second reaches cycle 2
// index 0 and reports none.
void CorvoGenScannerInterface::AdvanceExpected(bool& bSkipped) {
    m_Expected.Advance();
    KelTagLong window(keltag::Window, 0, m_Expected.Current());
    std::int32_t lIgnored = 0;
    SetTag(&window, lIgnored);
    bSkipped = m_Expected.Before(m_Delivered);
}

// Called repeatedly: data comes with bEndOfPage false, and a separate call with 0 bytes ends the
// page and frees the image. A dropped side takes one call of its own, with bEndOfPage and
// bPageDeleted both set, while the image already taken waits in m_pImage.
bool CorvoGenScannerInterface::ReadImageData(void* pBuffer, std::uint32_t cbBuffer, std::int32_t& lBytes,
                                             bool& bEndOfPage, bool& bPageDeleted, std::int32_t& lErr) {
    lErr = 0;
    lBytes = 0;
    bEndOfPage = bPageDeleted = false;
    bool bSkipped = false;
    if (m_Expected.Before(m_Delivered)) {
        // The engine delivered an image for a later side: the sides between were dropped.
        AdvanceExpected(bSkipped);
        if (bSkipped) {
            bEndOfPage = bPageDeleted = true;
            goto done;
        }
    }
    if (!m_pImage) {
        if (!m_pController || !m_pController->IsNextImageReady()) {
            bEndOfPage = true;
            // An error or a cancel the engine told is reported once the images before it are taken.
            if (m_bCancelled) {
                lErr = ccap::kErrCancelled;
                return false;
            }
            goto done;
        }
        KelRef<ccap::Image> image;
        const std::int32_t lTaken = m_pController->TakeNextImage(image.put());
        if (lTaken != 0 || !image) {
            lErr = lTaken != 0 ? lTaken : ccap::kErrUnknown;
            bEndOfPage = true;
            return false;
        }
        m_pImage = std::move(image);
        ccap::Image* pImage = m_pImage.get();
        m_Mapping.SetImage(pImage);
        m_pReader.reset();
        if (pImage->Format() == ccap::kFormatRaw)
            m_pReader = std::make_unique<RawImageReader>(pImage);
        else
            m_pReader = std::make_unique<JpegImageReader>(pImage);
        // The sheet number serves as the cycle, index 0 being the front. A back side moves on to
        // index 1, or to index 2 when the sequence has more than two entries, past a second front
        // window.
        m_Delivered.SetPosition(pImage->SheetNumber(), 0);
        if (pImage->IsBackSide()) {
            m_Delivered.Advance();
            if (m_Delivered.Length() > 2) m_Delivered.Advance();
        }
        // In the ordinary case this brings the expected side level with the delivered one and
        // reading starts in this same call. If it is still behind, the image is kept and the gap
        // is reported side by side.
        AdvanceExpected(bSkipped);
        if (bSkipped) {
            bEndOfPage = bPageDeleted = true;
            goto done;
        }
    }
    lBytes = m_pReader->Read(pBuffer, cbBuffer);
    if (lBytes == 0) {
        // A failed read ends the page with the engine's cancel or the code it told, else the read's; the
        // bytes before it were handed on. An image read to its end is complete whatever the engine told
        // meanwhile.
        if (m_pReader->Error() != 0) {
            lErr = m_bCancelled          ? ccap::kErrCancelled
                   : m_lStoredError != 0 ? m_lStoredError.load()
                                         : m_pReader->Error();
            // The reader is destroyed here, so its error has to be read before this call.
            ReleaseImage();
            bEndOfPage = true;
            return false;
        }
        ReleaseImage();
        bEndOfPage = true;
        return true;
    }
    return true;
done:
    // While an image is held, a stored engine error is held back; reporting it now would end the
    // job ahead of pages already taken.
    if (lErr == 0 && !m_pImage) lErr = m_lStoredError;
    return lErr == 0;
}

// SpewManager uses these texts as the keys of its interfaces, so changing one changes the name
// Find accepts.
std::string CorvoGenScannerInterface::GetConnectionName() {
    switch (m_lConnectionKind) {
    case KEL_CONNECTION_USB:
        return "USB";
    case KEL_CONNECTION_AUTODISCOVERY:
        return "AutoDiscovery";
    case KEL_CONNECTION_VIRTUAL:
        return "Virtual";
    default:
        return "Static IP";
    }
}

std::string CorvoGenScannerInterface::GetStatusText(std::int32_t lStatus) {
    if (lStatus == 0) return "SUCCESS";
    if (lStatus == 1) return "Error UnknownError";
    return "ERROR";
}

bool CorvoGenScannerInterface::RunEngineDialog(KelInterfaceEventHandler* pHandler, HWND hParent, std::int32_t,
                                               std::int32_t& lErr) {
    // The handler is kept after the dialog returns and receives later engine events too, so it
    // must remain valid until another call replaces it.
    m_pEventHandler = pHandler;
    if (!m_pController || !m_Mapping.HasSettings()) {
        lErr = ccap::kErrNoDevice;
        return false;
    }
    m_Mapping.CommitBeforeScan(1, lErr);
    if (lErr == 0) {
        m_pController->SetParentWindow(hParent);
        lErr = m_pController->RunSettingsDialog();
    }
    // The settings are read again only after the dialog succeeded; after a failure the mapping is
    // not reloaded.
    if (lErr == 0) m_Mapping.ReloadSettings(lErr);
    return lErr == 0;
}

void CorvoGenScannerInterface::RunMapping(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode) {
    // This code stands when there is no tag or no settings, so a call before ConnectDevice reads
    // as an unsupported tag rather than a device error.
    lErr = KEL_ENGINE_TAG_UNSUPPORTED;
    if (!pTag || !m_Mapping.HasSettings()) return;
    m_Mapping.Dispatch(pTag, lErr, mode);
}

bool CorvoGenScannerInterface::SetTag(KelTag* pTag, std::int32_t& lErr) {
    RunMapping(pTag, lErr, KelMappingMode::SET);
    return lErr == 0;
}

bool CorvoGenScannerInterface::GetTag(KelTag* pTag, std::int32_t& lErr) {
    RunMapping(pTag, lErr, KelMappingMode::CURRENT);
    return lErr == 0;
}

bool CorvoGenScannerInterface::GetTagChoices(KelTag* pTag, std::int32_t& lErr) {
    RunMapping(pTag, lErr, KelMappingMode::CHOICES);
    return lErr == 0;
}

bool CorvoGenScannerInterface::MapError(std::int32_t lEngineCode, std::int32_t& lInterfaceCode) {
    return MapEngineError(lEngineCode, lInterfaceCode);
}

bool CorvoGenScannerInterface::IsAvailable(std::int32_t&) {
    // The virtual connection is left out of the available names but can still be reached through
    // Find.
    if (m_lConnectionKind == KEL_CONNECTION_VIRTUAL) return false;
    if (m_pController && m_pController->IsOpen()) return true;
    // Without an open connection the answer rests on the last ProbeDevice; m_bFound starts at 0,
    // so an interface that was not probed is unavailable.
    if (m_lConnectionKind != KEL_CONNECTION_STATIC_IP) return m_bFound != 0;
    static const std::regex kDotted(R"((\d{1,3}(\.\d{1,3}){3}))");
    // A static connection is marked found without any contact, so the real condition is an address
    // text containing four groups of one to three digits joined by dots.
    return m_bFound != 0 && std::regex_search(m_Address, kDotted);
}

// The result is true in every case; whether a device was found is kept in m_bFound for
// IsAvailable. An engine opened only for the probe is closed again, while one already in use stays
// open.
bool CorvoGenScannerInterface::ProbeDevice(std::int32_t& lErr) {
    if (m_lConnectionKind == KEL_CONNECTION_STATIC_IP) {
        m_bFound = 1;
        return true;
    }
    bool bOpened = false;
    if (!m_pController) {
        if (!OpenEngine(lErr)) {
            m_bFound = 0;
            return true;
        }
        bOpened = true;
    }
    {
        // The list goes back before the engine that made it may be closed.
        KelRef<ccap::Array> devices;
        m_bFound = FindByName(devices, lErr) ? 1 : 0;
    }
    if (bOpened) {
        std::int32_t lIgnored = 0;
        CloseEngine(lIgnored);
    }
    return true;
}

void CorvoGenScannerInterface::OnErrorAsk(std::int32_t lCode, std::int32_t lFlag) {
    if (lFlag == 0 && m_pController) {
        // Marked before the cancel: a read waiting for the next image may see the scan end before the
        // engine reports the cancel, and must not take that for a clean end.
        m_bCancelled = true;
        // If the engine refuses the cancel the mark is taken back, so the scan ends with the code
        // stored below instead of as cancelled.
        if (m_pController->Cancel() != ccap::kErrNone) m_bCancelled = false;
    }
    m_lStoredError = lCode;
}

void CorvoGenScannerInterface::OnEngineEvent(std::int32_t lArgument) {
    if (m_pEventHandler) m_pEventHandler->OnEvent(lArgument);
}

// ---- The manager ----

SpewManager::SpewManager() {
    // One interface per connection kind is created up front. This is cheap, as the engine library
    // is loaded only by OpenEngine.
    for (std::int32_t lKind : {KEL_CONNECTION_USB, KEL_CONNECTION_STATIC_IP, KEL_CONNECTION_AUTODISCOVERY,
                               KEL_CONNECTION_VIRTUAL}) {
        auto pInterface = std::make_shared<CorvoGenScannerInterface>(lKind);
        m_Interfaces[pInterface->GetConnectionName()] = pInterface;
    }
}

std::vector<std::string> SpewManager::GetNames() {
    std::vector<std::string> names;
    for (const auto& [name, pInterface] : m_Interfaces)
        names.push_back(name);
    return names;
}

std::shared_ptr<CKelScannerInterface> SpewManager::Find(const std::string& name) {
    const auto it = m_Interfaces.find(name);
    return it == m_Interfaces.end() ? nullptr : it->second;
}

// Probes one interface after another, each search waiting its full second, so this call takes
// several seconds. Errors are dropped because the outcome stays in each interface.
void SpewManager::ProbeAll() {
    for (const auto& [name, pInterface] : m_Interfaces) {
        std::int32_t lIgnored = 0;
        pInterface->ProbeDevice(lIgnored);
    }
}

// Reads what the last ProbeAll left and does not search itself; before any probe, only an
// interface with an open device can appear.
std::vector<std::string> SpewManager::GetAvailableNames() {
    std::vector<std::string> names;
    for (const auto& [name, pInterface] : m_Interfaces) {
        std::int32_t lIgnored = 0;
        if (pInterface->IsAvailable(lIgnored)) names.push_back(name);
    }
    return names;
}
