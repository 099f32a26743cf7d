/*
 * Runs one scan batch from the command line into image files, and keeps the driver's device in the
 * per-user settings file. ScanJob::Run takes the steps in a fixed order: parse the words, check
 * the outputs, store the device, load and start the driver, set the options, scan, close the
 * files, end the driver. Pages travel from Scan into a FileSink, which collects a page's bytes and
 * hands them on when the page ends. Errors in files or pages travel as a thrown int with the text
 * left in the sink; the other steps return an exit code, where 0 means carry on.
 */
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
#include "enginejournal.h"
#include "imagefile.h"
#include "imaging/codec/jpegcodec.h"
#include "scan.h"
#include "settings.h"
#include "words.h"
#include "zenthost.h"

namespace zent {

namespace {

// Besides naming the module to load, the part before the dot is the section StoreDevice writes and
// StoredDevice reads, so a change here also moves where the device is kept.
constexpr const wchar_t* kModule = L"hnzxxx.kln";
// Numbers of two settings that Configure passes to Apply: the first takes one of the paper source
// numbers below, the second the text given with --page-size.
constexpr std::uint32_t kScanType = 1300;
constexpr std::uint32_t kPageSize = 1294;
// Paper sources as the driver numbers them.
constexpr std::int32_t kSourceAuto = 0, kSourceFlatbed = 2, kSourceFeeder = 3, kSourceDuplex = 4;
// A page of at least this size shows how far it has come.
constexpr std::uint64_t kLongPage = 4u << 20;

// A bare file name gives ".", so the folder check in PrepareOutputs then looks at the current
// folder. For a slash in first place, as in "\scan.tif", one character is kept, because an empty
// string would name no folder.
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash == 0 ? 1 : slash);
}

// GetFullPathNameW returns the needed size instead of the length when the buffer is too small, so
// a result of MAX_PATH * 4 or more counts as failure. On failure the path comes back as it was
// given.
std::wstring FullPath(const std::wstring& path) {
    wchar_t szFull[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, szFull, nullptr);
    return n > 0 && n < MAX_PATH * 4 ? std::wstring(szFull, n) : path;
}

struct Setting {
    std::uint32_t wTag = 0;
    std::wstring value;
    std::wstring given; // as the command line named it
};

// What Parse collected. An empty optional, an empty string or iPages 0 means the option was not
// given, and Configure then leaves that setting as the driver has it. The format is the exception:
// Configure sets the compression for it in any case.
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

