#include "scancommand.h"

#include <windows.h>

#include <shlobj.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <optional>
#include <utility>

#include "base/settings.h"
#include "dialogs.h"
#include "imagefile.h"
#include "imaging/codec/jpegcodec.h"
#include "scan.h"
#include "zenthost.h"

namespace zent {

namespace {

constexpr const wchar_t* kModule = L"hnzxxx.kln";
constexpr std::uint32_t kScanType = 1300;
constexpr std::uint32_t kPageSize = 1294;
// Paper sources as the driver numbers them.
constexpr std::int32_t kSourceAuto = 0, kSourceFlatbed = 2, kSourceFeeder = 3, kSourceDuplex = 4;
// A page of at least this size shows how far it has come.
constexpr std::uint64_t kLongPage = 4u << 20;

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

bool ParseLong(const std::wstring& text, std::int32_t& lOut) {
    if (text.empty()) return false;
    wchar_t* pEnd = nullptr;
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &pEnd, 10);
    if (errno || *pEnd || v < INT32_MIN || v > INT32_MAX) return false;
    lOut = static_cast<std::int32_t>(v);
    return true;
}

bool ParseRational(const std::wstring& text, std::int32_t& lNum, std::int32_t& lDen) {
    const std::size_t slash = text.find(L'/');
    lDen = 1;
    if (slash == std::wstring::npos) return ParseLong(text, lNum);
    return ParseLong(text.substr(0, slash), lNum) && ParseLong(text.substr(slash + 1), lDen) && lDen > 0;
}

bool SameText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

std::string FormatNumber(double d) {
    char sz[48];
    if (std::floor(d) == d && std::fabs(d) < 1e15)
        std::snprintf(sz, sizeof sz, "%.0f", d);
    else
        std::snprintf(sz, sizeof sz, "%g", d);
    return sz;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash == 0 ? 1 : slash);
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t szFull[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, szFull, nullptr);
    return n > 0 && n < MAX_PATH * 4 ? std::wstring(szFull, n) : path;
}

struct Setting {
    std::uint32_t wTag = 0;
    std::wstring value;
};

struct Options {
    std::wstring device = SCAN_DEFAULT_DEVICE;
    std::optional<std::int32_t> source; // a paper source number
    bool bDuplex = false;
    std::wstring mode;
    std::optional<std::int32_t> resolution;
    std::wstring pageSize;
    int iPages = 0;
    std::vector<Setting> settings;
    std::optional<ImageFormat> format;
    std::wstring scenario;
    bool bOverwrite = false;
    std::wstring output;
};

