// A host's settings screen: every numbered setting's type, length, value, default and choices through
// KelMain, timed by the round.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.def.h"
#include "dialogs.h"
#include "host/settings_files.h"
#include "zenthost.h"

using Clock = std::chrono::steady_clock;

namespace {

// An odd number, so the sorted rounds have one middle element: index 21 / 2 = 10, with ten rounds
// on either side.
constexpr int kRounds = 21;
constexpr double kGoalMs = 2.0;
// The first round after the start, which builds what the later rounds find built.
constexpr double kGoalFirstMs = 10.0;
// One value read of a setting, the slowest setting's median.
constexpr double kGoalGetUs = 0.5;
// Gets between two clock readings; dividing by this count spreads the cost of reading the clock
// over all of them.
constexpr int kGets = 1001;

// The macro keeps only the third column of each catalogue row and swallows the rest. A number that
// does not fit 16 bits fails to compile here, because braces refuse a narrowing constant. An entry
// may be 0, and both loops over this table skip it.
constexpr std::uint16_t kNumbers[] = {
#define KEL_BENCH_NUMBER(n, Name, number, ...) number,
    KEL_CATALOGUE(KEL_BENCH_NUMBER)
#undef KEL_BENCH_NUMBER
};

// Packs the setting's number into the low half and an index or buffer size into the high half:
// Word(5, 1024) gives 0x04000005. Each half is cut to 16 bits, so a size of 65536 would arrive as
// 0.
KelWord Word(std::uint32_t wTag, std::uint32_t wHigh = 0) { return KelTagParam(wTag, wHigh); }
template <class T> KelWord Ptr(T* p) { return reinterpret_cast<KelWord>(p); }

// The null module handle means the running executable. The result has no trailing separator.
std::wstring ProgramFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// One round: what a settings screen reads of each setting. Answers how many settings answered.
int ReadAll(zent::Host& host, bool bPerSetting = false) {
    int iAnswered = 0;
    char szText[1024];
    for (std::uint16_t wTag : kNumbers) {
        if (wTag == 0) continue;
        const auto t0 = Clock::now();
        // Runs only for a setting that answered its type, so skipped ones print no line.
        const auto report = [&] {
            if (bPerSetting)
                std::printf("  %5u: %.3f ms\n", wTag,
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        };
        std::uint16_t wType = 0;
        // The type decides which value and choice messages fit, so it is asked first. A non-zero
        // answer leaves the setting out of the count and spares it the other reads.
        if (host.Send(KEL_TAG_GET_TYPE, Word(wTag), Ptr(&wType)) != 0) continue;
        ++iAnswered;
        // One buffer serves the long and the rational reads. Only the time matters here, so each
        // read may overwrite the one before, and the answers of these sends are not checked.
        std::int32_t lLength = 0, a[2] = {};
        host.Send(KEL_TAG_GET_LENGTH, Word(wTag), Ptr(&lLength));
        if (wType == KEL_TYPE_ASCII) {
            host.Send(KEL_TAG_GET_ASCII, Word(wTag, sizeof szText), Ptr(szText));
            host.Send(KEL_TAG_GET_ASCII_DEF, Word(wTag, sizeof szText), Ptr(szText));
        } else if (wType == KEL_TYPE_RATIONAL) {
            host.Send(KEL_TAG_GET_RATIONAL, Word(wTag), Ptr(a));
            host.Send(KEL_TAG_GET_RATIONAL_DEF, Word(wTag), Ptr(a));
        } else {
            host.Send(KEL_TAG_GET_LONG, Word(wTag), Ptr(a));
            host.Send(KEL_TAG_GET_LONG_DEF, Word(wTag), Ptr(a));
        }
        std::uint32_t dwFlags = 0;
        std::uint16_t wCount = 0;
        host.Send(KEL_CHOICE_GET_FLAGS, Word(wTag), Ptr(&dwFlags));
        host.Send(KEL_CHOICE_GET_COUNT, Word(wTag), Ptr(&wCount));
        const std::uint32_t wMessage = wType == KEL_TYPE_ASCII      ? KEL_CHOICE_GET_ASCII
                                       : wType == KEL_TYPE_RATIONAL ? KEL_CHOICE_GET_RATIONAL
                                                                    : KEL_CHOICE_GET_LONG;
        // The high half carries the choice index here, where the ASCII value reads above carry the
        // buffer size.
        const auto readChoice = [&](std::uint32_t wIndex) {
            if (wType == KEL_TYPE_ASCII)
                host.Send(wMessage, Word(wTag, wIndex), Ptr(szText));
            else
                host.Send(wMessage, Word(wTag, wIndex), Ptr(a));
        };
        // A range is read through its three special indexes, not value by value. It is tested
        // before the list flag, so a choice carrying both flags is read as a range; one with
        // neither flag has no choices read.
        if (dwFlags & KEL_CHOICE_KIND_RANGE) {
            for (std::uint32_t wIndex : {KEL_CHOICE_FIRST, KEL_CHOICE_LAST, KEL_CHOICE_STEP})
                readChoice(wIndex);
        } else if (dwFlags & KEL_CHOICE_KIND_LIST) {
            for (std::uint16_t i = 0; i < wCount; ++i)
                readChoice(i);
        }
        report();
    }
    return iAnswered;
}

} // namespace

// Exits with 0 when all three goals are met, 2 when one is missed and 1 when the module, the
// driver or the start fails.
int main(int argc, char** argv) {
    // --per-setting: each setting's value get, and one more round, timed setting by setting.
    const bool bPerSetting = argc > 1 && std::string(argv[1]) == "--per-setting";
    // Settings files of the bench's own: the virtual scanner, the log off; restored afterwards.
    settingsfiles::AllCopies files;
    // Written before the module is loaded and the driver started. Since files is declared before
    // host, it is destroyed after it, so the restore comes last.
    files.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    files.user.Write(L"hnzxxx", L"Connection", L"Virtual");
    files.user.Write(L"Scanner", L"SDKDebug", L"0");
    // A start that cannot open the scanner would ask for the configure dialog: it is cancelled, and the
    // start's failure fails the benchmark.
    zent::HostMainWindow mainWindow;
    zent::DialogAnswerer answerer;
    answerer.QueueCancel();
    zent::Host host;
    if (!host.Load(ProgramFolder())) {
        std::printf("settings_read: cannot load the module: %s\n", host.LastError().c_str());
        return 1;
    }
    if (host.CreateDriver() != 0) {
        std::printf("settings_read: the driver was not created\n");
        return 1;
    }
    const KelResult start = host.Send(KEL_DRV_SDRIVER);
    if (start != 0) {
        std::printf("settings_read: the start answered %s\n", zent::DescribeResult(start).c_str());
        // From CreateDriver on there is a driver to destroy, so this exit does it and the two
        // earlier ones do not.
        host.DestroyDriver();
        return 1;
    }
    // Nothing may read the settings between the start and this round, or the building it is meant
    // to time would already be done.
    const auto tFirst = Clock::now();
    const int iSettings = ReadAll(host, bPerSetting);
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - tFirst).count();
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
        const auto t0 = Clock::now();
        // Leaves bPerSetting false, so no printing falls inside the timed rounds.
        ReadAll(host);
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // The sorted order gives the median in the middle, the fastest round in front and the slowest
    // at the back.
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];
    std::printf("settings_read: %d settings, first round after the start %.3f ms (goal under %.0f ms): %s\n",
                iSettings, first, kGoalFirstMs, first < kGoalFirstMs ? "met" : "missed");
    std::printf("settings_read: later rounds median %.3f ms, fastest %.3f ms, slowest %.3f ms "
                "(goal under %.1f ms): %s\n",
                median, rounds.front(), rounds.back(), kGoalMs, median < kGoalMs ? "met" : "missed");
    // One get of a setting's value, as a host asks it again and again: the slowest setting.
    double slowest = 0;
    std::uint16_t wSlowest = 0;
    std::vector<std::pair<double, std::uint16_t>> gets;
    char szText[1024];
    for (std::uint16_t wTag : kNumbers) {
        std::uint16_t wType = 0;
        if (wTag == 0 || host.Send(KEL_TAG_GET_TYPE, Word(wTag), Ptr(&wType)) != 0) continue;
        std::int32_t a[2] = {};
        // Started after the type read, so only the value gets are timed.
        const auto t0 = Clock::now();
        for (int i = 0; i < kGets; ++i) {
            if (wType == KEL_TYPE_ASCII)
                host.Send(KEL_TAG_GET_ASCII, Word(wTag, sizeof szText), Ptr(szText));
            else if (wType == KEL_TYPE_RATIONAL)
                host.Send(KEL_TAG_GET_RATIONAL, Word(wTag), Ptr(a));
            else
                host.Send(KEL_TAG_GET_LONG, Word(wTag), Ptr(a));
        }
        // The mean time of one get: 1001 gets in 400.4 us come to 0.4 us.
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kGets;
        if (bPerSetting) std::printf("  get %5u: %.3f us\n", static_cast<unsigned>(wTag), us);
        gets.emplace_back(us, wTag);
        if (us > slowest) {
            slowest = us;
            wSlowest = wTag;
        }
    }
    // Pairs compare by time first, so the slowest settings lead and the first five can be printed
    // as they stand.
    std::sort(gets.begin(), gets.end(), std::greater<>());
    if (!gets.empty()) {
        std::printf("settings_read: one value get, median of the settings %.3f us; slowest:",
                    gets[gets.size() / 2].first);
        for (std::size_t i = 0; i < gets.size() && i < 5; ++i)
            std::printf(" %u %.3f us%s", static_cast<unsigned>(gets[i].second), gets[i].first, i < 4 ? "," : "");
        std::printf("\n");
    }
    std::printf("settings_read: one value get, slowest setting %u: %.3f us (goal under %.1f us): %s\n",
                static_cast<unsigned>(wSlowest), slowest, kGoalGetUs, slowest < kGoalGetUs ? "met" : "missed");
    // Left until the figures are taken, so its printing cannot disturb them.
    if (bPerSetting) ReadAll(host, true);
    host.DestroyDriver();
    return first < kGoalFirstMs && median < kGoalMs && slowest < kGoalGetUs ? 0 : 2;
}