// The comparison is case-sensitive, so "--format PNG" is turned down, while FormatOfExtension
// lowers the extension before it asks here.
std::optional<ImageFormat> FormatOfName(const std::wstring& name) {
    if (name == L"tiff" || name == L"tif") return ImageFormat::Tiff;
    if (name == L"png") return ImageFormat::Png;
    if (name == L"jpeg" || name == L"jpg") return ImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<ImageFormat> FormatOfExtension(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    // A dot before the last slash belongs to a folder: "C:\my.scans\page" has no extension, while
    // "C:\my.scans\page.TIF" gives "tif" and so a TIFF.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::nullopt;
    std::wstring ext = path.substr(dot + 1);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    return FormatOfName(ext);
}

const char* FormatName(ImageFormat format) {
    return format == ImageFormat::Tiff ? "tiff" : format == ImageFormat::Png ? "png" : "jpeg";
}

// The pages of one batch into files: one TIFF, or a PNG or JPEG file per page.
class FileSink final : public ScanSink {
public:
    // A TIFF is one file for the whole batch, so its ImageFile lives as long as the sink, until
    // Finish. For PNG and JPEG m_tiff stays null and PageEnd makes a file for each page.
    FileSink(ImageFormat format, std::wstring output, bool bOverwrite, std::FILE* out)
        : m_format(format), m_output(std::move(output)), m_bOverwrite(bOverwrite), m_out(out) {
        if (m_format == ImageFormat::Tiff)
            m_tiff = std::make_unique<ImageFile>(ImageFormat::Tiff, m_output, m_bOverwrite);
    }

    // The TIFF's temporary file, made before any page.
    void Prepare() {
        if (m_tiff) Write(*m_tiff, [&] { m_tiff->Prepare(); });
    }

    // Checks the page's tags before any byte is stored, so a page that cannot be written stops the
    // batch at its start. The state of the page before, bytes and shown progress alike, is cleared
    // here.
    void PageBegin(int iPage, const PageTags& tags) override {
        m_iPage = iPage;
        m_layout = LayoutOf(tags);
        m_bytes.clear();
        m_iShown = 0;
        const PageLayout& l = m_layout;
        // The JPEG file is the driver's stream unchanged, so a page that is not compressed that
        // way cannot be used. Configure asks for this compression, but a later --set may have
        // changed it.
        if (m_format == ImageFormat::Jpeg) {
            if (l.lCompression != COMPRESSION_JPEG)
                Refuse("is no JPEG stream (Compression " + std::to_string(l.lCompression) + ")");
            return;
        }
        // A JPEG page bound for a TIFF or PNG skips the checks of samples and size below, because
        // MakeRaster takes those from the decoded picture and not from the tags.
        if (l.lCompression == COMPRESSION_JPEG) return;
        if (l.lCompression != COMPRESSION_NONE)
            Refuse("has Compression " + std::to_string(l.lCompression) + ", which cannot be written");
        // Raw pages are accepted as 1-bit or 8-bit with one sample, or 8-bit with three.
        // MakeRaster passes the bytes on without converting depths, so a new combination here
        // needs support there too.
        const bool bKnown =
            (l.dwSamples == 1 && (l.dwBits == 1 || l.dwBits == 8)) || (l.dwSamples == 3 && l.dwBits == 8);
        if (!bKnown)
            Refuse("has " + std::to_string(l.dwSamples) + " samples of " + std::to_string(l.dwBits) +
                   " bits, which cannot be written");
        // The product is checked before the reserve below, so a wrong size tag ends in a message
        // and not in a huge allocation.
        if (l.dwWidth == 0 || l.dwLength == 0 || l.PageBytes() > 0x7FFFFFFF)
            Refuse("has a size of " + std::to_string(l.dwWidth) + " x " + std::to_string(l.dwLength));
        m_bytes.reserve(static_cast<std::size_t>(l.PageBytes()));
    }

    void PageData(const std::uint8_t* pData, std::size_t cbData) override {
        // The tags fix the length of a raw page exactly. A compressed page has no length known
        // beforehand, so it gets a fixed ceiling of 0x7FFFFFFF bytes.
        const std::uint64_t cbLimit =
            m_layout.lCompression == COMPRESSION_NONE ? m_layout.PageBytes() : 0x7FFFFFFF;
        // Tested before the insert, so the buffer does not grow past the limit. Too few bytes
        // cannot be seen here; MakeRaster finds that at the end of the page.
        if (m_bytes.size() + cbData > cbLimit)
            Refuse("brings more bytes than its tags say (" + std::to_string(cbLimit) + ")");
        m_bytes.insert(m_bytes.end(), pData, pData + cbData);
    }

    void PageEnd(bool bComplete) override {
        // A page that broke off leaves no file, no frame and no line in the output; its bytes are
        // dropped.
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
            // Made outside Write on purpose: MakeRaster reports through Refuse, and inside Write
            // the catch would replace that message with the file's own error text.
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
        // A PNG or JPEG is committed by now and can be listed. The TIFF is listed by Finish, once
        // its commit has succeeded.
        if (m_format != ImageFormat::Tiff) m_written.push_back(path);
        // Printed after the file or frame was written, so a failed page gets no line. The
        // temporary strings behind the c_str() calls live until fprintf returns.
        std::fprintf(m_out, "page %d: %u x %u, %s, %s dpi, %s, %s\n", m_iPage,
                     static_cast<unsigned>(m_layout.dwWidth), static_cast<unsigned>(m_layout.dwLength),
                     Kind().c_str(), FormatNumber(m_layout.dDpiX).c_str(), m_layout.bBack ? "back" : "front",
                     m_format == ImageFormat::Tiff
                         ? ("frame " + std::to_string(m_tiff->Frames()) + " of " + Utf8(m_output)).c_str()
                         : Utf8(path).c_str());
        std::fflush(m_out);
    }

    // Reports a long page at most once per quarter. With 30% done, 30 / 25 is 1, which exceeds the
    // 0 set by PageBegin, so "30%" is printed; 45% gives 1 again and stays silent; 52% gives 2 and
    // prints. A finished page is left to PageEnd's line.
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
        // Without a frame the file is not committed, and nothing is listed as written. Run calls
        // this after a failed scan too, so the frames that came before the failure are kept.
        if (m_tiff->Frames() > 0) {
            Write(*m_tiff, [&] { m_tiff->Commit(); });
            m_written.push_back(m_output);
        }
        m_tiff.reset();
    }

    const std::string& Error() const { return m_error; }
    const std::vector<std::wstring>& Written() const { return m_written; }

private:
    // Leaves the text in m_error and throws an int, which Run catches around Scan and around
    // Finish. The message begins with the page, for example "page 3 has a size of 0 x 0".
    [[noreturn]] void Refuse(const std::string& why) {
        m_error = "page " + std::to_string(m_iPage) + " " + why;
        throw static_cast<int>(KEL_ERR_FILEWRITE);
    }

    // Turns an int thrown by an ImageFile into the sink's own error. The text must be copied here,
    // because PageEnd's file objects are local and gone by the time Run asks for Error().
    template <class F> void Write(ImageFile& file, F&& f) {
        try {
            f();
        } catch (int) {
            m_error = file.Error();
            throw static_cast<int>(KEL_ERR_FILEWRITE);
        }
    }

    // Describes what was stored: a JPEG stream is named as such only when it goes into a JPEG
    // file. Decoded for a TIFF or PNG, it is described by its samples and bits.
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
            // The size and depth come from the decoder. A picture 2480 wide with 3 samples gives
            // 24 bits and a stride of 7440 bytes, so the rows carry no padding. The resolution
            // still comes from the tags.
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
        // PageData already stops a page that is too long, so what fails here is a page that ended
        // early. An encoder given dwHeight rows would otherwise read past the end of the pixels.
        if (m_bytes.size() != m_layout.PageBytes())
            Refuse("ended after " + std::to_string(m_bytes.size()) + " of its " +
                   std::to_string(m_layout.PageBytes()) + " bytes");
        r.dwWidth = m_layout.dwWidth;
        r.dwHeight = m_layout.dwLength;
        r.dwBits = m_layout.dwSamples * m_layout.dwBits;
        r.dwStride = static_cast<std::uint32_t>(m_layout.LineBytes());
        // The buffer is moved, not copied, since a page can be large. The clear afterwards puts
        // the moved-from vector into a known empty state for the next page.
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
    // Quarters of the current page already reported by Progress; PageBegin sets it back to 0.
    int m_iShown = 0;
    std::vector<std::wstring> m_written;
    // The last failure's text, set by Refuse or Write just before they throw. It has meaning only
    // after a catch.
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
    // A null value removes the variable, which is how it stood if there was no old value to put
    // back.
    ~EnvironmentScope() { SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }
    // A copy would restore the variable twice, the first time while the other scope still needs
    // it.
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

// One run of the command; its members carry the state from step to step. An object serves a single
// Run: Parse adds to m_o without resetting it, and m_dialogsShown counts on.
class ScanJob {
public:
    ScanJob(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}

    int Run(const std::vector<std::wstring>& args, const std::wstring& moduleFolder);

private:
    int Parse(const std::vector<std::wstring>& args);
    // Bad and Failed print the message and return the exit code, so a step can end with "return
    // Bad(...)". Bad is for input the user can change, Failed for the driver or a file.
    int Bad(const std::string& text) {
        std::fprintf(m_err, "zenthost scan: %s\n", text.c_str());
        return SCAN_EXIT_BAD_INPUT;
    }
    int Failed(const std::string& text) {
        std::fprintf(m_err, "zenthost scan: %s\n", text.c_str());
        return SCAN_EXIT_FAILED;
    }
    // Every file the batch will write can be made: checked, and the first one's temporary file created,
    // before the driver feeds a sheet.
    int PrepareOutputs();
    int WriteDevice();
    int Configure();
    // Checks value against the setting's choices, then sets it; an exit code, 0 when set.
    int Apply(const std::string& what, std::uint32_t wTag, const std::wstring& value);
    void ShowDialogs();

    std::FILE* m_out;
    std::FILE* m_err;
    Options m_o;
    ImageFormat m_format = ImageFormat::Tiff;
    bool m_bHelp = false;
    // Empty until PrepareOutputs has passed its checks; Run dereferences it afterwards without
    // testing.
    std::unique_ptr<FileSink> m_pSink;
    Host m_host;
    // Points at a local of Run and is set back to null when Run leaves; ShowDialogs does nothing
    // while it is null.
    DialogAnswerer* m_pAnswerer = nullptr;
    // How many of the answerer's dialogs have been reported, so the second ShowDialogs call in Run
    // does not repeat those of the first.
    std::size_t m_dialogsShown = 0;
};

int ScanJob::Parse(const std::vector<std::wstring>& given) {
    const std::vector<std::wstring> args = SplitOptions(given);
    bool bOutput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool bHasValue = i + 1 < args.size();
        // Moves i on to the value, so the loop does not take it for an argument of its own. Call
        // it once per option, and only after bHasValue has been tested.
        auto value = [&]() -> const std::wstring& { return args[++i]; };
        const std::string name = Utf8(arg);
        if (IsHelp(arg)) {
            m_bHelp = true;
            return 0;
        } else if (arg == L"--duplex") {
            m_o.bDuplex = true;
        } else if (arg == L"--overwrite") {
            m_o.bOverwrite = true;
        } else if (arg.rfind(L"--", 0) == 0 && arg.size() > 2) {
            if (!bHasValue) return Bad(name + " needs a value");
            const std::wstring& v = value();
            const std::string text = Utf8(v);
            if (arg == L"--device") {
                // StoreDevice splits the text at " on ", so it has to be there. Line breaks are
                // turned down because the text becomes entries in a line-based settings file.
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
                // Split at the first equals sign, so the value may contain more of them: "A=B=C"
                // sets A to "B=C". An empty value is let through here and left to SetSetting.
                const std::size_t eq = v.find(L'=');
                if (eq == std::wstring::npos || eq == 0)
                    return Bad("--set " + text + ": give it as NAME=VALUE or NUMBER=VALUE");
                const std::optional<std::uint32_t> wTag = SettingNumber(v.substr(0, eq));
                if (!wTag)
                    return Bad("--set " + text + ": no setting is named \"" + Utf8(v.substr(0, eq)) +
                               "\"; give its catalogue name or number (zenthost run lists them)");
                m_o.settings.push_back({*wTag, v.substr(eq + 1), v});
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
            if (arg == L"-")
                return Bad("OUTPUT \"-\": the pages go to files, not to standard output; give a file name");
            m_o.output = arg;
            bOutput = true;
        }
    }
    if (!bOutput) {
        ScanUsage(m_err);
        return Bad("no OUTPUT given");
    }
    // --duplex together with auto or feeder is fine; Configure then sends the duplex source and
    // passes over --source.
    if (m_o.bDuplex && m_o.source == kSourceFlatbed)
        return Bad("--duplex scans from the feeder, not the flatbed");
    // --format wins over the extension, so "--format png scan.tif" writes PNG data. The extension
    // is looked at only when the option is missing.
    if (m_o.format) {
        m_format = *m_o.format;
    } else if (const auto byName = FormatOfExtension(m_o.output)) {
        m_format = *byName;
    } else {
        return Bad("\"" + Utf8(m_o.output) + "\": no format known by its extension; give --format");
    }
    if (!m_o.scenario.empty()) {
        // Made absolute before it goes into the environment variable, so the file found does not
        // depend on the current folder of whoever reads it.
        m_o.scenario = FullPath(m_o.scenario);
        const DWORD dw = GetFileAttributesW(m_o.scenario.c_str());
        if (dw == INVALID_FILE_ATTRIBUTES || (dw & FILE_ATTRIBUTE_DIRECTORY))
            return Bad("--scenario " + Utf8(m_o.scenario) + ": no such file");
        // The search cannot fail: the default device contains " on ", and --device was checked for
        // it. Adding 4 steps over those characters to the start of the connection.
        const std::size_t on = m_o.device.rfind(L" on ");
        if (m_o.device.compare(on + 4, 7, L"Network") == 0)
            std::fprintf(m_err,
                         "zenthost scan: note: --scenario steers only this machine's virtual scanner; the "
                         "remote scanner follows its server's (zenthost serve --scenario FILE)\n");
    }
    return 0;
}

// Changes nothing lasting: it runs before the device is stored and the driver loaded, so a bad
// output path costs neither a changed setting nor a sheet.
int ScanJob::PrepareOutputs() {
    const std::wstring folder = FolderOf(m_o.output);
    const DWORD dwFolder = GetFileAttributesW(folder.c_str());
    if (dwFolder == INVALID_FILE_ATTRIBUTES || !(dwFolder & FILE_ATTRIBUTE_DIRECTORY))
        return Bad("\"" + Utf8(folder) + "\": no such folder for the output");
    // For PNG and JPEG the name of page 1 stands for the batch, as the number of pages is not
    // known yet.
    const std::wstring first = m_format == ImageFormat::Tiff ? m_o.output : NumberedPath(m_o.output, 1);
    const DWORD dwFirst = GetFileAttributesW(first.c_str());
    if (dwFirst != INVALID_FILE_ATTRIBUTES && (dwFirst & FILE_ATTRIBUTE_DIRECTORY))
        return Bad("\"" + Utf8(first) + "\" is a folder; give a file name");
    if (!m_o.bOverwrite && dwFirst != INVALID_FILE_ATTRIBUTES)
        return Bad("\"" + Utf8(first) + "\" exists; --overwrite replaces it");
    m_pSink = std::make_unique<FileSink>(m_format, m_o.output, m_o.bOverwrite, m_out);
    try {
        m_pSink->Prepare();
    } catch (int) {
        return Failed("cannot write the output: " + m_pSink->Error());
    }
    // A file a page gets of its own: the first one's temporary file made and removed again.
    if (m_format != ImageFormat::Tiff) {
        ImageFile probe(m_format, first, m_o.bOverwrite);
        try {
            probe.Prepare();
        } catch (int) {
            return Failed("cannot write the output: " + probe.Error());
        }
    }
    return 0;
}

int ScanJob::WriteDevice() {
    std::string why;
    if (!StoreDevice(m_o.device, why)) return Failed(why);
    return 0;
}

// NotOffered and Refused both end as bad input, with the option's name in front of the reason, so
// the user sees which word caused it.
int ScanJob::Apply(const std::string& what, std::uint32_t wTag, const std::wstring& value) {
    std::string why;
    switch (SetSetting(m_host, wTag, value, why)) {
    case SetOutcome::Set:
        return 0;
    case SetOutcome::NotOffered:
    case SetOutcome::Refused:
        break;
    }
    return Bad(what + ": " + why);
}

// Sets the options one by one and stops at the first that fails; what was set before stays set,
// and Run then destroys the driver. The --set values go last, so they override the named options
// and see the choices as those have left them.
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
        const std::string what = "--mode " + Utf8(m_o.mode);
        // Samples first: the depths offered depend on them.
        if (int e = Apply(what, TAG_SAMPLES_PER_PIXEL, bColour ? L"3" : L"1")) return e;
        // Colour gets 3 samples of 8 bits, gray 1 of 8, bw 1 of 1. These are the same combinations
        // that FileSink::PageBegin accepts for raw pages.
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
        if (int e = Apply("--set " + Utf8(s.given), s.wTag, s.value)) return e;
    return 0;
}

