// The virtual HN-Z700: controllers, finder, device source, capabilities and images of the scan engine.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cwctype>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "imaging/codec/jpegcodec.h"
#include "pattern.h"
#include "runtime/libthread.h"
#include "scenario.h"
#include "values.h"

namespace vscan {
namespace {

using UniqueLock = std::unique_lock<LibraryLock>;

// The controller's condition: a system condition variable over the library's lock, whose notify never
// waits for the threads it wakes.
class Condition {
public:
    // Tests before it sleeps, so a condition that already holds costs no wait, and tests again
    // after each wake, since one variable serves several conditions and may also wake for no
    // reason.
    template <typename Ready> void wait(UniqueLock& lock, Ready ready) {
        while (!ready())
            Sleep(lock, INFINITE);
    }
    // ready() once it holds or the time is up.
    template <typename Ready> bool wait_for(UniqueLock& lock, std::chrono::milliseconds time, Ready ready) {
        // The end is fixed once. A wake that does not meet the condition sleeps on for what is
        // left and does not start the full time again: with 100 ms asked and a wake after 30, the
        // next sleep lasts 70.
        const ULONGLONG ullEnd = GetTickCount64() + static_cast<ULONGLONG>(time.count());
        while (!ready()) {
            const ULONGLONG ullNow = GetTickCount64();
            if (ullNow >= ullEnd) return ready();
            Sleep(lock, static_cast<DWORD>(ullEnd - ullNow));
        }
        return true;
    }
    void notify_all() { WakeAllConditionVariable(&m_cv); }

private:
    void Sleep(UniqueLock& lock, DWORD dwMs) {
        // Frees the critical section while asleep and takes it back before returning. It frees one
        // level only, so a caller that waits must hold the library's lock exactly once; a second
        // level would keep the other threads out for the whole wait.
        SleepConditionVariableCS(&m_cv, lock.mutex()->Native(), dwMs);
    }

    CONDITION_VARIABLE m_cv = CONDITION_VARIABLE_INIT;
};

// Controller operations by slot, as the journal and [Error] At name them.
enum Op : int {
    // The numbers are part of the scenario format: DueError compares them with the scenario's iAt,
    // so they must not be renumbered.
    kOpSetDelegate = 1,
    kOpDeviceSource = 2,
    kOpFinder = 3,
    kOpSelectDevice = 9,
    kOpOpen = 10,
    kOpClose = 11,
    kOpStartScan = 12,
    kOpStopScan = 13,
    kOpTakeNextImage = 14,
    kOpDialog = 15,
    kOpCancel = 16,
    kOpGetValue = 17,
    kOpSetValue = 18,
    kOpGetValues = 19,
    kOpSetValues = 20,
    kOpCapability = 21,
};

// Journal ------------------------------------------------------------------------------------------------

std::string& JournalText() {
    static std::string text;
    return text;
}

std::wstring& JournalPath() {
    static std::wstring path;
    return path;
}

// The journal has a slim lock of its own, so that an image's read never waits on the library's lock.
SRWLOCK g_journalLock = SRWLOCK_INIT;

// A slim lock cannot be taken twice by one thread, so nothing may write a journal line while it
// holds this guard. The order is library lock first, journal lock second; taking the library's
// lock under this guard could block two threads on each other.
class JournalGuard {
public:
    JournalGuard() { AcquireSRWLockExclusive(&g_journalLock); }
    ~JournalGuard() { ReleaseSRWLockExclusive(&g_journalLock); }
    JournalGuard(const JournalGuard&) = delete;
    JournalGuard& operator=(const JournalGuard&) = delete;
};

// Set from the latest scenario; an image's read asks it before it formats its line.
std::atomic<bool> g_bJournalling{true};
// Relaxed order is enough, because the flag guards no other data: at worst a line is written or
// left out around the moment of the change.
bool Journalling() { return g_bJournalling.load(std::memory_order_relaxed); }

// Keeps the line in memory for VScanJournal and, when a path is set, appends it to the file as
// well. Exceptions end here, so a failed journal does not disturb the call that is being recorded.
void JournalLine(const char* pszLine) {
    if (!Journalling()) return;
    JournalGuard g;
    try {
        JournalText().append(pszLine).push_back('\n');
        if (!JournalPath().empty()) {
            // Opened and closed for each line, so that a line has left the process's buffers when
            // the call returns and a test can read the file while the scan goes on.
            std::FILE* f = _wfopen(JournalPath().c_str(), L"ab");
            if (f) {
                std::fprintf(f, "%s\n", pszLine);
                std::fclose(f);
            }
        }
    } catch (...) {
    }
}

void Journal(const std::string& line) { JournalLine(line.c_str()); }

std::string Fmt(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs this copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The first pass measured n characters and the string has that size; the extra 1 is for the
    // terminator, which lands on the one the string already keeps. A format error gives n below 0
    // and leaves the text empty.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, pszFormat, again);
    va_end(again);
    return text;
}

// Scenario source: the text VScanConfigure gave, else the file HNZ_VSCAN_SCENARIO names ----------------

bool& Configured() {
    static bool b = false;
    return b;
}

std::wstring& ConfiguredText() {
    static std::wstring text;
    return text;
}

std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    // Two calls: the first asks for the length in wide characters, the second fills the string.
    // The length is given explicitly, so no terminator is counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Where the scenario last read came from, for a refusal to name.
std::wstring& ScenarioSource() {
    static std::wstring source;
    return source;
}

// The configured text wins over the environment. ScenarioSource is set along the way, so that
// LoadScenario can name the source if the text is refused. Its callers hold the library's lock,
// which guards these statics.
std::wstring ScenarioText() {
    if (Configured()) {
        ScenarioSource() = L"the configured text";
        return ConfiguredText();
    }
    ScenarioSource() = L"the default";
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"HNZ_VSCAN_SCENARIO", szPath, MAX_PATH);
    // The call answers 0 for an unset variable, and the size it needs when the path does not fit
    // the buffer. In both cases the default scenario is used.
    if (n == 0 || n >= MAX_PATH) return {};
    ScenarioSource() = szPath;
    // Read at every scan start: the fewest calls to the Wine server (open, the first read, close).
    HANDLE h = CreateFileW(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[16384];
    DWORD cbRead = 0;
    // A successful read of 0 bytes marks the end of the file. The bytes are gathered first and
    // converted as one piece, since a UTF-8 character may lie across two reads.
    while (ReadFile(h, buffer, sizeof buffer, &cbRead, nullptr) && cbRead > 0)
        bytes.append(buffer, cbRead);
    CloseHandle(h);
    return Widen(bytes);
}

// The process-wide device: the feeder's sheets and what has already happened to them --------------------

struct Device {
    // One device serves every controller of the process, as a real scanner would. Feeder, reported
    // jams and error count outlive a scan and a controller; LoadScenario resets them when the
    // scenario's generation changes.
    bool bInitialised = false;
    std::wstring generation;
    std::deque<int> feeder; // sheet serials, first to feed in front
    std::set<int> jamsReported, doubleFeedsReported;
    int iErrorsFired = 0;
    bool bHeld = false; // the scenario's sheet to hold has been held once
    Scenario scenario;
};

Device& TheDevice() {
    static Device device;
    return device;
}

// The last parse, kept with the text it came from; every new parse counts.
struct ParsedScenario {
    bool bValid = false, bOk = false;
    std::uint64_t uParse = 0;
    std::wstring text;
    ScenarioFault fault;
    Scenario scenario;
};

// Parses a scenario text once: the same text again (a configured scenario, read at every scan start) is
// answered from the last parse. Call with the lock held.
const ParsedScenario& ParseCached(const std::wstring& text) {
    // The result is a reference to this static, so it holds until the next different text is
    // parsed. A caller that needs it for longer must copy it.
    static ParsedScenario last;
    static std::uint64_t s_uParses = 0;
    if (!last.bValid || last.text != text) {
        last = ParsedScenario{};
        last.bOk = ParseScenario(text, last.scenario, last.fault);
        last.text = text;
        // Set after the parse, so an exception in ParseScenario leaves the entry invalid and the
        // same text is parsed again next time.
        last.bValid = true;
        // Counts from 1, which leaves 0 free for LoadScenario to mean that nothing has been copied
        // yet.
        last.uParse = ++s_uParses;
    }
    return last;
}

// Reads the scenario into the device (and out, when given); a new generation reloads the device. Call with
// the lock held.
bool LoadScenario(Scenario* pOut, const char* pszCaller) {
    const ParsedScenario& parsed = ParseCached(ScenarioText());
    if (!parsed.bOk) {
        // A refused scenario journals by default: its fault is the line that tells why.
        g_bJournalling = true;
        const ScenarioFault& f = parsed.fault;
        const std::string where =
            f.key.empty() ? std::string()
                          : Fmt(", [%s] key \"%s\"", Utf8(f.section).c_str(), Utf8(f.key).c_str());
        Journal(Fmt("%s: scenario %s line %d%s: \"%s\" not understood = %d", pszCaller,
                    Utf8(ScenarioSource()).c_str(), f.iLine, where.c_str(), Utf8(f.line).c_str(),
                    ccap::kErrInvalidParameter));
        return false;
    }
    const Scenario& latest = parsed.scenario;
    g_bJournalling = latest.bJournalling;
    if (pOut) *pOut = latest;
    Device& d = TheDevice();
    // The parse the device's copy was taken from: the same one again needs no copy.
    static std::uint64_t s_uCopied = 0;
    // The feeder is filled here and nowhere else. With the same generation, a change from 3 sheets
    // to 5 adds none; a new generation gives serials 1 to 5 and forgets jams, double feeds and
    // errors already reported.
    if (!d.bInitialised || d.generation != latest.generation) {
        d = Device{};
        d.bInitialised = true;
        d.generation = latest.generation;
        for (int i = 1; i <= latest.iSheets; ++i)
            d.feeder.push_back(i);
        // The reset above also emptied the device's scenario, so the copy below must run even when
        // the parse is the same one as before.
        s_uCopied = 0;
    }
    if (s_uCopied != parsed.uParse) {
        d.scenario = latest;
        s_uCopied = parsed.uParse;
    }
    // The path is read by JournalLine under the journal's lock, so it is changed under it too.
    // This comes last because no journal line can be written while the guard is held.
    JournalGuard j;
    JournalPath() = latest.journalPath;
    return true;
}

// An engine's own cancel needs no code.
bool Armed(const ErrorSpec& e) { return e.lCode != 0 || e.via == ErrorVia::Cancelled; }

// Counts one firing of the scenario's error; false once it has fired its times. Call with the lock held.
bool FireError() {
    Device& d = TheDevice();
    const ErrorSpec& e = d.scenario.error;
    // With iTimes 1 the first call counts to 1 and answers true, and the second finds 1 >= 1 and
    // answers false. A value of 0 or less sets no limit. The count belongs to the device, so it
    // carries over from scan to scan.
    if (e.iTimes > 0 && d.iErrorsFired >= e.iTimes) return false;
    ++d.iErrorsFired;
    return true;
}

// The injected error for this operation, when it is due. Call with the lock held.
const ErrorSpec* DueError(int iOp, int iPagesDelivered) {
    const ErrorSpec& e = TheDevice().scenario.error;
    if (!Armed(e)) return nullptr;
    // An operation number is matched against iAt; 0 means that a scan asks, and the pages
    // delivered are matched instead. FireError stands behind this test, so an error that is not
    // due uses up none of its times.
    const bool bHere = iOp ? e.iAt == iOp : e.iAfterPages >= 0 && e.iAfterPages == iPagesDelivered;
    // Points into the device's scenario, which can be replaced as soon as the lock is let go.
    // Callers copy the error before they tell a delegate.
    return bHere && FireError() ? &e : nullptr;
}

// Tells the delegate of an injected error (slot 3, 4 with flag 0 asking for a cancel, or 7 for the engine's
// own cancel).
void TellDelegate(ccap::ISDIScannerDriverExtDelegate* p, const ErrorSpec& e) {
    switch (e.via) {
    case ErrorVia::Cancel:
        p->OnErrorAsk(e.lCode, 0);
        break;
    case ErrorVia::Cancelled:
        p->OnScanCancelled();
        break;
    default:
        p->OnError(e.lCode);
        break;
    }
}

// Pages ----------------------------------------------------------------------------------------------------

class ImageObject final : public ccap::Image {
public:
    ImageObject() { ++LiveObjects(); }
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;
    ~ImageObject() { --LiveObjects(); }

