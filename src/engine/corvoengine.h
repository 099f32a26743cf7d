// The engine adapter of this model: the engine library behind CKelScannerInterface, its settings mapping,
// the side sequence and the image readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/winkit.h"
#include "engine/ccapext.h"
#include "engine/engineapi.h"
#include "engine/kelscanner.h"

// Window values of the sides: 1 front, 2 second front window, -1 back, -2 second back window.
class CorvoSeqHandle {
public:
    virtual ~CorvoSeqHandle() = default;
    void Start(const std::vector<std::int32_t>& sequence) {
        m_Sequence = sequence;
        m_lCycle = 1;
        m_lIndex = -1;
    }
    void Advance() {
        if (++m_lIndex >= static_cast<std::int32_t>(m_Sequence.size())) {
            ++m_lCycle;
            m_lIndex = 0;
        }
    }
    std::int32_t Current() const {
        return m_lIndex >= 0 && m_lIndex < static_cast<std::int32_t>(m_Sequence.size()) ? m_Sequence[m_lIndex]
                                                                                        : 0;
    }
    bool Before(const CorvoSeqHandle& other) const {
        return m_lCycle < other.m_lCycle || (m_lCycle == other.m_lCycle && m_lIndex < other.m_lIndex);
    }
    void SetPosition(std::int32_t lCycle, std::int32_t lIndex) {
        m_lCycle = lCycle;
        m_lIndex = lIndex;
    }
    std::size_t Length() const { return m_Sequence.size(); }

private:
    std::vector<std::int32_t> m_Sequence;
    std::int32_t m_lCycle = 1;
    std::int32_t m_lIndex = -1;
};

class ImageReader {
public:
    explicit ImageReader(ccap::Image* pImage) : m_pImage(pImage) {}
    virtual ~ImageReader() = default;
    // Bytes placed in the buffer; 0 at the end of the image; -1 when the buffer cannot take one unit.
    virtual std::int32_t Read(void* pBuffer, std::uint32_t cbBuffer) = 0;
    // The engine's code of a failed read, 0 while none failed: the image ends there, and is not complete.
    std::int32_t Error() const { return m_lError; }

protected:
    ccap::Image* m_pImage; // borrowed from the adapter
    std::int32_t m_lError = 0;
};

// Uncompressed lines: whole 32-bit padded lines from the engine, handed on without their padding.
class RawImageReader : public ImageReader {
public:
    explicit RawImageReader(ccap::Image* pImage);
    std::int32_t Read(void* pBuffer, std::uint32_t cbBuffer) override;
    std::uint32_t Stride() const { return m_cbStride; }

private:
    std::uint32_t m_cbStride = 0;
    std::uint32_t m_cbLine = 0;
};

// A compressed stream, passed through.
class JpegImageReader : public ImageReader {
public:
    using ImageReader::ImageReader;
    std::int32_t Read(void* pBuffer, std::uint32_t cbBuffer) override;
};

class CorvoGenSettingsMapping {
public:
    CorvoGenSettingsMapping();
    ~CorvoGenSettingsMapping();
    CorvoGenSettingsMapping(const CorvoGenSettingsMapping&) = delete;
    CorvoGenSettingsMapping& operator=(const CorvoGenSettingsMapping&) = delete;

    void Attach(ccap::Controller* pController, std::int32_t& lErr);
    bool ReloadSettings(std::int32_t& lErr);
    void CommitBeforeScan(std::int32_t lPages, std::int32_t& lErr);
    std::vector<std::int32_t> BuildSideSequence();
    void WaitWhileBusy();
    bool QueryDocumentLoaded(std::int32_t& lErr);
    void Dispatch(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode);

    void SetImage(ccap::Image* pImage) { m_pImage = pImage; }
    bool HasSettings() const { return static_cast<bool>(m_pSettings); }
    void ReleaseSettings();
    ccap::Dictionary* Settings() const { return m_pSettings.get(); }

    // Process-wide: the window of the window-dependent handlers.
    static std::int32_t CurrentWindow();

    struct NumberRow; // a setting that is one number under one key

private:
    using Handler = void (CorvoGenSettingsMapping::*)(KelTag*, std::int32_t&, KelMappingMode);
    // A tag's handler: a row of the number table, or a function of its own.
    struct Entry {
        Handler pHandler = nullptr;
        const NumberRow* pRow = nullptr;
    };
    struct Allowed; // a capability's default and allowed values