void ScanJob::ShowDialogs() {
    if (!m_pAnswerer) return;
    const auto& seen = m_pAnswerer->Seen();
    for (; m_dialogsShown < seen.size(); ++m_dialogsShown)
        std::fprintf(m_err, "zenthost scan: the driver's dialog \"%s\" was cancelled\n",
                     Utf8FromAnsi(seen[m_dialogsShown].caption).c_str());
}

// Returns the exit code for the process. From CreateDriver on, a way out must pass DestroyDriver,
// which is why the failure branches after it call it themselves before they return.
int ScanJob::Run(const std::vector<std::wstring>& args, const std::wstring& moduleFolder) {
    if (int e = Parse(args)) return e;
    if (m_bHelp) {
        ScanUsage(m_out);
        return SCAN_EXIT_DONE;
    }
    if (int e = PrepareOutputs()) return e;
    // The device is stored before the module is loaded, and it stays stored after the run, the
    // default device too when --device was not given.
    if (int e = WriteDevice()) return e;
    // Declared at this level so the variable stays set until Run returns, through the driver's
    // whole life, and is put back on whichever path Run leaves.
    std::optional<EnvironmentScope> scenario;
    if (!m_o.scenario.empty()) scenario.emplace(SCAN_SCENARIO_VARIABLE, m_o.scenario);

    // A capture host's main window owns the driver's dialogs; no one is there to answer them.
    HostMainWindow mainWindow;
    DialogAnswerer answerer;
    m_pAnswerer = &answerer;
    // Clears m_pAnswerer on each return. Being declared after answerer, it is destroyed first, so
    // the pointer does not outlive its object.
    struct AnswererScope {
        DialogAnswerer*& p;
        ~AnswererScope() { p = nullptr; }
    } answererScope{m_pAnswerer};
    const EngineJournal engine;

    if (!m_host.Load(moduleFolder, kModule)) return Failed(m_host.LastError());
    KelResult r = m_host.CreateDriver();
    if (r < 0) return Failed("the driver was not created: " + Explain(m_host, r));
    if ((r = m_host.ChainToHost()) < 0) {
        const std::string text = Explain(m_host, r);
        m_host.DestroyDriver();
        return Failed("the host was not chained: " + text);
    }
    r = m_host.Send(KEL_DRV_SDRIVER);
    // Before the result is tested, so a dialog that was cancelled during the start is reported
    // ahead of the failure it may explain.
    ShowDialogs();
    if (r < 0) {
        const std::string text = Explain(m_host, r);
        m_host.DestroyDriver();
        for (const std::string& reason : engine.Reasons())
            std::fprintf(m_err, "zenthost scan: the virtual scanner says: %s\n", reason.c_str());
        return Failed("the driver did not start on \"" + Utf8(m_o.device) + "\": " + text);
    }
    if (int e = Configure()) {
        m_host.DestroyDriver();
        return e;
    }

    FileSink& sink = *m_pSink;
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
    // Runs whether or not the scan failed, to keep the finished TIFF frames. An error here counts
    // only if the scan had none, because the first failure is the one to report.
    try {
        sink.Finish();
    } catch (int) {
        if (failure.empty()) failure = sink.Error();
    }
    ShowDialogs();
    if (failure.empty() && result.result < 0) {
        // iPages counts the pages done, so the failing one is the next: after 2 good pages the
        // message says "page 3". KEL_ERR_NOPAGE before the first page reads "no page" instead,
        // since there was none to number.
        const int iPage = result.iPages + 1;
        const bool bNoPage = result.iPages == 0 && KelErrorNumber(result.result) == KEL_ERR_NOPAGE;
        failure = (bNoPage ? std::string("no page: ") : "page " + std::to_string(iPage) + ": ") +
                  Explain(m_host, result.result);
    }
    // Called after success and failure alike; its own error is reported only when nothing failed
    // before.
    const KelResult ended = m_host.DestroyDriver();
    if (failure.empty() && ended < 0) failure = "the driver did not end cleanly: " + Explain(m_host, ended);

    // The summary is printed on failure too, since files from earlier pages may exist. Three PNG
    // pages show the first and last name, one file shows just its own.
    const auto& written = sink.Written();
    std::fprintf(m_out, "%d page%s, %llu bytes from the driver", result.iPages, result.iPages == 1 ? "" : "s",
                 static_cast<unsigned long long>(result.cbBytes));
    if (written.size() == 1)
        std::fprintf(m_out, ", written to %s", Utf8(written[0]).c_str());
    else if (written.size() > 1)
        std::fprintf(m_out, ", written to %s ... %s", Utf8(written.front()).c_str(),
                     Utf8(written.back()).c_str());
    std::fprintf(m_out, "\n");
    std::fflush(m_out);
    if (!failure.empty()) return Failed(failure);
    return SCAN_EXIT_DONE;
}

} // namespace