    void Release() override {
        // Journalled before the delete, as the line needs the sheet and side. Images the library
        // drops itself are deleted directly and leave no such line.
        Journal(Fmt("Image.Release(sheet %d, %s)", m_lSheet, m_bBack ? "back" : "front"));
        delete this;
    }
    std::int32_t Read(void* pBuffer, std::uint32_t dwSize, std::uint32_t* pdwRead) override {
        // A null buffer is accepted when the size is 0, since nothing is copied then; the place
        // for the count is always required.
        if (!pdwRead || (!pBuffer && dwSize)) {
            Journal(
                Fmt("Image.Read(%lu) = %d", static_cast<unsigned long>(dwSize), ccap::kErrInvalidParameter));
            return ccap::kErrInvalidParameter;
        }
        *pdwRead = 0;
        // The bytes are fixed once rendered and one reader reads an image: no lock here.
        if (m_iReadDelayMs > 0) Sleep(static_cast<DWORD>(m_iReadDelayMs));
        const std::vector<std::uint8_t>& data = *m_pData;
        // What is left bounds the read, so at the end of the data n is 0 and the call succeeds
        // with 0 bytes. That is how the reader learns the image is complete.
        std::size_t n = std::min<std::size_t>(dwSize, data.size() - m_pos);
        // The bytes before the failing point are still given out. With a stride of 320, a failure
        // at 500 and reads of 1000, the first read gives 320, the second the remaining 180, and
        // the third finds nothing left and meets the error.
        if (m_bFails) {
            const std::size_t cbLeft = m_pos < m_cbFailAt ? m_cbFailAt - m_pos : 0;
            if (cbLeft == 0) return Fail(dwSize);
            n = std::min(n, cbLeft);
        }
        // Raw data goes out in whole rows when at least one fits: a stride of 320 and a size of
        // 1000 give 960. A smaller read is passed as it is, or it would make no progress.
        if (m_lFormat == ccap::kFormatRaw && n >= m_dwStride) n -= n % m_dwStride;
        // Applied after the rounding to rows, so a scenario can force short reads that end in the
        // middle of a row.
        if (m_dwReadLimit && n > m_dwReadLimit) n = m_dwReadLimit;
        if (n) std::memcpy(pBuffer, data.data() + m_pos, n);
        m_pos += n;
        *pdwRead = static_cast<std::uint32_t>(n);
        // Every read is journalled: one format into the stack, not a string built twice.
        if (Journalling()) {
            char szLine[64];
            std::snprintf(szLine, sizeof szLine, "Image.Read(%lu) = 0 [%lu]",
                          static_cast<unsigned long>(dwSize), static_cast<unsigned long>(n));
            JournalLine(szLine);
        }
        return ccap::kErrNone;
    }
    std::int32_t Width() override { return Report("Width", m_lWidth); }
    std::int32_t Height() override { return Report("Height", m_lHeight); }
    std::int32_t BitsPerSample() override { return Report("BitsPerSample", m_lBits); }
    std::int32_t SamplesPerPixel() override { return Report("SamplesPerPixel", m_lSamples); }
    std::int32_t Resolution() override { return Report("Resolution", m_lResolution); }
    std::int32_t Format() override { return Report("Format", m_lFormat); }
    std::int32_t SheetNumber() override { return Report("SheetNumber", m_lSheet); }
    bool IsBackSide() override { return Report("IsBackSide", m_bBack ? 1 : 0) != 0; }