    void ReleaseScanArea();
    bool MakeScanArea(std::int32_t& lErr);
    KelRef<ccap::Value> NewValue(std::int32_t lType);
    // Into pDict, or the settings without one; nothing without a value.
    void PutValue(ccap::Dictionary* pDict, const wchar_t* pszKey, ccap::Value* pValue);
    // The settings' dictionary under the key, made when it is missing; null when none can be made.
    ccap::Dictionary* DictionaryAt(const wchar_t* pszKey);
    void PutInt(const std::wstring& key, std::int32_t n, ccap::Dictionary* pDict = nullptr);
    void PutBool(const std::wstring& key, bool b, ccap::Dictionary* pDict = nullptr);
    void PutFloat(const std::wstring& key, double d, ccap::Dictionary* pDict = nullptr);
    void Remove(const std::wstring& key);
    bool GetInt(const std::wstring& key, std::int32_t& n, ccap::Dictionary* pDict = nullptr) const;
    bool GetBool(const std::wstring& key, bool& b) const;
    bool GetFloat(const std::wstring& key, double& d, ccap::Dictionary* pDict = nullptr) const;
    std::int32_t ControllerSetInt(const std::wstring& key, std::int32_t n);
    std::int32_t ControllerSetBool(const std::wstring& key, bool b);
    bool ControllerGetFloat(const std::wstring& key, double& d, std::int32_t& lErr);
    bool ReadCapability(const std::wstring& key, Allowed& out, std::int32_t& lErr);
    bool HasCapability(const std::wstring& key);

    // Keys of the current window: the first window's for 1 and -1, else the "2nd" ones.
    static std::wstring WindowKey(const wchar_t* pszBase);
    // For reading: window 2 or -2 reads the first window's key while the first colour type is automatic.
    std::wstring ReadKey(const wchar_t* pszBase) const;
    bool WindowColourTypeIs(std::int32_t lType) const;

    void XResolution(KelTag*, std::int32_t&, KelMappingMode);
    void SamplesPerPixel(KelTag*, std::int32_t&, KelMappingMode);
    void BitsPerSample(KelTag*, std::int32_t&, KelMappingMode);
    void ImageLength(KelTag*, std::int32_t&, KelMappingMode);
    void ImageWidth(KelTag*, std::int32_t&, KelMappingMode);
    void XPosition(KelTag*, std::int32_t&, KelMappingMode);
    void YPosition(KelTag*, std::int32_t&, KelMappingMode);
    void ScanType(KelTag*, std::int32_t&, KelMappingMode);
    void ScanBitsPerPixel(KelTag*, std::int32_t&, KelMappingMode);
    void ScanOrientation(KelTag*, std::int32_t&, KelMappingMode);
    void DataOrientation(KelTag*, std::int32_t&, KelMappingMode);
    void Brightness(KelTag*, std::int32_t&, KelMappingMode);
    void Contrast(KelTag*, std::int32_t&, KelMappingMode);
    void PageSize(KelTag*, std::int32_t&, KelMappingMode);
    void Gamma(KelTag*, std::int32_t&, KelMappingMode);
    void DoubleFeedDetection(KelTag*, std::int32_t&, KelMappingMode);
    void DoubleFeedSensitivity(KelTag*, std::int32_t&, KelMappingMode);
    void ColorDropout(KelTag*, std::int32_t&, KelMappingMode);
    void Window(KelTag*, std::int32_t&, KelMappingMode);
    void FunctionalUnit(KelTag*, std::int32_t&, KelMappingMode);
    void Threshold(KelTag*, std::int32_t&, KelMappingMode);
    void BlankSensitivity(KelTag*, std::int32_t&, KelMappingMode);
    void Rotation(KelTag*, std::int32_t&, KelMappingMode);
    void EdgeFill(KelTag*, std::int32_t&, KelMappingMode);
    void EdgeMargin(KelTag*, std::int32_t&, KelMappingMode);
    void CustomLength(KelTag*, std::int32_t&, KelMappingMode);
    void CustomWidth(KelTag*, std::int32_t&, KelMappingMode);
    void MaxLengths(KelTag*, std::int32_t&, KelMappingMode);
    void MaxHeight(KelTag*, std::int32_t&, KelMappingMode);
    void MaxWidth(KelTag*, std::int32_t&, KelMappingMode);
    void UnitNow(KelTag*, std::int32_t&, KelMappingMode);

    void RunNumberRow(const NumberRow& row, KelTag* pTag, std::int32_t& lErr, KelMappingMode mode);
    bool SetAllowed(const NumberRow& row) const;
    void CustomSize(KelTag*, std::int32_t&, KelMappingMode, const wchar_t* pszKey);
    void AreaPixels(KelTag*, std::int32_t&, KelMappingMode, const wchar_t* pszKey, bool bImageHeight,
                    bool bImageWidth);
    std::int32_t DoubleFeedNow();