bool StoreDevice(const std::wstring& device, std::string& why) {
    // The last " on " divides the text, so a model name may contain one: "A on B on Virtual" is
    // model "A on B" and connection "Virtual". Without any, the whole text is the model and the
    // connection is empty.
    const std::size_t on = device.rfind(L" on ");
    const std::wstring model = device.substr(0, on);
    const std::wstring connection = on == std::wstring::npos ? std::wstring() : device.substr(on + 4);
    wchar_t szAppData[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szAppData))) {
        why = "no per-user application-data folder for the settings file";
        return false;
    }
    const std::wstring folder = std::wstring(szAppData) + L"\\" + WideFromAnsi(KEL_SETTINGS_FOLDER);
    // The result is not tested, because the call also fails when the folder already exists. A
    // folder that is really absent shows up as a failed write below.
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\" + WideFromAnsi(KEL_SETTINGS_FILE);
    const std::wstring module = kModule;
    const std::wstring section = module.substr(0, module.find(L'.'));
    if (!WritePrivateProfileStringW(section.c_str(), L"Model", model.c_str(), file.c_str()) ||
        !WritePrivateProfileStringW(section.c_str(), L"Connection", connection.c_str(), file.c_str())) {
        why = "cannot write the device into " + Utf8(file) + ": " +
              SystemText(static_cast<long>(HRESULT_FROM_WIN32(GetLastError())));
        return false;
    }
    return true;
}

