// One step of a zone being moved in the area dialog's preview: the mouse move, the commit of the zone, the
// refresh of every control and the paint, timed step by step beside one setting read through KelMain.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dialogs.h"
#include "host/settings_files.h"
#include "paintrecorder.h"
#include "zenthost.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSteps = 200;
constexpr double kGoalMs = 20.0;
constexpr int kAreaPreview = 1109;
constexpr std::uint32_t kWindow = 1690, kWidth = 256, kLength = 257, kXResolution = 282;

KelWord Word(std::uint32_t wTag) { return KelTagParam(wTag, 0); }

// Cuts the program's full path at its last slash of either kind. The result has no trailing
// separator.
std::wstring ProgramFolder() {
    wchar_t szPath[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main() {
    settingsfiles::AllCopies files;
    // The settings are written before the module is loaded and the driver created, so both start
    // with them in place.
    files.user.Write(L"hnzxxx", L"Model", L"CORVO HN-Z700");
    files.user.Write(L"hnzxxx", L"Connection", L"Virtual");
    files.user.Write(L"Scanner", L"SDKDebug", L"0");
    zent::HostMainWindow mainWindow;
    zent::DialogAnswerer answerer;
    zent::Host host;
    if (!host.Load(ProgramFolder())) {
        std::printf("preview_move: cannot load the module: %s\n", host.LastError().c_str());
        return 1;
    }
    if (host.CreateDriver() != 0 || host.Send(KEL_DRV_SDRIVER) != 0) {
        std::printf("preview_move: the driver did not start\n");
        return 1;
    }
    answerer.GetRobot().SetModule(host.Module());
    // A white page and a zone of both sides a quarter of the page wide and long.
    host.Send(KEL_DRV_SET_PAINT_CALLBACK, reinterpret_cast<KelWord>(&zent::RecordingPaintCallback), 7);
    // Preset to 0/1, so if the request leaves it untouched the division below gives a zero-sized
    // zone instead of dividing by zero.
    std::int32_t res[2] = {0, 1};
    host.Send(KEL_TAG_GET_RATIONAL, Word(kXResolution), reinterpret_cast<KelWord>(res));
    // At 300/1 this is 300 * 8.5 / 4 = 637.5, cut to 637. Width and length both get it.
    const std::int32_t q = static_cast<std::int32_t>(static_cast<double>(res[0]) / res[1] * 8.5 / 4);
    host.Send(KEL_TAG_SET_LONG, Word(kWindow), 0);
    host.Send(KEL_TAG_SET_LONG, Word(kWidth), q);
    host.Send(KEL_TAG_SET_LONG, Word(kLength), q);
    std::vector<double> steps;
    double readMs = 0;
    // Set up before the request that opens the dialog. The lambda fills steps and readMs, which
    // are read after that request returns.
    answerer.GetRobot()
        .Dialog("Scan Area")
        .Run([&](HWND hDlg) {
            HWND hImage = FindWindowExA(GetDlgItem(hDlg, kAreaPreview), nullptr, "SDKPrevImg", nullptr);
            // Leaving here keeps steps empty, which main reports as a failure.
            if (!hImage) return;
            RECT rc{};
            GetClientRect(hImage, &rc);
            SendMessageA(hImage, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
            // Paints what is pending on the dialog before the clock starts, so that the first step
            // is not charged for it.
            UpdateWindow(hDlg);
            for (int i = 0; i < kSteps; ++i) {
                // Back and forth over a quarter of the client, a pixel a step.
                const int span = std::max(1, static_cast<int>(rc.right / 4)), k = i % (2 * span);
                const int x = 10 + (k < span ? k : 2 * span - k);
                const auto t0 = Clock::now();
                // SendMessage returns only after the window has handled the move, so the handling
                // falls inside the timed step. Row and column both change from one move to the
                // next.
                SendMessageA(hImage, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 1, 10 + (i & 1)));
                // Without this the paint would wait in the message queue, outside the measured
                // time. Nothing is invalidated here, so only areas the move left dirty are
                // painted, child windows included.
                RedrawWindow(hDlg, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
                steps.push_back(Ms(t0));
            }
            SendMessageA(hImage, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
            std::int32_t l = 0;
            const auto t0 = Clock::now();
            // Read while the dialog is still open. The value is discarded; only the time counts.
            host.Send(KEL_TAG_GET_LONG, Word(kWidth), reinterpret_cast<KelWord>(&l));
            readMs = Ms(t0);
        })
        .Answer(IDCANCEL);
    host.Send(KEL_DRV_AREA_DIALOG, reinterpret_cast<KelWord>(mainWindow.Handle()), 8);
    if (steps.empty()) {
        std::printf("preview_move: no preview image\n");
        return 1;
    }
    std::sort(steps.begin(), steps.end());
    // With 200 sorted steps this is index 100, the upper of the two middle ones.
    const double median = steps[steps.size() / 2];
    std::printf(
        "preview_move: %zu steps: median %.3f ms, fastest %.3f ms, slowest %.3f ms (goal under %.1f ms): "
        "%s; one setting read %.3f ms\n",
        steps.size(), median, steps.front(), steps.back(), kGoalMs, median < kGoalMs ? "met" : "missed",
        readMs);
    host.DestroyDriver();
    // A missed goal shows only in the printed line; the exit code is 1 just for a run that could
    // not measure.
    return 0;
}