    std::int32_t m_lDoubleFeedStyle = 0;
    std::map<std::int32_t, Entry> m_ByTagId;
    std::map<std::int32_t, Entry> m_BySecondaryId;
    ccap::Image* m_pImage = nullptr;           // the adapter's
    ccap::Controller* m_pController = nullptr; // the adapter's
    KelRef<ccap::Dictionary> m_pSettings;
    KelRef<ccap::Array> m_pScanAreas;
    ccap::Dictionary* m_pScanArea = nullptr; // the element of m_pScanAreas
};

class CorvoGenScannerInterface : public CKelScannerInterface, public ccap::ISDIScannerDriverExtDelegate {
public:
    explicit CorvoGenScannerInterface(std::int32_t lConnectionKind);
    ~CorvoGenScannerInterface() override;
    CorvoGenScannerInterface(const CorvoGenScannerInterface&) = delete;
    CorvoGenScannerInterface& operator=(const CorvoGenScannerInterface&) = delete;

    bool OpenEngine(std::int32_t& lErr) override;
    bool CloseEngine(std::int32_t& lErr) override;
    bool ConnectDevice(std::int32_t& lErr) override;
    bool SetDeviceAddress(const std::string& deviceName, const std::string& address,
                          std::int32_t& lErr) override;
    bool BeforeClose(std::int32_t& lErr) override;
    bool StartScan(std::int32_t lPages, std::int32_t& lErr) override;
    bool StopScan(std::int32_t& lErr) override;
    bool IsDocumentLoaded(std::uint8_t bFlags, bool& bLoaded, std::int32_t& lErr) override;
    bool ReadImageData(void* pBuffer, std::uint32_t cbBuffer, std::int32_t& lBytes, bool& bEndOfPage,
                       bool& bPageDeleted, std::int32_t& lErr) override;
    std::string GetConnectionName() override;
    std::string GetStatusText(std::int32_t lStatus) override;
    bool RunEngineDialog(KelInterfaceEventHandler* pHandler, HWND hParent, std::int32_t lMode,
                         std::int32_t& lErr) override;
    bool SetTag(KelTag* pTag, std::int32_t& lErr) override;
    bool GetTag(KelTag* pTag, std::int32_t& lErr) override;
    bool GetTagChoices(KelTag* pTag, std::int32_t& lErr) override;
    bool MapError(std::int32_t lEngineCode, std::int32_t& lInterfaceCode) override;
    bool IsAvailable(std::int32_t& lErr) override;
    bool ProbeDevice(std::int32_t& lErr) override;

    // The engine's delegate.
    void Destroy() override { delete this; }
    void Unused1() override {}
    bool Unused2() override { return true; }
    void OnError(std::int32_t lCode) override { m_lStoredError = lCode; }
    void OnErrorAsk(std::int32_t lCode, std::int32_t lFlag) override;
    void Unused5() override {}
    void Unused6() override {}
    void OnScanCancelled() override { m_bCancelled = true; }
    bool Unused8() override { return false; }
    void Unused9() override {}
    void OnEngineEvent(std::int32_t lArgument) override;

    bool IsLoaded() const { return static_cast<bool>(m_hEngine); }

private:
    // The device of the stored name among the finder's devices, an element of the array it fills.
    ccap::DeviceInfo* FindByName(KelRef<ccap::Array>& devices, std::int32_t& lErr);
    void FindByAddress(std::int32_t& lErr);
    void ReleaseImage();
    void AdvanceExpected(bool& bSkipped);
    void RunMapping(KelTag* pTag, std::int32_t& lErr, KelMappingMode mode);

    KelInterfaceEventHandler* m_pEventHandler = nullptr;
    // Declared first, released last: nothing of the engine may outlive its library.
    KelModule m_hEngine;
    KelRef<ccap::Controller> m_pController;
    KelRef<ccap::Image> m_pImage;
    CorvoGenSettingsMapping m_Mapping;
    CorvoSeqHandle m_Expected;
    CorvoSeqHandle m_Delivered;
    const std::int32_t m_lConnectionKind;
    std::string m_Address;
    std::string m_DeviceName;
    std::uint8_t m_bFound = 0;
    std::unique_ptr<ImageReader> m_pReader;
    std::atomic<bool> m_bCancelled{false};
    std::atomic<std::int32_t> m_lStoredError{0};
};

// The engine's error map: engine code to interface code; false (and -4528) for a code it does not know.
bool MapEngineError(std::int32_t lEngineCode, std::int32_t& lInterfaceCode);