    std::int32_t m_lWidth = 0, m_lHeight = 0, m_lBits = 8, m_lSamples = 1, m_lResolution = 0;
    std::int32_t m_lFormat = ccap::kFormatRaw, m_lSheet = 0;
    int m_iSerial = 0;
    bool m_bBack = false;
    std::uint32_t m_dwStride = 1, m_dwReadLimit = 0;
    int m_iReadDelayMs = 0;
    // Shared by the faces of a OneImage scenario, so that a face costs no copy of its bytes.
    std::shared_ptr<std::vector<std::uint8_t>> m_pData = std::make_shared<std::vector<std::uint8_t>>();
    // A read that reaches m_cbFailAt bytes meets the error: answered (Result) or told to the delegate.
    bool m_bFails = false;
    std::size_t m_cbFailAt = 0;
    ErrorSpec m_error;
    ccap::ISDIScannerDriverExtDelegate* m_pDelegate = nullptr;

private:
    std::int32_t Fail(std::uint32_t dwSize) {
        // An error by result answers the scenario's own code at each further read as well, as the
        // position does not move past the failing point.
        if (m_error.via == ErrorVia::Result) {
            Journal(Fmt("Image.Read(%lu) = %ld", static_cast<unsigned long>(dwSize),
                        static_cast<long>(m_error.lCode)));
            return m_error.lCode;
        }
        // The delegate hears the error once per image. Later reads skip this block but still
        // answer kErrUnknown, so a reader that tries again gets no image data.
        if (!m_bTold) {
            m_bTold = true;
            Journal(Fmt("Image.Read(%lu): error %ld told to the delegate", static_cast<unsigned long>(dwSize),
                        static_cast<long>(m_error.lCode)));
            if (ccap::ISDIScannerDriverExtDelegate* p = m_pDelegate) {
                const ErrorSpec e = m_error;
                try {
                    KelLibraryThread teller;
                    // Joined before the read returns, so the host has heard the reason by the time
                    // it sees the failure. Pointer and error go to the thread by value, and no
                    // library lock is held here.
                    if (teller.Start([p, e] { TellDelegate(p, e); })) teller.Join();
                } catch (...) {
                }
            }
        }
        Journal(Fmt("Image.Read(%lu) = %d", static_cast<unsigned long>(dwSize), ccap::kErrUnknown));
        return ccap::kErrUnknown;
    }
    bool m_bTold = false;
    std::int32_t Report(const char* pszName, std::int32_t n) {
        if (Journalling()) Journal(Fmt("Image.%s() = %ld", pszName, static_cast<long>(n)));
        return n;
    }
    std::size_t m_pos = 0;
};

struct FacePlan {
    int k = 0; // 0 front, 1 back, 2 and 3 their second window
    std::int32_t lResolution = 300;
    std::int32_t lColourType = 0;
};

// A face as the scanner sees it. Returns 0 or an engine error (the image not made).
std::int32_t RenderFace(const FacePlan& face, int iSerial, int iSheetNumber, bool bBlank, double dWidthIn,
                        double dHeightIn, std::uint32_t dwReadLimit, ImageObject*& pOut) {
    pOut = nullptr;
    // Inches times dots per inch, rounded: 8.5 by 11 at 300 gives 2550 by 3300 pixels.
    const long long w = std::llround(face.lResolution * dWidthIn);
    const long long h = std::llround(face.lResolution * dHeightIn);
    // Bounds the memory a setting can ask for. A letter page at 1200 dpi has 10200 x 13200 =
    // 134,640,000 pixels and passes; at 1600 it has 13600 x 17600 = 239,360,000 and is refused.
    if (w <= 0 || h <= 0 || w * h > 200000000LL) return ccap::kErrInvalidParameter;
    // Held by a unique_ptr until the end, so a failed encoding or an exception frees the image and
    // pOut stays null.
    std::unique_ptr<ImageObject> image(new ImageObject);
    image->m_lWidth = static_cast<std::int32_t>(w);
    image->m_lHeight = static_cast<std::int32_t>(h);
    image->m_lResolution = face.lResolution;
    image->m_lSheet = iSheetNumber;
    image->m_iSerial = iSerial;
    image->m_bBack = face.k == 1 || face.k == 3;
    image->m_dwReadLimit = dwReadLimit;
    auto sample = [&](long long x, long long y, int c) {
        return PatternSample(x, y, iSerial, face.k, c, bBlank);
    };
    if (face.lColourType == 0) {
        // One-bit faces stay raw, so the stride is kept with the image: Read needs it to cut at
        // row ends.
        const std::uint32_t dwStride = OneBitStride(w);
        image->m_lBits = 1;
        image->m_lSamples = 1;
        image->m_dwStride = dwStride;
        std::vector<std::uint8_t>& data = *image->m_pData;
        data.assign(static_cast<std::size_t>(dwStride) * h, 0);
        for (long long y = 0; y < h; ++y)
            PatternOneBitLine(data.data() + y * dwStride, w, y, iSerial, face.k, bBlank);
    } else {
        // Colour type 1 is one grey sample; other values than 0 and 1 get three. The samples are
        // written row by row with no padding, which is why the encoder is given w * samples as its
        // stride.
        const int samples = face.lColourType == 1 ? 1 : 3;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * samples));
        std::uint8_t* p = pixels.data();
        for (long long y = 0; y < h; ++y)
            for (long long x = 0; x < w; ++x)
                for (int c = 0; c < samples; ++c)
                    *p++ = static_cast<std::uint8_t>(sample(x, y, c));
        if (kelcodec::EncodeJpeg(pixels.data(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                 static_cast<std::uint32_t>(samples), static_cast<std::uint32_t>(w * samples),
                                 face.lResolution, *image->m_pData) != 0)
            return ccap::kErrUnknown;
        image->m_lBits = 8;
        image->m_lSamples = samples;
        image->m_lFormat = ccap::kFormatJpeg;
    }
    pOut = image.release();
    return ccap::kErrNone;
}

// A OneImage scenario's image: the first face rendered, given to every later face of that resolution, colour
// type and size, so that rendering and encoding stay out of a measurement.
std::int32_t RenderOnce(const FacePlan& face, int iSerial, int iSheetNumber, bool bBlank, double dWidthIn,
                        double dHeightIn, std::uint32_t dwReadLimit, ImageObject*& pOut) {
    // A blank face is rendered afresh: giving it the kept image would show content on a blank
    // side.
    if (bBlank)
        return RenderFace(face, iSerial, iSheetNumber, bBlank, dWidthIn, dHeightIn, dwReadLimit, pOut);
    struct Rendered {
        std::int32_t lResolution = 0, lColourType = 0;
        double dWidthIn = 0, dHeightIn = 0;
        std::int32_t lWidth = 0, lHeight = 0, lBits = 0, lSamples = 0, lFormat = 0;
        std::uint32_t dwStride = 1;
        std::shared_ptr<std::vector<std::uint8_t>> pData;
    };
    static std::mutex lock;
    static Rendered kept;
    std::lock_guard<std::mutex> guard(lock);
    // Side and serial are not compared, so a front, a back and later sheets all get the pattern of
    // the face rendered first. A different size, resolution or colour type replaces the kept
    // image.
    if (!kept.pData || kept.lResolution != face.lResolution || kept.lColourType != face.lColourType ||
        kept.dWidthIn != dWidthIn || kept.dHeightIn != dHeightIn) {
        ImageObject* pFirst = nullptr;
        if (const std::int32_t r =
                RenderFace(face, iSerial, iSheetNumber, false, dWidthIn, dHeightIn, 0, pFirst))
            return r;
        // Frees the first image object when the block ends. Its bytes live on, since kept shares
        // them.
        std::unique_ptr<ImageObject> first(pFirst);
        kept = Rendered{face.lResolution, face.lColourType,  dWidthIn,       dHeightIn,
                        first->m_lWidth,  first->m_lHeight,  first->m_lBits, first->m_lSamples,
                        first->m_lFormat, first->m_dwStride, first->m_pData};
    }
    std::unique_ptr<ImageObject> image(new ImageObject);
    image->m_lWidth = kept.lWidth;
    image->m_lHeight = kept.lHeight;
    image->m_lBits = kept.lBits;
    image->m_lSamples = kept.lSamples;
    image->m_lResolution = face.lResolution;
    image->m_lFormat = kept.lFormat;
    image->m_dwStride = kept.dwStride;
    image->m_lSheet = iSheetNumber;
    image->m_iSerial = iSerial;
    image->m_bBack = face.k == 1 || face.k == 3;
    image->m_dwReadLimit = dwReadLimit;
    // Shares the bytes and does not copy them, so nobody may change them once rendered. Position,
    // sheet and error stay with the single image.
    image->m_pData = kept.pData;
    pOut = image.release();
    return ccap::kErrNone;
}

// Capabilities ---------------------------------------------------------------------------------------------

class CapabilityObject final : public ccap::Capability {
public:
    // Takes over the caller's references to both values; the caller must not release them once
    // this succeeds.
    CapabilityObject(ccap::Value* pDefault, ccap::Value* pAllowed)
        : m_pDefault(pDefault), m_pAllowed(pAllowed) {
        ++LiveObjects();
    }
    CapabilityObject(const CapabilityObject&) = delete;
    CapabilityObject& operator=(const CapabilityObject&) = delete;
    ~CapabilityObject() {
        ReleaseValue(m_pDefault);
        ReleaseValue(m_pAllowed);
        --LiveObjects();
    }
    // Default and AllowedValues lend their pointers: they last as long as the capability, which
    // Release deletes at once since it has no count.
    ccap::Value* Default() override { return m_pDefault; }
    ccap::Value* AllowedValues() override { return m_pAllowed; }
    void Release() override { delete this; }

private:
    ccap::Value* m_pDefault;
    ccap::Value* m_pAllowed;
};

ccap::Value* AllowedOf(const CapabilitySpec& spec) {
    if (spec.bRange) {
        ccap::Value* pMin = ParseValue(spec.minText);
        ccap::Value* pMax = ParseValue(spec.maxText);
        ccap::Value* pRange = nullptr;
        double a = 0, b = 0;
        // Two whole numbers make an integer range. If one has a point, both are read as doubles:
        // "0" and "1.5" become 0.0 to 1.5. If either is no number the answer is null, which
        // GetCapability reports as kErrUnknown.
        if (pMin && pMax && pMin->Type() == ccap::kTypeInteger && pMax->Type() == ccap::kTypeInteger)
            pRange = NewIntRange(static_cast<ccap::Integer*>(pMin)->Get(),
                                 static_cast<ccap::Integer*>(pMax)->Get());
        else if (AsNumber(pMin, a) && AsNumber(pMax, b))
            pRange = NewFloatRange(a, b);
        ReleaseValue(pMin);
        ReleaseValue(pMax);
        return pRange;
    }
    ccap::Array* pArray = NewArray();
    for (const std::wstring& text : spec.values) {
        ccap::Value* p = ParseValue(text);
        // The array takes its own reference, so the parsed value is released whether or not it was
        // added.
        if (pArray && p) pArray->Append(p);
        ReleaseValue(p);
    }
    return pArray;
}

// Finder and device source -------------------------------------------------------------------------------

class ControllerObject;

class FinderObject final : public ccap::Finder {
public:
    explicit FinderObject(ControllerObject& owner) : m_owner(owner) {}
    // Busy while the search runs: the scenario's SearchMs from Start.
    bool IsBusy() override {
        Guard g(Lock());
        const bool bBusy = Searching();
        // A caller that waits on the search asks often: the journal names the first busy answer only.
        if (!bBusy || !m_bToldBusy) Journal(Fmt("Finder.IsBusy() = %s", bBusy ? "true" : "false"));
        m_bToldBusy = m_bToldBusy || bBusy;
        return bBusy;
    }
    std::int32_t SetKind(std::int32_t lKind) override {
        Guard g(Lock());
        m_lKind = lKind;
        Journal(Fmt("Finder.SetKind(%ld) = 0", static_cast<long>(lKind)));
        return ccap::kErrNone;
    }
    std::int32_t GetDevices(ccap::Array** ppDevices) override;
    std::int32_t Start() override;
    // A search stopped before its time found nothing.
    std::int32_t Stop() override {
        Guard g(Lock());
        if (Searching()) {
            // Once the time is up, Stop leaves m_bFound alone, so GetDevices still lists the
            // device after a search that ran its course.
            m_bFound = false;
            Journal("Finder.Stop() = 0, the search cut short");
        } else {
            Journal("Finder.Stop() = 0");
        }
        m_ullSearchEnd = 0;
        return ccap::kErrNone;
    }

private:
    // No thread searches: the search is merely a point in time. It ends by itself when the clock
    // passes it, and 0 stands for a search that was stopped or not begun.
    bool Searching() const { return m_ullSearchEnd != 0 && GetTickCount64() < m_ullSearchEnd; }