// The reverse of StoreDevice: folder, file, section and the two keys must stay the same in both.
std::wstring StoredDevice() {
    wchar_t szAppData[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szAppData))) return {};
    const std::wstring file = std::wstring(szAppData) + L"\\" + WideFromAnsi(KEL_SETTINGS_FOLDER) + L"\\" +
                              WideFromAnsi(KEL_SETTINGS_FILE);
    const std::wstring module = kModule;
    const std::wstring section = module.substr(0, module.find(L'.'));
    wchar_t szModel[256] = L"", szConnection[512] = L"";
    GetPrivateProfileStringW(section.c_str(), L"Model", L"", szModel, 256, file.c_str());
    GetPrivateProfileStringW(section.c_str(), L"Connection", L"", szConnection, 512, file.c_str());
    // Half a device is no device: if either entry is absent or empty, the result is empty too.
    if (!szModel[0] || !szConnection[0]) return {};
    return std::wstring(szModel) + L" on " + szConnection;
}

void ScanUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: zenthost scan [--device \"MODEL on CONNECTION\"] [--source auto|flatbed|feeder]\n"
                 "                     [--duplex] [--mode bw|gray|color] [--resolution DPI]\n"
                 "                     [--page-size TEXT] [--pages N] [--set NAME=VALUE]...\n"
                 "                     [--format tiff|png|jpeg] [--scenario FILE] [--overwrite] OUTPUT\n"
                 "  OUTPUT: a TIFF of every page, or a PNG or JPEG file per page (name-001.png, ...);\n"
                 "  --opt=value works as --opt value; --set takes a setting's catalogue name or number.\n"
                 "  exit 0 done, 1 when the driver or a file fails, 2 for bad input\n");
}

int ScanCommand(const std::vector<std::wstring>& args, const std::wstring& moduleFolder, std::FILE* out,
                std::FILE* err) {
    ScanJob job(out, err);
    return job.Run(args, moduleFolder);
}

} // namespace zent