std::optional<ImageFormat> FormatOfName(const std::wstring& name) {
    if (name == L"tiff" || name == L"tif") return ImageFormat::Tiff;
    if (name == L"png") return ImageFormat::Png;
    if (name == L"jpeg" || name == L"jpg") return ImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<ImageFormat> FormatOfExtension(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::nullopt;
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    return FormatOfName(ext);
}

const char* FormatName(ImageFormat format) {
    return format == ImageFormat::Tiff ? "tiff" : format == ImageFormat::Png ? "png" : "jpeg";
}

// The choices a setting offers, as the host reads them.
struct Offer {
    std::int16_t nType = 0;
    bool bAny = false;
    bool bRange = false;
    double dMin = 0, dMax = 0, dStep = 0;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

// The pages of one batch into files: one TIFF, or a PNG or JPEG file per page.
class FileSink final : public ScanSink {
public:
    FileSink(ImageFormat format, std::wstring output, bool bOverwrite, std::FILE* out)
        : m_format(format), m_output(std::move(output)), m_bOverwrite(bOverwrite), m_out(out) {
        if (m_format == ImageFormat::Tiff)
            m_tiff = std::make_unique<ImageFile>(ImageFormat::Tiff, m_output, m_bOverwrite);
    }

    void PageBegin(int iPage, const PageTags& tags) override {
        m_iPage = iPage;
        m_layout = LayoutOf(tags);
        m_bytes.clear();
        m_iShown = 0;
        const PageLayout& l = m_layout;
        if (m_format == ImageFormat::Jpeg) {
            if (l.lCompression != COMPRESSION_JPEG)
                Refuse("is no JPEG stream (Compression " + std::to_string(l.lCompression) + ")");
            return;
        }
        if (l.lCompression == COMPRESSION_JPEG) return;
        if (l.lCompression != COMPRESSION_NONE)
            Refuse("has Compression " + std::to_string(l.lCompression) + ", which cannot be written");
        const bool bKnown =
            (l.dwSamples == 1 && (l.dwBits == 1 || l.dwBits == 8)) || (l.dwSamples == 3 && l.dwBits == 8);
        if (!bKnown)
            Refuse("has " + std::to_string(l.dwSamples) + " samples of " + std::to_string(l.dwBits) +
                   " bits, which cannot be written");
        if (l.dwWidth == 0 || l.dwLength == 0 || l.PageBytes() > 0x7FFFFFFF)
            Refuse("has a size of " + std::to_string(l.dwWidth) + " x " + std::to_string(l.dwLength));
        m_bytes.reserve(static_cast<std::size_t>(l.PageBytes()));
    }

    void PageData(const std::uint8_t* pData, std::size_t cbData) override {
        const std::uint64_t cbLimit =
            m_layout.lCompression == COMPRESSION_NONE ? m_layout.PageBytes() : 0x7FFFFFFF;
        if (m_bytes.size() + cbData > cbLimit)
            Refuse("brings more bytes than its tags say (" + std::to_string(cbLimit) + ")");
        m_bytes.insert(m_bytes.end(), pData, pData + cbData);
    }

    void PageEnd(bool bComplete) override {
        if (!bComplete) {
            m_bytes.clear();
            return;
        }
        std::wstring path = m_output;
        if (m_format == ImageFormat::Jpeg) {
            path = NumberedPath(m_output, m_iPage);
            ImageFile file(ImageFormat::Jpeg, path, m_bOverwrite);
            Write(file, [&] {
                file.AddBytes(m_bytes.data(), m_bytes.size());
                file.Commit();
            });
        } else {
            const Raster raster = MakeRaster();
            if (m_format == ImageFormat::Tiff) {
                Write(*m_tiff, [&] { m_tiff->AddFrame(raster); });
            } else {
                path = NumberedPath(m_output, m_iPage);
                ImageFile file(ImageFormat::Png, path, m_bOverwrite);
                Write(file, [&] {
                    file.AddFrame(raster);
                    file.Commit();
                });
            }
        }
        m_bytes.clear();
        if (m_format != ImageFormat::Tiff) m_written.push_back(path);
        std::fprintf(m_out, "page %d: %u x %u, %s, %s dpi, %s, %s\n", m_iPage,
                     static_cast<unsigned>(m_layout.dwWidth), static_cast<unsigned>(m_layout.dwLength),
                     Kind().c_str(), FormatNumber(m_layout.dDpiX).c_str(), m_layout.bBack ? "back" : "front",
                     m_format == ImageFormat::Tiff
                         ? ("frame " + std::to_string(m_tiff->Frames()) + " of " + Narrow(m_output)).c_str()
                         : Narrow(path).c_str());
        std::fflush(m_out);
    }

    void Progress(int iPage, std::uint64_t cbDone, std::uint64_t cbExpected) override {
        if (cbExpected < kLongPage || cbDone >= cbExpected) return;
        const int iPercent = static_cast<int>(cbDone * 100 / cbExpected);
        if (iPercent / 25 <= m_iShown) return;
        m_iShown = iPercent / 25;
        std::fprintf(m_out, "page %d: %d%%\n", iPage, iPercent);
        std::fflush(m_out);
    }

    // Closes the TIFF with the frames it has; nothing is left under a temporary name.
    void Finish() {
        if (!m_tiff) return;
        if (m_tiff->Frames() > 0) {
            Write(*m_tiff, [&] { m_tiff->Commit(); });
            m_written.push_back(m_output);
        }
        m_tiff.reset();
    }

    const std::string& Error() const { return m_error; }
    const std::vector<std::wstring>& Written() const { return m_written; }

private:
    [[noreturn]] void Refuse(const std::string& why) {
        m_error = "page " + std::to_string(m_iPage) + " " + why;
        throw static_cast<int>(KEL_ERR_FILEWRITE);
    }

    template <class F> void Write(ImageFile& file, F&& f) {
        try {
            f();
        } catch (int) {
            m_error = file.Error();
            throw static_cast<int>(KEL_ERR_FILEWRITE);
        }
    }

    std::string Kind() const {
        if (m_layout.lCompression == COMPRESSION_JPEG && m_format == ImageFormat::Jpeg)
            return m_layout.dwSamples == 3 ? "colour JPEG" : "grey JPEG";
        if (m_layout.dwSamples == 3) return "24-bit colour";
        return m_layout.dwBits == 1 ? "1-bit" : std::to_string(m_layout.dwBits) + "-bit grey";
    }

    // The page as the encoders take it: 1 bit set for white, grey rising to white, RGB.
    Raster MakeRaster() {
        Raster r;
        r.dDpiX = m_layout.dDpiX;
        r.dDpiY = m_layout.dDpiY;
        if (m_layout.lCompression == COMPRESSION_JPEG) {
            kelcodec::Bitmap bitmap;
            const long hr = kelcodec::DecodeImage(m_bytes.data(), m_bytes.size(), bitmap);
            if (hr != 0) {
                char sz[16];
                std::snprintf(sz, sizeof sz, "0x%08lx", static_cast<unsigned long>(hr));
                Refuse(std::string("brings a JPEG stream that cannot be read (") + sz + ")");
            }
            r.dwWidth = bitmap.dwWidth;
            r.dwHeight = bitmap.dwHeight;
            r.dwBits = bitmap.dwSamples * 8;
            r.dwStride = bitmap.dwWidth * bitmap.dwSamples;
            r.pixels = std::move(bitmap.pixels);
            return r;
        }
        if (m_bytes.size() != m_layout.PageBytes())
            Refuse("ended after " + std::to_string(m_bytes.size()) + " of its " +
                   std::to_string(m_layout.PageBytes()) + " bytes");
        r.dwWidth = m_layout.dwWidth;
        r.dwHeight = m_layout.dwLength;
        r.dwBits = m_layout.dwSamples * m_layout.dwBits;
        r.dwStride = static_cast<std::uint32_t>(m_layout.LineBytes());
        r.pixels = std::move(m_bytes);
        m_bytes.clear();
        // Zero is white here: the encoders' black-and-white and grey count up to white.
        if (m_layout.dwSamples == 1 && m_layout.lPhotometric == PHOTOMETRIC_WHITE_IS_ZERO)
            for (std::uint8_t& b : r.pixels)
                b = static_cast<std::uint8_t>(~b);
        return r;
    }

    ImageFormat m_format;
    std::wstring m_output;
    bool m_bOverwrite;
    std::FILE* m_out;
    std::unique_ptr<ImageFile> m_tiff;
    int m_iPage = 0;
    PageLayout m_layout;
    std::vector<std::uint8_t> m_bytes;
    int m_iShown = 0;
    std::vector<std::wstring> m_written;
    std::string m_error;
};

// Sets an environment variable for the life of the scope and puts the old value back.
class EnvironmentScope {
public:
    EnvironmentScope(const wchar_t* pszName, const std::wstring& value) : m_name(pszName) {
        wchar_t szOld[MAX_PATH * 4];
        const DWORD n = GetEnvironmentVariableW(pszName, szOld, MAX_PATH * 4);
        if (n > 0 && n < MAX_PATH * 4) m_old = std::wstring(szOld, n);
        SetEnvironmentVariableW(pszName, value.c_str());
    }
    ~EnvironmentScope() { SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

class ScanJob {
public:
    ScanJob(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    int Run(const std::vector<std::wstring>& args, const std::wstring& moduleFolder);

private:
    int Parse(const std::vector<std::wstring>& args);
    int Bad(const std::string& text) {
        std::fprintf(m_err, "zenthost scan: %s\n", text.c_str());
        return SCAN_EXIT_BAD_INPUT;
    }
    int Failed(const std::string& text) {
        std::fprintf(m_err, "zenthost scan: %s\n", text.c_str());
        return SCAN_EXIT_FAILED;
    }
    // The driver's own text for an answer (message 544), with the error number.
    std::string Explain(KelResult r);
    int WriteDevice();
    int Configure();
    std::optional<Offer> ReadOffer(std::uint32_t wTag, std::string& why);
    // Checks value against the setting's choices, then sets it; an exit code, 0 when set.
    int Apply(const std::string& what, std::uint32_t wTag, const std::wstring& value);
    void ShowDialogs();

    std::FILE* m_out;
    std::FILE* m_err;
    Options m_o;
    ImageFormat m_format = ImageFormat::Tiff;
    Host m_host;
    DialogAnswerer* m_pAnswerer = nullptr;
    std::size_t m_dialogsShown = 0;
};

int ScanJob::Parse(const std::vector<std::wstring>& args) {
    bool bOutput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool bHasValue = i + 1 < args.size();
        auto value = [&]() -> const std::wstring& { return args[++i]; };
        const std::string name = Narrow(arg);
        if (arg == L"--duplex") {
            m_o.bDuplex = true;
        } else if (arg == L"--overwrite") {
            m_o.bOverwrite = true;
        } else if (arg.rfind(L"--", 0) == 0 && arg.size() > 2) {
            if (!bHasValue) return Bad(name + " needs a value");
            const std::wstring& v = value();
            const std::string text = Narrow(v);
            if (arg == L"--device") {
                if (v.find(L" on ") == std::wstring::npos || v.find_first_of(L"\r\n") != std::wstring::npos)
                    return Bad("--device \"" + text + "\": give it as \"MODEL on CONNECTION\"");
                m_o.device = v;
            } else if (arg == L"--source") {
                if (v == L"auto")
                    m_o.source = kSourceAuto;
                else if (v == L"flatbed")
                    m_o.source = kSourceFlatbed;
                else if (v == L"feeder")
                    m_o.source = kSourceFeeder;
                else
                    return Bad("--source " + text + ": auto, flatbed or feeder");
            } else if (arg == L"--mode") {
                if (v != L"bw" && v != L"gray" && v != L"color")
                    return Bad("--mode " + text + ": bw, gray or color");
                m_o.mode = v;
            } else if (arg == L"--resolution") {
                std::int32_t l = 0;
                if (!ParseLong(v, l) || l <= 0)
                    return Bad("--resolution " + text + ": dots per inch, a whole number");
                m_o.resolution = l;
            } else if (arg == L"--page-size") {
                m_o.pageSize = v;
            } else if (arg == L"--pages") {
                std::int32_t l = 0;
                if (!ParseLong(v, l) || l <= 0) return Bad("--pages " + text + ": a number of pages from 1");
                m_o.iPages = l;
            } else if (arg == L"--set") {
                const std::size_t eq = v.find(L'=');
                std::int32_t lTag = 0;
                if (eq == std::wstring::npos || !ParseLong(v.substr(0, eq), lTag) || lTag <= 0 ||
                    lTag > 0xFFFF)
                    return Bad("--set " + text + ": give it as TAG=VALUE with the tag's number");
                m_o.settings.push_back({static_cast<std::uint32_t>(lTag), v.substr(eq + 1)});
            } else if (arg == L"--format") {
                m_o.format = FormatOfName(v);
                if (!m_o.format) return Bad("--format " + text + ": tiff, png or jpeg");
            } else if (arg == L"--scenario") {
                m_o.scenario = v;
            } else {
                ScanUsage(m_err);
                return Bad("unknown option " + name);
            }
        } else {
            if (bOutput) return Bad("one OUTPUT only (\"" + name + "\" is a second)");
            m_o.output = arg;
            bOutput = true;
        }
    }
    if (!bOutput) {
        ScanUsage(m_err);
        return Bad("no OUTPUT given");
    }
    if (m_o.bDuplex && m_o.source == kSourceFlatbed)
        return Bad("--duplex scans from the feeder, not the flatbed");
    if (m_o.format) {
        m_format = *m_o.format;
    } else if (const auto byName = FormatOfExtension(m_o.output)) {
        m_format = *byName;
    } else {
        return Bad("\"" + Narrow(m_o.output) + "\": no format known by its extension; give --format");
    }
    if (!m_o.scenario.empty()) {
        m_o.scenario = FullPath(m_o.scenario);
        const DWORD dw = GetFileAttributesW(m_o.scenario.c_str());
        if (dw == INVALID_FILE_ATTRIBUTES || (dw & FILE_ATTRIBUTE_DIRECTORY))
            return Bad("--scenario " + Narrow(m_o.scenario) + ": no such file");
    }
    const std::wstring folder = FolderOf(m_o.output);
    const DWORD dwFolder = GetFileAttributesW(folder.c_str());
    if (dwFolder == INVALID_FILE_ATTRIBUTES || !(dwFolder & FILE_ATTRIBUTE_DIRECTORY))
        return Bad("\"" + Narrow(folder) + "\": no such folder for the output");
    const std::wstring first = m_format == ImageFormat::Tiff ? m_o.output : NumberedPath(m_o.output, 1);
    if (!m_o.bOverwrite && Exists(first))
        return Bad("\"" + Narrow(first) + "\" exists; --overwrite replaces it");
    return 0;
}

std::string ScanJob::Explain(KelResult r) {
    char szText[KEL_EXTENDED_ERROR_LENGTH] = {};
    const int iCode = KelErrorNumber(r);
    // The plain code: a packed id would first be asked of the next driver, this host, which has no texts.
    if (m_host.Handle())
        m_host.Send(KEL_DRV_GET_STRING, static_cast<KelWord>(iCode), reinterpret_cast<KelWord>(szText));
    std::string text = szText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "no text for it";
    return text + " (error " + std::to_string(iCode) + ")";
}

int ScanJob::WriteDevice() {
    const std::string error = WriteDeviceSetting(kModule, m_o.device);
    return error.empty() ? 0 : Failed(error);
}

std::optional<Offer> ScanJob::ReadOffer(std::uint32_t wTag, std::string& why) {
    Offer offer;
    std::uint32_t dwFlags = 0;
    KelResult r = m_host.Send(KEL_TAG_GET_TYPE, KelTagParam(wTag), reinterpret_cast<KelWord>(&offer.nType));
    if (r >= 0) r = m_host.Send(KEL_CHOICE_GET_FLAGS, KelTagParam(wTag), reinterpret_cast<KelWord>(&dwFlags));
    if (r < 0) {
        why = Explain(r);
        return std::nullopt;
    }
    auto number = [&](std::uint32_t wIndex, double& d) {
        if (offer.nType == KEL_TYPE_RATIONAL) {
            std::int32_t a[2] = {0, 1};
            const KelResult rr =
                m_host.Send(KEL_CHOICE_GET_RATIONAL, KelTagParam(wTag, wIndex), reinterpret_cast<KelWord>(a));
            d = a[1] ? static_cast<double>(a[0]) / a[1] : 0;
            return rr;
        }
        std::int32_t l = 0;
        const KelResult rr =
            m_host.Send(KEL_CHOICE_GET_LONG, KelTagParam(wTag, wIndex), reinterpret_cast<KelWord>(&l));
        d = l;
        return rr;
    };
    if (dwFlags & KEL_CHOICE_KIND_ANY) {
        offer.bAny = true;
        return offer;
    }
    if ((dwFlags & KEL_CHOICE_KIND_RANGE) && !(dwFlags & KEL_CHOICE_KIND_LIST) &&
        offer.nType != KEL_TYPE_ASCII) {
        offer.bRange = true;
        if ((r = number(KEL_CHOICE_FIRST, offer.dMin)) >= 0 && (r = number(KEL_CHOICE_LAST, offer.dMax)) >= 0)
            r = number(KEL_CHOICE_STEP, offer.dStep);
        if (r < 0) {
            why = Explain(r);
            return std::nullopt;
        }
        return offer;
    }
    std::uint16_t wCount = 0;
    r = m_host.Send(KEL_CHOICE_GET_COUNT, KelTagParam(wTag), reinterpret_cast<KelWord>(&wCount));
    for (std::uint16_t i = 0; r >= 0 && i < wCount; ++i) {
        if (offer.nType != KEL_TYPE_ASCII) {
            double d = 0;
            if ((r = number(i, d)) < 0) break;
            offer.numbers.push_back(d);
        }
        std::uint16_t wLength = 0;
        r = m_host.Send(KEL_CHOICE_GET_ASCII_LEN, KelTagParam(wTag, i), reinterpret_cast<KelWord>(&wLength));
        if (r < 0) break;
        std::string text(static_cast<std::size_t>(wLength) + 1, '\0');
        r = m_host.Send(KEL_CHOICE_GET_ASCII, KelTagParam(wTag, i), reinterpret_cast<KelWord>(text.data()));
        text.resize(std::strlen(text.c_str()));
        offer.texts.push_back(text);
    }
    if (r < 0) {
        why = Explain(r);
        return std::nullopt;
    }
    return offer;
}

int ScanJob::Apply(const std::string& what, std::uint32_t wTag, const std::wstring& value) {
    std::string why;
    const std::optional<Offer> offer = ReadOffer(wTag, why);
    const std::string tagText = "tag " + std::to_string(wTag);
    if (!offer) return Bad(what + ": " + tagText + ": " + why);
    std::int32_t lValue = 0, lDen = 1;
    std::string text = Narrow(value);
    double dValue = 0;
    switch (offer->nType) {
    case KEL_TYPE_LONG:
        if (!ParseLong(value, lValue)) return Bad(what + ": " + tagText + " takes a whole number");
        dValue = lValue;
        break;
    case KEL_TYPE_RATIONAL:
        if (!ParseRational(value, lValue, lDen)) return Bad(what + ": " + tagText + " takes a number or N/D");
        dValue = static_cast<double>(lValue) / lDen;
        break;
    case KEL_TYPE_ASCII:
        break;
    default:
        return Bad(what + ": " + tagText + " has no value a host can set");
    }
    bool bOffered = offer->bAny;
    std::string offered;
    if (offer->bRange) {
        const double dStep = offer->dStep > 0 ? offer->dStep : 0;
        bOffered = dValue >= offer->dMin - 1e-9 && dValue <= offer->dMax + 1e-9 &&
                   (dStep == 0 || std::fabs(std::remainder(dValue - offer->dMin, dStep)) < 1e-6);
        offered = FormatNumber(offer->dMin) + " to " + FormatNumber(offer->dMax);
        if (dStep != 0 && dStep != 1) offered += " in steps of " + FormatNumber(dStep);
    } else if (!offer->bAny) {
        for (std::size_t i = 0; i < offer->texts.size(); ++i) {
            if (offer->nType == KEL_TYPE_ASCII) {
                // A page size may be named without its dimensions: "Letter" for "Letter - 8.5 x 11 in".
                const std::string& choice = offer->texts[i];
                const std::size_t dash = choice.find(" - ");
                if (!bOffered && (SameText(choice, text) ||
                                  (dash != std::string::npos && SameText(choice.substr(0, dash), text)))) {
                    bOffered = true;
                    text = offer->texts[i]; // the driver's own spelling
                }
                offered += (i ? ", \"" : "\"") + offer->texts[i] + "\"";
            } else {
                const double d = offer->numbers[i];
                bOffered = bOffered || std::fabs(d - dValue) < 1e-6;
                const std::string number = FormatNumber(d);
                offered += (i ? ", " : "") + number;
                if (!offer->texts[i].empty() && offer->texts[i] != number)
                    offered += " (" + offer->texts[i] + ")";
            }
        }
        if (offered.empty()) offered = "nothing";
    }
    if (!bOffered)
        return Bad(what + ": " + tagText + " does not offer " + Narrow(value) + "; it offers " + offered);
    KelResult r = 0;
    if (offer->nType == KEL_TYPE_LONG) {
        r = m_host.Send(KEL_TAG_SET_LONG, KelTagParam(wTag), static_cast<KelWord>(lValue));
    } else if (offer->nType == KEL_TYPE_RATIONAL) {
        std::int32_t a[2] = {lValue, lDen};
        r = m_host.Send(KEL_TAG_SET_RATIONAL, KelTagParam(wTag), reinterpret_cast<KelWord>(a));
    } else {
        r = m_host.Send(KEL_TAG_SET_ASCII, KelTagParam(wTag), reinterpret_cast<KelWord>(text.c_str()));
    }
    if (r < 0)
        return Bad(what + ": the driver refused " + tagText + " = " + Narrow(value) + ": " + Explain(r));
    return 0;
}

int ScanJob::Configure() {
    if (m_o.source || m_o.bDuplex) {
        const std::int32_t lSource = m_o.bDuplex ? kSourceDuplex : *m_o.source;
        const std::string what = m_o.bDuplex ? "--duplex" : "--source";
        if (int e = Apply(what, kScanType, std::to_wstring(lSource))) return e;
    }
    if (!m_o.pageSize.empty())
        if (int e = Apply("--page-size", kPageSize, m_o.pageSize)) return e;
    if (!m_o.mode.empty()) {
        const bool bColour = m_o.mode == L"color";
        const bool bGrey = m_o.mode == L"gray";
        const std::string what = "--mode " + Narrow(m_o.mode);
        // Samples first: the depths offered depend on them.
        if (int e = Apply(what, TAG_SAMPLES_PER_PIXEL, bColour ? L"3" : L"1")) return e;
        if (int e = Apply(what, TAG_BITS_PER_SAMPLE, bColour || bGrey ? L"8" : L"1")) return e;
    }
    // Encoded files are made here from raw pages; a JPEG file is the driver's stream itself.
    const std::int32_t lCompression = m_format == ImageFormat::Jpeg ? COMPRESSION_JPEG : COMPRESSION_NONE;
    if (int e = Apply(std::string("--format ") + FormatName(m_format), TAG_COMPRESSION,
                      std::to_wstring(lCompression)))
        return e;
    if (m_o.resolution) {
        const std::wstring dpi = std::to_wstring(*m_o.resolution);
        if (int e = Apply("--resolution", TAG_X_RESOLUTION, dpi)) return e;
        if (int e = Apply("--resolution", TAG_Y_RESOLUTION, dpi)) return e;
    }
    for (const Setting& s : m_o.settings)
        if (int e = Apply("--set " + std::to_string(s.wTag) + "=" + Narrow(s.value), s.wTag, s.value))
            return e;
    return 0;
}

void ScanJob::ShowDialogs() {
    if (!m_pAnswerer) return;
    const auto& seen = m_pAnswerer->Seen();
    for (; m_dialogsShown < seen.size(); ++m_dialogsShown)
        std::fprintf(m_err, "zenthost scan: the driver's dialog \"%s\" was cancelled\n",
                     seen[m_dialogsShown].caption.c_str());
}

int ScanJob::Run(const std::vector<std::wstring>& args, const std::wstring& moduleFolder) {
    if (int e = Parse(args)) return e;
    if (int e = WriteDevice()) return e;
    std::optional<EnvironmentScope> scenario;
    if (!m_o.scenario.empty()) scenario.emplace(SCAN_SCENARIO_VARIABLE, m_o.scenario);

    // A capture host's main window owns the driver's dialogs; no one is there to answer them.
    HostMainWindow mainWindow;
    DialogAnswerer answerer;
    m_pAnswerer = &answerer;
    struct AnswererScope {
        DialogAnswerer*& p;
        ~AnswererScope() { p = nullptr; }
    } answererScope{m_pAnswerer};

    if (!m_host.Load(moduleFolder, kModule)) return Failed(m_host.LastError());
    KelResult r = m_host.CreateDriver();
    if (r < 0) return Failed("the driver was not created: " + Explain(r));
    if ((r = m_host.ChainToHost()) < 0) {
        const std::string text = Explain(r);
        m_host.DestroyDriver();
        return Failed("the host was not chained: " + text);
    }
    r = m_host.Send(KEL_DRV_SDRIVER);
    ShowDialogs();
    if (r < 0) {
        const std::string text = Explain(r);
        m_host.DestroyDriver();
        return Failed("the driver did not start on \"" + Narrow(m_o.device) + "\": " + text);
    }
    if (int e = Configure()) {
        m_host.DestroyDriver();
        return e;
    }

    FileSink sink(m_format, m_o.output, m_o.bOverwrite, m_out);
    ScanOptions options;
    options.iMaxPages = m_o.iPages;
    // The flatbed always holds a page: it gives one unless asked for more. Automatic takes the feeder's
    // pages, then falls back to the flatbed.
    if (!m_o.bDuplex && m_o.source == kSourceFlatbed && options.iMaxPages == 0) options.iMaxPages = 1;
    options.bUntilFeederEmpty = !m_o.bDuplex && (!m_o.source || m_o.source == kSourceAuto);
    ScanResult result;
    std::string failure;
    try {
        result = Scan(m_host, sink, options);
    } catch (int) {
        failure = sink.Error();
    }
    try {
        sink.Finish();
    } catch (int) {
        if (failure.empty()) failure = sink.Error();
    }
    ShowDialogs();
    if (failure.empty() && result.result < 0) {
        const int iPage = result.iPages + 1;
        const bool bNoPage = result.iPages == 0 && KelErrorNumber(result.result) == KEL_ERR_NOPAGE;
        failure = (bNoPage ? std::string("no page: ") : "page " + std::to_string(iPage) + ": ") +
                  Explain(result.result);
    }
    const KelResult ended = m_host.DestroyDriver();
    if (failure.empty() && ended < 0) failure = "the driver did not end cleanly: " + Explain(ended);

    const auto& written = sink.Written();
    std::fprintf(m_out, "%d page%s, %llu bytes from the driver", result.iPages, result.iPages == 1 ? "" : "s",
                 static_cast<unsigned long long>(result.cbBytes));
    if (written.size() == 1)
        std::fprintf(m_out, ", written to %s", Narrow(written[0]).c_str());
    else if (written.size() > 1)
        std::fprintf(m_out, ", written to %s ... %s", Narrow(written.front()).c_str(),
                     Narrow(written.back()).c_str());
    std::fprintf(m_out, "\n");
    std::fflush(m_out);
    if (!failure.empty()) return Failed(failure);
    return SCAN_EXIT_DONE;
}

} // namespace

void ScanUsage(std::FILE* err) {
    std::fprintf(err,
                 "usage: zenthost scan [--device \"MODEL on CONNECTION\"] [--source auto|flatbed|feeder]\n"
                 "                     [--duplex] [--mode bw|gray|color] [--resolution DPI]\n"
                 "                     [--page-size TEXT] [--pages N] [--set TAG=VALUE]...\n"
                 "                     [--format tiff|png|jpeg] [--scenario FILE] [--overwrite] OUTPUT\n");
}

int ScanCommand(const std::vector<std::wstring>& args, const std::wstring& moduleFolder, std::FILE* out,
                std::FILE* err) {
    ScanJob job(out, err);
    return job.Run(args, moduleFolder);
}

} // namespace zent