    ControllerObject& m_owner;
    std::int32_t m_lKind = ccap::kFinderUsb;
    bool m_bFound = false;
    ULONGLONG m_ullSearchEnd = 0; // 0: no search running
    bool m_bToldBusy = false;
};

class DeviceSourceObject final : public ccap::DeviceSource {
public:
    explicit DeviceSourceObject(ControllerObject& owner) : m_owner(owner) {}
    std::int32_t GetKnownDevices(ccap::Array** ppDevices) override;

private:
    ControllerObject& m_owner;
};

// The controller -------------------------------------------------------------------------------------------

struct ScanPlan {
    bool bFlatbed = false;
    // One entry for each image a side gives, in delivery order: one normally, two with the second
    // image switched on.
    std::vector<FacePlan> frontFaces, backFaces;
    double dWidthIn = 8.5, dHeightIn = 11.0;
    int iPageLimit = 0; // 0: all
    bool bSkipBlank = false;
    bool bDetectDoubleFeed = false;
};

// An entry of the delivery queue: an image, or an error that op 14 answers.
struct Delivery {
    // The queue owns the image until TakeNextImage hands it to the host or ClearQueue deletes it.
    // When the pointer is null, lError is what the host gets.
    ImageObject* pImage = nullptr;
    std::int32_t lError = 0;
};

class ControllerObject final : public ccap::Controller {
public:
    // The controller keeps its own copy of the scenario for name, finders, dialog and
    // capabilities. What concerns sheets and errors is read from the shared device instead, which
    // each scan start refreshes.
    explicit ControllerObject(const Scenario& scenario)
        : m_scenario(scenario), m_finder(*this), m_source(*this) {
        ++LiveObjects();
        m_pSettings = NewDictionary();
        for (const CapabilitySpec& spec : m_scenario.capabilities) {
            // A capability that is not offered gets no setting either, so GetValue does not find
            // its default.
            if (!spec.bOffered) continue;
            ccap::Value* p = ParseValue(spec.defaultText);
            if (m_pSettings && p) m_pSettings->Set(p, spec.key.c_str());
            ReleaseValue(p);
        }
        ccap::Dictionary* pArea = NewDictionary();
        ccap::Array* pAreas = NewArray();
        if (pArea && pAreas) {
            SetNumber(pArea, L"kDrvScanWidth", 8.5);
            SetNumber(pArea, L"kDrvScanHeight", 11.0);
            SetNumber(pArea, L"kDrvScanOffsetX", 0.0);
            SetNumber(pArea, L"kDrvScanOffsetY", 0.0);
            // The area goes into the array first and the array into the settings. Each container
            // adds its own reference, so both local ones are released below.
            pAreas->Append(pArea);
            if (m_pSettings) m_pSettings->Set(pAreas, L"kDrvScanArea");
        }
        ReleaseValue(pArea);
        ReleaseValue(pAreas);
    }
    ControllerObject(const ControllerObject&) = delete;
    ControllerObject& operator=(const ControllerObject&) = delete;
    ~ControllerObject() {
        {
            UniqueLock lock(Lock());
            // Set under the lock, so the scan thread cannot miss it between its test and its
            // sleep. The join stays outside this block because the thread must take the lock to
            // wake up and leave its loop.
            m_bQuit = true;
            m_ready.notify_all();
        }
        m_thread.Join();
        ClearQueue();
        ReleaseValue(m_pSettings);
        --LiveObjects();
    }
    // False when the settings could not be allocated. CreateExternalController checks this at
    // once, as the other methods use m_pSettings without a test.
    bool Healthy() const { return m_pSettings != nullptr; }
    const Scenario& GetScenario() const { return m_scenario; }

    std::int32_t SetDelegate(ccap::ISDIScannerDriverExtDelegate* pDelegate) override {
        Guard g(Lock());
        m_pDelegate = pDelegate;
        return Result("SetDelegate()", ccap::kErrNone);
    }
    std::int32_t GetDeviceSource(ccap::DeviceSource** ppSource) override {
        if (!ppSource) return Result("GetDeviceSource()", ccap::kErrInvalidParameter);
        *ppSource = &m_source;
        return Result("GetDeviceSource()", ccap::kErrNone);
    }
    std::int32_t GetDeviceFinder(ccap::Finder** ppFinder) override {
        if (!ppFinder) return Result("GetDeviceFinder()", ccap::kErrInvalidParameter);
        *ppFinder = &m_finder;
        return Result("GetDeviceFinder()", ccap::kErrNone);
    }
    bool IsOpen() override {
        Guard g(Lock());
        Journal(Fmt("IsOpen() = %s", m_bOpen ? "true" : "false"));
        return m_bOpen;
    }
    bool IsBusy() override {
        Guard g(Lock());
        Journal(Fmt("IsBusy() = %s", m_bProducing ? "true" : "false"));
        return m_bProducing;
    }
    bool IsNextImageReady() override {
        UniqueLock lock(Lock());
        // Blocks until there is something to say: an entry in the queue, the end of the scan, or a
        // stop or cancel. A queued error counts as ready too, and TakeNextImage then answers its
        // code.
        m_ready.wait(lock, [&] { return !m_queue.empty() || !m_bProducing || m_bStop || m_bCancel; });
        const bool bReady = !m_queue.empty() && !m_bStop && !m_bCancel;
        Journal(Fmt("IsNextImageReady() = %s", bReady ? "true" : "false"));
        return bReady;
    }
    std::int32_t SetMode(std::int32_t lMode) override {
        return Result(Fmt("SetMode(%ld)", static_cast<long>(lMode)), ccap::kErrNone);
    }
    std::int32_t SelectDevice(ccap::DeviceInfo* pDevice) override {
        UniqueLock lock(Lock());
        DeviceFields fields;
        const std::string call = Fmt("SelectDevice(%s)", pDevice ? Narrow(pDevice->Name()).c_str() : "null");
        // The injected error comes before the checks of the arguments, so a test can make the call
        // fail with a valid device.
        if (std::int32_t lInjected = Inject(lock, kOpSelectDevice)) return Result(call, lInjected);
        if (!ReadDeviceInfo(pDevice, fields)) return Result(call, ccap::kErrInvalidParameter);
        // Names are compared without regard to case, addresses below exactly.
        if (_wcsicmp(fields.name.c_str(), m_scenario.name.c_str()) != 0)
            return Result(call, ccap::kErrDeviceNameNotFound);
        // The address matters for a static connection only. It must have dotted form and, when the
        // scenario names one, be that very address; with none named, any dotted address connects.
        if (fields.lConnectionKind == ccap::kConnectionStaticAddress &&
            (!IsDottedAddress(fields.address) ||
             (!m_scenario.staticAddress.empty() && fields.address != m_scenario.staticAddress)))
            return Result(call + " at " + Narrow(fields.address.c_str()), ccap::kErrConnectionFailed);
        m_bSelected = true;
        return Result(call, ccap::kErrNone);
    }
    std::int32_t Open() override {
        UniqueLock lock(Lock());
        if (std::int32_t lInjected = Inject(lock, kOpOpen)) return Result("Open()", lInjected);
        // A device must have been selected first. The selection outlasts Close, so the same
        // controller can be opened again without choosing anew.
        if (!m_bSelected) return Result("Open()", ccap::kErrNoDevice);
        if (TheDevice().scenario.bCoverOpen) return Result("Open(): the cover is open", ccap::kErrCoverOpen);
        m_bOpen = true;
        return Result("Open()", ccap::kErrNone);
    }
    std::int32_t Close() override {
        UniqueLock lock(Lock());
        // Waits for a running scan, so after Close the library delivers no more pages. A delegate
        // called on the scan thread must not call this: it would wait for its own thread to
        // finish.
        EndScanThread(lock);
        m_bOpen = false;
        return Result("Close()", ccap::kErrNone);
    }
    std::int32_t StartScan() override;
    std::int32_t StopScan() override {
        UniqueLock lock(Lock());
        // Asks the scan to end but does not wait for it. The flag stays up until the next
        // StartScan, so TakeNextImage fails from here on even if the thread is still at work.
        m_bStop = true;
        ClearQueue();
        m_ready.notify_all();
        return Result("StopScan()", ccap::kErrNone);
    }
    std::int32_t TakeNextImage(ccap::Image** ppImage) override {
        UniqueLock lock(Lock());
        if (!ppImage) return Result("TakeNextImage()", ccap::kErrInvalidParameter);
        *ppImage = nullptr;
        // An empty queue is an error and not a wait; the waiting is done in IsNextImageReady.
        if (m_queue.empty() || m_bStop || m_bCancel) return Result("TakeNextImage()", ccap::kErrUnknown);
        const Delivery next = m_queue.front();
        m_queue.pop_front();
        // Only a producer waiting for the queue to drain cares; a wake of the library's idle thread would
        // cost this read a round of the system's scheduling.
        if (m_iDrainWaiters > 0) m_ready.notify_all();
        if (!next.pImage) return Result("TakeNextImage()", next.lError);
        *ppImage = next.pImage;
        // Tells ClearQueue that this sheet has reached the host at least in part and must not go
        // back to the feeder.
        m_iLastTaken = next.pImage->m_iSerial;
        if (!Journalling()) return ccap::kErrNone;
        return Result(Fmt("TakeNextImage() sheet %ld %s", static_cast<long>(next.pImage->m_lSheet),
                          next.pImage->m_bBack ? "back" : "front"),
                      ccap::kErrNone);
    }
    std::int32_t RunSettingsDialog() override {
        UniqueLock lock(Lock());
        if (std::int32_t lInjected = Inject(lock, kOpDialog)) return Result("RunSettingsDialog()", lInjected);
        // Stands in for the user: the scenario's dialog entries overwrite the settings, and a key
        // may be new.
        for (const auto& [key, text] : m_scenario.dialog) {
            ccap::Value* p = ParseValue(text);
            if (p) m_pSettings->Set(p, key.c_str());
            ReleaseValue(p);
        }
        return Result("RunSettingsDialog()", ccap::kErrNone);
    }
    std::int32_t Cancel() override {
        UniqueLock lock(Lock());
        // The flag goes up before the queue is cleared and the waiters are woken, so that whoever
        // wakes sees the cancel and not just an empty queue.
        m_bCancel = true;
        ClearQueue();
        m_ready.notify_all();
        // A scan that already ended is told here; a running one tells it from its own thread.
        const bool bTellNow = !m_bProducing && m_bScanStarted && !m_bCancelTold;
        // Marked before CallDelegate gives up the lock. A second Cancel in that gap finds the flag
        // and does not tell the delegate twice.
        if (bTellNow) m_bCancelTold = true;
        Result("Cancel()", ccap::kErrNone);
        if (bTellNow) CallDelegate(lock, [](ccap::ISDIScannerDriverExtDelegate* p) { p->OnScanCancelled(); });
        return ccap::kErrNone;
    }
    std::int32_t GetValue(const wchar_t* pszKey, ccap::Value** ppValue) override {
        Guard g(Lock());
        const std::string call = Fmt("GetValue(%s)", Narrow(pszKey).c_str());
        if (!pszKey || !ppValue) return Result(call, ccap::kErrInvalidParameter);
        *ppValue = Computed(pszKey);
        // Reached when the device computes no value for the key. The host gets a copy it must
        // release, so changing it does not touch the settings.
        if (!*ppValue && m_pSettings->Get(pszKey)) *ppValue = m_pSettings->Get(pszKey)->Copy();
        return ResultWith(call, *ppValue ? ccap::kErrNone : ccap::kErrNotSupported, *ppValue);
    }
    std::int32_t SetValue(const wchar_t* pszKey, ccap::Value* pValue) override {
        Guard g(Lock());
        const std::string call = Fmt("SetValue(%s, %s)", Narrow(pszKey).c_str(), Describe(pValue).c_str());
        if (!pszKey || !pValue) return Result(call, ccap::kErrInvalidParameter);
        // The setting is stored as a copy, so the host may go on using or changing its own value.
        // The dictionary adds a reference to the copy, and the first one is released right after.
        ccap::Value* pCopy = pValue->Copy();
        if (!pCopy) return Result(call, ccap::kErrUnknown);
        const std::int32_t lResult = m_pSettings->Set(pCopy, pszKey);
        pCopy->Release();
        return Result(call, lResult);
    }
    std::int32_t GetValues(ccap::Array* pKeys, ccap::Dictionary** ppValues) override {
        Guard g(Lock());
        const std::string call = "GetValues(" + Describe(pKeys) + ")";
        if (!pKeys || !ppValues) return Result(call, ccap::kErrInvalidParameter);
        ccap::Dictionary* pOut = NewDictionary();
        if (!pOut) return Result(call, ccap::kErrUnknown);
        for (std::int32_t i = 0; i < pKeys->Count(); ++i) {
            ccap::Value* pKey = pKeys->Element(i);
            // Entries that are not texts are passed over, and a key without a value is simply left
            // out of the answer. The host has to look up what it got; the result code does not
            // tell.
            if (!pKey || pKey->Type() != ccap::kTypeString) continue;
            const wchar_t* pszKey = static_cast<ccap::String*>(pKey)->Get();
            ccap::Value* pValue = Computed(pszKey);
            if (!pValue && m_pSettings->Get(pszKey)) pValue = m_pSettings->Get(pszKey)->Copy();
            if (pValue) pOut->Set(pValue, pszKey);
            ReleaseValue(pValue);
        }
        *ppValues = pOut;
        return Result(call, ccap::kErrNone);
    }
    std::int32_t SetValues(ccap::Dictionary* pValues) override {
        UniqueLock lock(Lock());
        std::string call = "SetValues(" + Describe(pValues) + ")";
        if (std::int32_t lInjected = Inject(lock, kOpSetValues)) return ResultOf(call, lInjected);
        if (!pValues) return ResultOf(call, ccap::kErrInvalidParameter);
        std::int32_t lResult = ccap::kErrNone;
        const bool bWalked = ForEachEntry(pValues, [&](const wchar_t* pszKey, ccap::Value* pValue) {
            // After the first failure the walk goes on but stores nothing more. Settings already
            // stored keep their new values, so a failed call may have been carried out in part.
            if (lResult != 0) return;
            ccap::Value* pCopy = pValue->Copy();
            lResult = pCopy ? m_pSettings->Set(pCopy, pszKey) : ccap::kErrUnknown;
            ReleaseValue(pCopy);
        });
        return ResultOf(call, bWalked ? lResult : ccap::kErrUnknown);
    }
    std::int32_t GetCapability(const wchar_t* pszKey, ccap::Capability** ppCapability) override {
        Guard g(Lock());
        const std::string call = Fmt("GetCapability(%s)", Narrow(pszKey).c_str());
        if (!pszKey || !ppCapability) return Result(call, ccap::kErrInvalidParameter);
        *ppCapability = nullptr;
        for (const CapabilitySpec& spec : m_scenario.capabilities) {
            if (spec.key != pszKey) continue;
            // Known but not offered is answered like an unknown key, with kErrNotSupported.
            if (!spec.bOffered) break;
            ccap::Value* pDefault = ParseValue(spec.defaultText);
            ccap::Value* pAllowed = AllowedOf(spec);
            if (!pDefault || !pAllowed) {
                ReleaseValue(pDefault);
                ReleaseValue(pAllowed);
                return Result(call, ccap::kErrUnknown);
            }
            *ppCapability = new (std::nothrow) CapabilityObject(pDefault, pAllowed);
            if (!*ppCapability) {
                // The object was not made, so the two references it would have taken are still
                // held here and must be dropped.
                pDefault->Release();
                pAllowed->Release();
                return Result(call, ccap::kErrUnknown);
            }
            // Both values now belong to the capability, which is alive here, so they can still be
            // described for the journal.
            return Result(call + " " + Describe(pDefault) + ";" + Describe(pAllowed), ccap::kErrNone);
        }
        return Result(call, ccap::kErrNotSupported);
    }
    std::int32_t SetParentWindow(HWND) override { return Result("SetParentWindow()", ccap::kErrNone); }
    std::int32_t CreateValue(std::int32_t lType, ccap::Value** ppValue) override {
        // The inner assignment both stores the new value and tests it. A type NewValue does not
        // make, such as a range, leaves null in *ppValue and answers kErrInvalidParameter.
        const std::int32_t lResult = !ppValue                       ? ccap::kErrInvalidParameter
                                     : (*ppValue = NewValue(lType)) ? ccap::kErrNone
                                                                    : ccap::kErrInvalidParameter;
        // Asked for every setting the adapter writes: its line is formatted once, on the stack.
        if (Journalling()) {
            char szLine[64];
            std::snprintf(szLine, sizeof szLine, "CreateValue(%ld) = %ld", static_cast<long>(lType),
                          static_cast<long>(lResult));
            JournalLine(szLine);
        }
        return lResult;
    }
    void Release() override {
        UniqueLock lock(Lock());
        // The scan must be over before the object goes, since its thread uses the members.
        EndScanThread(lock);
        Journal("Release()");
        // Let go before the delete: the destructor joins the scan thread, which needs this lock to
        // see m_bQuit.
        lock.unlock();
        delete this;
    }

private:
    friend class FinderObject;

    static void SetNumber(ccap::Dictionary* pDict, const wchar_t* pszKey, double d) {
        ccap::Value* p = NewFloat(d);
        if (p) pDict->Set(p, pszKey);
        ReleaseValue(p);
    }

    std::int32_t Result(const std::string& call, std::int32_t lResult) {
        if (Journalling()) Journal(Fmt("%s = %ld", call.c_str(), static_cast<long>(lResult)));
        return lResult;
    }
    // Result for a long call text, which is extended in place rather than formatted again.
    static std::int32_t ResultOf(std::string& call, std::int32_t lResult) {
        call += " = " + std::to_string(lResult);
        JournalLine(call.c_str());
        return lResult;
    }
    std::int32_t ResultWith(const std::string& call, std::int32_t lResult, ccap::Value* pValue) {
        Journal(Fmt("%s = %ld", call.c_str(), static_cast<long>(lResult)) +
                (pValue ? " " + Describe(pValue) : ""));
        return lResult;
    }

    std::int32_t SettingInt(const wchar_t* pszKey, std::int32_t lDefault) {
        std::int32_t n = lDefault;
        // AsInteger may refuse a setting of another type, so the default covers both an absent key
        // and, say, a text.
        return AsInteger(m_pSettings->Get(pszKey), n) ? n : lDefault;
    }

    // Values the device reports rather than stores.
    ccap::Value* Computed(const wchar_t* pszKey) {
        // Tried before the stored settings, so these keys answer the device's figures even if the
        // host has written to them. The new value belongs to the caller; null means the key is an
        // ordinary setting.
        const std::wstring key = pszKey;
        const bool bFlatbed = SettingInt(L"kDrvFunctionalUnitType", 1) == 0;
        if (key == L"kDrvScanWidth") return NewFloat(8.5);
        // The flatbed's glass is 11.7 inches long, while the feeder takes sheets of up to 14.
        if (key == L"kDrvScanHeight") return NewFloat(bFlatbed ? 11.7 : 14.0);
        if (key == L"kDrvDocumentFeederLongScanHeight") return NewFloat(240.0);
        if (key == L"kDrvDocumentLoaded")
            return NewBoolean(bFlatbed ? TheDevice().scenario.bDocumentOnGlass : !TheDevice().feeder.empty());
        return nullptr;
    }

    // The delegate runs on a thread of the library with no lock held.
    void CallDelegate(UniqueLock& lock,
                      const std::function<void(ccap::ISDIScannerDriverExtDelegate*)>& call) {
        // Copied under the lock, because SetDelegate may change the member once the lock is free.
        ccap::ISDIScannerDriverExtDelegate* pDelegate = m_pDelegate;
        if (!pDelegate) return;
        // The delegate may call back into the controller from its thread, and that call needs the
        // lock. Callers must therefore expect changed state afterwards: a stop, a cancel or a
        // cleared queue.
        lock.unlock();
        // The scan thread is already a library thread, so it calls directly. A host thread starts
        // one for the call and waits for it, so the delegate has returned before the operation
        // does.
        if (GetCurrentThreadId() == m_dwScanThreadId) {
            call(pDelegate);
        } else {
            try {
                KelLibraryThread caller;
                if (caller.Start([&] { call(pDelegate); })) caller.Join();
            } catch (...) {
            }
        }
        lock.lock();
    }

    void TellError(UniqueLock& lock, const ErrorSpec& e) {
        // The engine has reported its own cancel, so a Cancel by the host afterwards must not
        // report another.
        if (e.via == ErrorVia::Cancelled) m_bCancelTold = true;
        CallDelegate(lock, [e](ccap::ISDIScannerDriverExtDelegate* p) { TellDelegate(p, e); });
    }

    // The scenario's error before a sheet or a face: queued for op 14 (Result) or told to the delegate.
    void RaiseError(UniqueLock& lock, const ErrorSpec& e) {
        if (e.via == ErrorVia::Result) {
            // Placed behind the images already queued, so the host receives the pages before the
            // error first.
            m_queue.push_back({nullptr, e.lCode});
            m_ready.notify_all();
        } else {
            TellError(lock, e);
        }
    }

    static void LeaveFeeder(Device& device, const char* pszHow) {
        // The feeder must not be empty here: front and pop_front have no check of their own.
        Journal(Fmt("scan: sheet %d leaves the feeder%s", device.feeder.front(), pszHow));
        device.feeder.pop_front();
    }

    // An error injected at this operation: the code itself (Result), or 1 after the delegate heard it.
    std::int32_t Inject(UniqueLock& lock, int iOp) {
        const ErrorSpec* pError = DueError(iOp, 0);
        if (!pError) return 0;
        if (pError->via == ErrorVia::Result) return pError->lCode;
        // Copied because telling the delegate frees the lock, and a scenario loaded meanwhile
        // would change what pError points to.
        const ErrorSpec e = *pError;
        TellError(lock, e);
        return ccap::kErrUnknown;
    }

    // Sheets of which no face was taken go back to the feeder, first sheet first: the queued ones, then the
    // one the scan thread has out of the feeder and not yet imaged, which left it after them.
    void ClearQueue() {
        // For example, the host has taken the front of sheet 2; the queue holds 2 back, 3 front
        // and 3 back, sheet 4 is in the feed path and the feeder holds 5. Sheet 2 is skipped,
        // untaken becomes 3, 4, and pushing from the end gives a feeder of 3, 4, 5.
        std::vector<int> untaken;
        for (const Delivery& d : m_queue) {
            // Serial 0 is the flatbed's page, which has no feeder to return to. The search keeps a
            // sheet with several queued faces from being listed twice.
            if (d.pImage && d.pImage->m_iSerial > 0 && d.pImage->m_iSerial != m_iLastTaken &&
                std::find(untaken.begin(), untaken.end(), d.pImage->m_iSerial) == untaken.end())
                untaken.push_back(d.pImage->m_iSerial);
            delete d.pImage;
        }
        m_queue.clear();
        // Setting the member to 0 tells RunScan that the sheet is already back, so it does not
        // push it a second time.
        if (m_iInFeedPath > 0) untaken.push_back(std::exchange(m_iInFeedPath, 0));
        for (auto it = untaken.rbegin(); it != untaken.rend(); ++it) {
            TheDevice().feeder.push_front(*it);
            Journal(Fmt("scan: sheet %d back in the feeder", *it));
        }
    }

    void EndScanThread(UniqueLock& lock) {
        // Raised before the test below, so a scan that is handed over but not begun also ends at
        // its first check. StartScan lowers the flag again.
        m_bStop = true;
        // Only a scan that runs or waits to run has anything to stop: an idle thread is not woken for nothing
        // (every scan start comes here).
        if (m_bPlanPending || m_bRunning) {
            m_ready.notify_all();
            m_ready.wait(lock, [&] { return !m_bPlanPending && !m_bRunning; });
        }
        // Once more after the wait, for what the scan put in the queue before it noticed the stop.
        ClearQueue();
    }

    // The library's scan thread: it is kept between scans, since a thread's start and end cost
    // milliseconds under Wine, and runs each scan that StartScan hands it.
    void ScanThreadLoop() {
        UniqueLock lock(Lock());
        for (;;) {
            m_ready.wait(lock, [&] { return m_bPlanPending || m_bQuit; });
            if (m_bQuit) return;
            ScanPlan plan = std::move(m_pendingPlan);
            m_bPlanPending = false;
            // Both flags change under one hold of the lock, so EndScanThread finds no moment at
            // which the scan is neither pending nor running.
            m_bRunning = true;
            lock.unlock();
            try {
                RunScan(std::move(plan));
            } catch (...) {
                // RunScan's own lock is gone by now, so a new one is taken for this block. Without
                // m_bProducing going down, a host waiting in IsNextImageReady would not be woken
                // to learn that the scan is over.
                UniqueLock l(Lock());
                m_bProducing = false;
                m_ready.notify_all();
            }
            lock.lock();
            m_bRunning = false;
            m_ready.notify_all();
        }
    }

    // True means carry on. With 0 it does not sleep and merely asks whether a stop or cancel has
    // come.
    bool Wait(UniqueLock& lock, int iMs) {
        if (iMs > 0)
            m_ready.wait_for(lock, std::chrono::milliseconds(iMs), [&] { return m_bStop || m_bCancel; });
        return !m_bStop && !m_bCancel;
    }

    ScanPlan MakePlan(std::int32_t lUnit) {
        ScanPlan plan;
        // Unit 0 is the flatbed and -1 lets the device choose: the feeder if it holds sheets, else
        // the flatbed. Other values mean the feeder, even an empty one.
        plan.bFlatbed = lUnit == 0 || (lUnit == -1 && TheDevice().feeder.empty());
        const std::int32_t lRes1 = SettingInt(L"kDrvResolution", 300);
        const std::int32_t lColour1 = SettingInt(L"kDrvColorType", 0);
        // The second image falls back on the first one's resolution and colour type, so switching
        // it on needs no further settings.
        const std::int32_t lRes2 = SettingInt(L"kDrvResolution2nd", lRes1);
        const std::int32_t lColour2 = SettingInt(L"kDrvColorType2nd", lColour1);
        const bool bDual = AsBoolean(m_pSettings->Get(L"kDrvDualImage"), false);
        const bool bDuplex = !plan.bFlatbed && AsBoolean(m_pSettings->Get(L"kDrvDuplex"), false);
        // The number k tells the faces apart: 0 and 2 are the front, 1 and 3 the back. With duplex
        // and a second image, a sheet gives 0, 2, 1, 3 in that order.
        plan.frontFaces.push_back({0, lRes1, lColour1});
        if (bDual) plan.frontFaces.push_back({2, lRes2, lColour2});
        if (bDuplex) {
            plan.backFaces.push_back({1, lRes1, lColour1});
            if (bDual) plan.backFaces.push_back({3, lRes2, lColour2});
        }
        plan.dWidthIn = TheDevice().scenario.dPageWidth;
        plan.dHeightIn = TheDevice().scenario.dPageHeight;
        ccap::Array* pAreas = AsArray(m_pSettings->Get(L"kDrvScanArea"));
        ccap::Dictionary* pArea = pAreas ? AsDictionary(pAreas->Element(0)) : nullptr;
        double w = 0, h = 0;
        // A document size of -1 keeps the scenario's page size. Otherwise the first scan area
        // decides, provided both width and height are numbers; half an area is not used.
        if (SettingInt(L"kDrvDocumentSize", 0) != -1 && pArea && AsNumber(pArea->Get(L"kDrvScanWidth"), w) &&
            AsNumber(pArea->Get(L"kDrvScanHeight"), h)) {
            plan.dWidthIn = w;
            plan.dHeightIn = h;
        }
        // A negative limit becomes 0, which means no limit. The limit counts images, not sheets.
        plan.iPageLimit = std::max<std::int32_t>(0, SettingInt(L"kDrvPagesToBeScanned", 0));
        plan.bSkipBlank = SettingInt(L"kDrvBlankPageSkip", 0) != 0;
        plan.bDetectDoubleFeed = SettingInt(L"kDrvDoubleFeedDetection", 0) != 0 ||
                                 SettingInt(L"kDrvImageDoubleFeedDetection", 0) != 0;
        return plan;
    }

    // Ends the scan with an engine error told through the delegate.
    void Fail(UniqueLock& lock, std::int32_t lCode) {
        CallDelegate(lock, [lCode](ccap::ISDIScannerDriverExtDelegate* p) { p->OnError(lCode); });
    }

    // Delivers the faces of one sheet; false ends the scan.
    bool DeliverFaces(UniqueLock& lock, const ScanPlan& plan, const std::vector<FacePlan>& faces, int iSerial,
                      int iSheetNumber, bool bBlank, int& iDelivered) {
        for (const FacePlan& face : faces) {
            if (bBlank && plan.bSkipBlank) {
                Journal(Fmt("scan: sheet %d face %d blank, skipped", iSerial, face.k));
                continue;
            }
            // With a limit of 3 and duplex, sheet 1 gives two images, sheet 2 its front, and its
            // back stops here.
            if (plan.iPageLimit && iDelivered >= plan.iPageLimit) return false;
            // An error after n pages comes once the host has taken them.
            const ErrorSpec& planned = TheDevice().scenario.error;
            if (Armed(planned) && planned.iAfterPages == iDelivered) {
                // The count tells TakeNextImage that its wake is needed; without it the host's
                // last read would leave this wait asleep.
                ++m_iDrainWaiters;
                m_ready.wait(lock, [&] { return m_queue.empty() || m_bStop || m_bCancel; });
                --m_iDrainWaiters;
            }
            if (const ErrorSpec* pError = DueError(0, iDelivered)) {
                const ErrorSpec e = *pError;
                RaiseError(lock, e);
                return false;
            }
            const int iSide = face.k == 1 || face.k == 3 ? 1 : 0;
            // FireError comes last, so a face that does not match uses up nothing. A byte count of
            // 0 is valid too: the very first read fails.
            const bool bFails = Armed(planned) && planned.llAfterBytes >= 0 &&
                                planned.face == std::make_pair(iSerial, iSide) && FireError();
            // Copied with the values below while the lock is held. During rendering another
            // controller may load a new scenario, and planned would then show that one.
            const ErrorSpec failure = planned;
            const int iReadDelayMs = TheDevice().scenario.iReadDelayMs;
            const std::uint32_t dwReadLimit = TheDevice().scenario.dwReadLimit;
            const bool bOneImage = TheDevice().scenario.bOneImage;
            // Rendering takes long and touches no shared state of the controller, so the host can
            // go on taking pages or stop the scan meanwhile.
            lock.unlock();
            ImageObject* pImage = nullptr;
            std::int32_t lResult = ccap::kErrUnknown;
            try {
                lResult = (bOneImage ? RenderOnce : RenderFace)(
                    face, iSerial, iSheetNumber, bBlank, plan.dWidthIn, plan.dHeightIn, dwReadLimit, pImage);
            } catch (...) {
                lResult = ccap::kErrUnknown;
            }
            lock.lock();
            if (lResult != 0) {
                Fail(lock, lResult);
                return false;
            }
            // A stop or cancel during rendering has already cleared the queue and put back the
            // sheet, so the image is dropped, or it would turn up after the stop.
            if (m_bStop || m_bCancel) {
                delete pImage;
                return false;
            }
            pImage->m_iReadDelayMs = iReadDelayMs;
            if (bFails) {
                pImage->m_bFails = true;
                pImage->m_cbFailAt = static_cast<std::size_t>(failure.llAfterBytes);
                pImage->m_error = failure;
                pImage->m_pDelegate = m_pDelegate;
                Journal(Fmt("scan: sheet %d face %d fails after %lld bytes", iSerial, face.k,
                            failure.llAfterBytes));
            }
            m_queue.push_back({pImage, 0});
            // From here the queue speaks for the sheet.
            if (m_iInFeedPath == iSerial) m_iInFeedPath = 0;
            ++iDelivered;
            m_ready.notify_all();
            // The sheet stopped in the feed path: nothing after it is fed.
            if (bFails) return false;
        }
        return true;
    }

    void RunScan(ScanPlan plan) {
        UniqueLock lock(Lock());
        // Lets CallDelegate recognise this thread for as long as the scan lasts.
        m_dwScanThreadId = GetCurrentThreadId();
        Device& device = TheDevice();
        const Scenario& s = device.scenario;
        int iDelivered = 0;
        if (plan.bFlatbed) {
            if (Wait(lock, s.iDelayMs))
                DeliverFaces(lock, plan, plan.frontFaces, 0, 1, !s.bDocumentOnGlass, iDelivered);
        } else {
            // iSheet counts from 1 in each scan, while the serial stays with the sheet: a scan
            // that resumes at serial 3 reports it as sheet 1.
            for (int iSheet = 1; Wait(lock, 0) && !device.feeder.empty(); ++iSheet) {
                if (plan.iPageLimit && iDelivered >= plan.iPageLimit) break;
                const int iSerial = device.feeder.front();
                // The insert succeeds once per serial and generation. The next scan thus feeds the
                // sheet normally, as though the user had cleared the jam; with bJamStays false,
                // the sheet is gone.
                if (s.jams.count(iSerial) && device.jamsReported.insert(iSerial).second) {
                    Journal(Fmt("scan: sheet %d jammed", iSerial));
                    if (!s.bJamStays) LeaveFeeder(device, ", jammed");
                    Fail(lock, ccap::kErrPaperJam);
                    break;
                }
                if (Armed(s.error) && s.error.iBeforeSheet == iSerial && FireError()) {
                    const ErrorSpec e = s.error;
                    Journal(Fmt("scan: error %ld before sheet %d", static_cast<long>(e.lCode), iSerial));
                    if (e.lCode == ccap::kErrPaperJam && !s.bJamStays) LeaveFeeder(device, ", jammed");
                    RaiseError(lock, e);
                    break;
                }
                // Also once per sheet. When detection is on, the scan ends with the sheet still
                // first in the feeder, and the next scan feeds it as a single sheet.
                if (s.doubleFeeds.count(iSerial) && device.doubleFeedsReported.insert(iSerial).second) {
                    if (plan.bDetectDoubleFeed) {
                        Journal(Fmt("scan: sheet %d double feed detected", iSerial));
                        Fail(lock, ccap::kErrDoubleFeed);
                        break;
                    }
                    // Without detection the sheet draws the next one along unseen. A feeder of 2,
                    // 3, 4 becomes 3, 4, then 4 once sheet 3 is lost, and then 2, 4, so sheet 2 is
                    // fed below as usual.
                    device.feeder.pop_front();
                    if (!device.feeder.empty()) {
                        Journal(Fmt("scan: sheet %d fed with sheet %d, which is lost", iSerial,
                                    device.feeder.front()));
                        LeaveFeeder(device, ", lost");
                    }
                    device.feeder.push_front(iSerial);
                }
                LeaveFeeder(device, "");
                // From now on ClearQueue can put the sheet back if a stop or cancel comes before a
                // face of it is queued.
                m_iInFeedPath = iSerial;
                // The exchange marks the hold as used, so a later scan of the same generation
                // feeds this sheet without waiting.
                if (iSerial == s.iHoldSheet && !std::exchange(device.bHeld, true)) {
                    Journal(Fmt("scan: sheet %d held in the feed path", iSerial));
                    m_ready.wait(lock, [&] { return m_bStop || m_bCancel; });
                }
                const int iBefore = iDelivered;
                if (!Wait(lock, s.iDelayMs) ||
                    !DeliverFaces(lock, plan, plan.frontFaces, iSerial, iSheet,
                                  s.blankFaces.count({iSerial, 0}) > 0, iDelivered)) {
                    // A sheet that was not imaged stays in the feeder, unless a stop or cancel already put it
                    // back behind the sheets still queued.
                    if (iDelivered == iBefore && m_iInFeedPath == iSerial) {
                        device.feeder.push_front(iSerial);
                        Journal(Fmt("scan: sheet %d back in the feeder", iSerial));
                    }
                    m_iInFeedPath = 0;
                    break;
                }
                m_iInFeedPath = 0;
                if (!DeliverFaces(lock, plan, plan.backFaces, iSerial, iSheet,
                                  s.blankFaces.count({iSerial, 1}) > 0, iDelivered))
                    break;
            }
        }
        // Lowered before the delegate is told, so a host that asks IsBusy from the callback hears
        // that the scan is over.
        m_bProducing = false;
        m_ready.notify_all();
        if (m_bCancel && !m_bCancelTold) {
            // Set before the call frees the lock, for the same reason as in Cancel: the two places
            // share the flag, and the one that sets it tells.
            m_bCancelTold = true;
            CallDelegate(lock, [](ccap::ISDIScannerDriverExtDelegate* p) { p->OnScanCancelled(); });
        }
        Journal("scan: ended");
        m_dwScanThreadId = 0;
    }

    Scenario m_scenario;
    FinderObject m_finder;
    DeviceSourceObject m_source;
    ccap::ISDIScannerDriverExtDelegate* m_pDelegate = nullptr;
    ccap::Dictionary* m_pSettings = nullptr;
    bool m_bSelected = false;
    bool m_bOpen = false;
    KelLibraryThread m_thread;
    ScanPlan m_pendingPlan;
    bool m_bPlanPending = false; // StartScan handed the thread a scan it has not taken yet
    bool m_bRunning = false;     // the thread runs a scan
    bool m_bQuit = false;
    DWORD m_dwScanThreadId = 0;
    Condition m_ready;
    std::deque<Delivery> m_queue;
    // The sheet of the last face taken: the queue is first in, first out and holds a sheet's faces one
    // after the other, so that sheet is the only one still queued of which a face was taken.
    int m_iLastTaken = 0;
    int m_iDrainWaiters = 0; // producers waiting for the queue to be taken empty
    // The sheet the scan thread took out of the feeder of which no face is queued yet, or 0.
    int m_iInFeedPath = 0;
    bool m_bProducing = false;
    bool m_bScanStarted = false;
    bool m_bStop = false;
    bool m_bCancel = false;
    bool m_bCancelTold = false;
};

std::int32_t ControllerObject::StartScan() {
    UniqueLock lock(Lock());
    // Ends an earlier scan first and returns its untaken sheets, so the new plan sees the true
    // state of the feeder.
    EndScanThread(lock);
    // Loaded before the injected error is looked up, so that a scenario changed since the last
    // scan already counts for this start. A refusal has been journalled by LoadScenario.
    if (!LoadScenario(nullptr, "StartScan")) return ccap::kErrInvalidParameter;
    if (std::int32_t lInjected = Inject(lock, kOpStartScan)) return Result("StartScan()", lInjected);
    if (!m_bOpen) return Result("StartScan()", ccap::kErrConnectionFailed);
    if (TheDevice().scenario.bCoverOpen) return Result("StartScan(): the cover is open", ccap::kErrCoverOpen);
    ScanPlan plan = MakePlan(SettingInt(L"kDrvFunctionalUnitType", 1));
    if (!plan.bFlatbed) {
        const std::deque<int>& feeder = TheDevice().feeder;
        Journal(Fmt("scan: the feeder starts at sheet %d", feeder.empty() ? 0 : feeder.front()));
    }
    m_bStop = m_bCancel = m_bCancelTold = false;
    // Raised here and not by the thread: a host that calls IsNextImageReady right away then waits
    // for the first page, where it would otherwise be told that none is coming.
    m_bProducing = m_bScanStarted = true;
    m_iLastTaken = 0;
    m_iInFeedPath = 0;
    // The thread is started at the first scan and reused by later ones. A new one cannot run ahead
    // of the plan, as it needs the lock held here.
    bool bThread = m_thread.Joinable();
    try {
        bThread = bThread || m_thread.Start([this] { ScanThreadLoop(); });
    } catch (...) {
    }
    if (!bThread) {
        // Taken back, since no scan will lower it, and a host waiting for a page would wait for
        // good.
        m_bProducing = false;
        return Result("StartScan()", ccap::kErrUnknown);
    }
    const bool bFlatbed = plan.bFlatbed;
    m_pendingPlan = std::move(plan);
    // Set after the plan is in place; the thread takes the plan as soon as it sees this flag and
    // gets the lock.
    m_bPlanPending = true;
    m_ready.notify_all();
    return Result(Fmt("StartScan() %s", bFlatbed ? "flatbed" : "feeder"), ccap::kErrNone);
}

std::int32_t FinderObject::Start() {
    Guard g(Lock());
    const Scenario& scenario = m_owner.GetScenario();
    const std::vector<int>& kinds = scenario.finders;
    // The outcome is settled at the start from the kind chosen last, but GetDevices holds it back
    // until the search time has passed. A kind not listed in the scenario finds nothing.
    m_bFound = std::find(kinds.begin(), kinds.end(), m_lKind) != kinds.end();
    m_ullSearchEnd = GetTickCount64() + static_cast<ULONGLONG>(scenario.iSearchMs);
    m_bToldBusy = false;
    Journal("Finder.Start() = 0");
    return ccap::kErrNone;
}

std::int32_t FinderObject::GetDevices(ccap::Array** ppDevices) {
    Guard g(Lock());
    // Success does not mean a device was found: during the search, or without a match, the caller
    // gets an empty array, which it must release like a full one.
    if (!ppDevices) return ccap::kErrInvalidParameter;
    *ppDevices = NewArray();
    if (!*ppDevices) return ccap::kErrUnknown;
    // The device shows once the search has run its time.
    if (m_bFound && !Searching()) {
        ccap::Value* pDevice = NewDeviceInfo(m_owner.GetScenario().name, false);
        if (pDevice) (*ppDevices)->Append(pDevice);
        ReleaseValue(pDevice);
    }
    Journal(Fmt("Finder.GetDevices() = 0 %s", Describe(*ppDevices).c_str()));
    return ccap::kErrNone;
}

std::int32_t DeviceSourceObject::GetKnownDevices(ccap::Array** ppDevices) {
    Guard g(Lock());
    if (!ppDevices) return ccap::kErrInvalidParameter;
    *ppDevices = NewArray();
    if (!*ppDevices) return ccap::kErrUnknown;
    // Lists the scenario's device at once, without a search, and marks it as usable with a static
    // address, which the finder's entry is not.
    ccap::Value* pDevice = NewDeviceInfo(m_owner.GetScenario().name, true);
    if (pDevice) (*ppDevices)->Append(pDevice);
    ReleaseValue(pDevice);
    Journal(Fmt("DeviceSource.GetKnownDevices() = 0 %s", Describe(*ppDevices).c_str()));
    return ccap::kErrNone;
}

} // namespace
} // namespace vscan

extern "C" {

std::int32_t __stdcall CreateExternalController(ccap::Controller** ppController) {
    using namespace vscan;
    // No exception may cross the C interface, so each one ends as kErrUnknown.
    try {
        Guard g(Lock());
        if (!ppController) return ccap::kErrInvalidParameter;
        *ppController = nullptr;
        Scenario scenario;
        if (!LoadScenario(&scenario, "CreateExternalController")) return ccap::kErrInvalidParameter;
        auto* pController = new ControllerObject(scenario);
        if (!pController->Healthy()) {
            // Released and not merely dropped, so that its scan state and its live-object count
            // are cleared the usual way.
            pController->Release();
            return ccap::kErrUnknown;
        }
        *ppController = pController;
        Journal("CreateExternalController() = 0");
        return ccap::kErrNone;
    } catch (...) {
        return ccap::kErrUnknown;
    }
}

// The scenario as text (null: the file HNZ_VSCAN_SCENARIO names again); empties the journal.
std::int32_t __stdcall VScanConfigure(const char* pszScenario) {
    using namespace vscan;
    try {
        Guard g(Lock());
        // Null and an empty text differ: null goes back to the environment's file, while a given
        // text is used as it stands.
        Configured() = pszScenario != nullptr;
        ConfiguredText() = pszScenario ? Widen(pszScenario) : std::wstring();
        {
            // A block of its own, so the journal's lock is free again before the parse.
            JournalGuard j;
            JournalText().clear();
        }
        // Parsed now so the caller learns of a fault at once. The device itself changes when a
        // controller is created or a scan started, and the cached parse is used then.
        const ParsedScenario& parsed = ParseCached(ScenarioText());
        // A refused scenario keeps the journal on, so that the fault LoadScenario reports later
        // can be read.
        g_bJournalling = !parsed.bOk || parsed.scenario.bJournalling;
        return parsed.bOk ? ccap::kErrNone : ccap::kErrInvalidParameter;
    } catch (...) {
        return ccap::kErrUnknown;
    }
}

// Copies the journal (lines ending in \n) and answers its full length without the terminator.
std::int32_t __stdcall VScanJournal(char* pszBuffer, std::int32_t lSize) {
    using namespace vscan;
    JournalGuard g;
    const std::string& text = JournalText();
    if (pszBuffer && lSize > 0) {
        // One byte is kept for the terminator: with 10 characters and a size of 5, 4 are copied
        // and 10 is answered. A caller can thus ask with a null buffer, allocate the answer plus 1
        // and call again.
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(lSize) - 1);
        std::memcpy(pszBuffer, text.data(), n);
        pszBuffer[n] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
}

// Counts controllers, images, capabilities and values together, so a test can compare the figure
// before and after its work to find references it did not release.
std::int32_t __stdcall VScanLiveObjects() { return vscan::LiveObjects().load(); }
}
