// A robot that uses a driver's dialogs the way a person does, on the host's own thread: its steps run on a
// 20 ms thread timer, so they run inside every modal loop (the driver's dialogs, message boxes, KelMain
// calls that wait). Each step waits for its top window (a dialog by caption, a message box by caption and
// text) and then acts on a control by id. A window no step waits for is cancelled and recorded, unless a
// fallback takes it; a watchdog ends the script after 20 s.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imagefile.h"

namespace zent {

// A window the robot found that no step waited for.
struct RobotSeen {
    std::string caption;
    std::string text; // a message box's text
    HWND hOwner = nullptr;
    bool bInformationIcon = false;
    bool bExpected = false;
};

// A window's picture: what the robot checks of every picture it takes.
struct PictureCheck {
    std::wstring path;
    int iWidth = 0, iHeight = 0;              // of the picture
    int iWindowWidth = 0, iWindowHeight = 0;  // of the window
    int iColours = 0;                         // distinct colours, counted up to 1000
    std::vector<std::string> uniformControls; // controls with a text whose rectangle is one colour
    std::string error;
    bool Ok() const {
        return error.empty() && iWidth == iWindowWidth && iHeight == iWindowHeight && iColours > 8 &&
               uniformControls.empty();
    }
};

// The window's picture as a 24-bit raster, taken through its window DC (the whole window, frame and caption).
bool CaptureWindow(HWND hWnd, Raster& raster);
// Takes, checks and writes a picture (PNG) of the window.
PictureCheck TakePicture(HWND hWnd, const std::wstring& path);

class Robot {
public:
    using Action = std::function<void(HWND hTop)>;

    // The module whose window classes a created control uses; the thread's robot while it lives.
    explicit Robot(HMODULE hModule = nullptr);
    ~Robot();
    Robot(const Robot&) = delete;
    Robot& operator=(const Robot&) = delete;
    static Robot* ForThread();
    void SetModule(HMODULE hModule) { m_hModule = hModule; }

    // ---- The script; each step acts in the top window named last ----
    Robot& Dialog(const std::string& caption);
    // A message box by caption and the start of its text.
    Robot& Box(const std::string& caption, const std::string& textStart);
    // Clicks a button (BM_CLICK), as the mouse does.
    Robot& Click(int iId);
    // Selects the entry of a combo or list box by its text, then notifies the control's owner.
    Robot& Pick(int iId, const std::string& text);
    // Types the text into an edit control and leaves it (the focus moves on).
    Robot& Type(int iId, const std::string& text);
    // A scroll bar or trackbar moved: WM_HSCROLL with the code and position to its owner.
    Robot& Scroll(int iId, int iCode, int iPosition);
    // Posts a key down and up to the focused control of the window, after focusing the control (0: none).
    Robot& Key(int iId, UINT uVirtualKey);
    // Keys held down, or let go, through the system's input (SendInput).
    Robot& Hold(const std::vector<WORD>& keys);
    Robot& Release(const std::vector<WORD>& keys);
    // A control of the module's class made in the window and given the window's font, as the dialog manager
    // does; the window handle (or null) is written out.
    Robot& Create(const std::string& className, const std::string& text, int iId, int x, int y, int cx,
                  int cy, HWND* phCreated);
    // Runs an action in the window: KelMain calls, reads, checks.
    Robot& Run(Action action);
    // A picture of the window, checked and written.
    Robot& Picture(const std::wstring& path);
    // A picture of another window the action finds from the top window (a dropped list, a popup).
    Robot& PictureOf(const std::wstring& path, std::function<HWND(HWND hTop)> which);
    // Presses a button of the window by command (WM_COMMAND), as the dialog manager does.
    Robot& Answer(int iId);
    // The close box (WM_SYSCOMMAND SC_CLOSE).
    Robot& CloseBox();
    // Waits until no window of the caption is left.
    Robot& Gone(const std::string& caption);

    // ---- Running ----
    bool Finished() const { return m_iNext >= m_Steps.size(); }
    // Pumps the thread's messages until the script is done or the watchdog fired.
    void Pump();
    // The steps are forgotten, the records kept.
    void ClearSteps();
    // Windows no step waited for take this first; true when it handled the window.
    void SetFallback(std::function<bool(HWND)> fallback) { m_Fallback = std::move(fallback); }

    const std::vector<RobotSeen>& Seen() const { return m_Seen; }
    int UnexpectedCount() const;
    const std::vector<std::string>& Failures() const { return m_Failures; }
    const std::vector<PictureCheck>& Pictures() const { return m_Pictures; }
    bool TimedOut() const { return m_bTimedOut; }
    // The watchdog's time from the script's first step.
    void SetWatchdog(DWORD dwMilliseconds) { m_dwWatchdog = dwMilliseconds; }

private:
    struct Target {
        std::string caption;
        std::string text;
        bool bBox = false;
    };
    enum class Kind { Act, Hold, Release, Gone };
    struct Step {
        Kind kind = Kind::Act;
        Target target;
        int iId = 0;
        Action action;
        std::vector<WORD> keys;
        std::string what;
    };

    Robot& Add(Step step);
    Robot& AddAction(int iId, std::string what, Action action);
    Robot& AddKeys(Kind kind, const std::vector<WORD>& keys);
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    void Tick();
    void Watch();
    HWND FindTop(const Target& target) const;
    bool Matches(HWND hWnd, const Target& target) const;
    bool Expected(HWND hWnd) const;
    void Cancel(HWND hWnd);
    void Fail(const std::string& text);
    static void SendKeys(const std::vector<WORD>& keys, bool bUp);

    HMODULE m_hModule;
    UINT_PTR m_uTimer = 0;
    std::vector<Step> m_Steps;
    std::size_t m_iNext = 0;
    Target m_Current;
    bool m_bHaveCurrent = false;
    int m_iDepth = 0;
    DWORD m_dwStart = 0;
    DWORD m_dwWatchdog = 20000;
    bool m_bTimedOut = false;
    std::set<HWND> m_Handled;  // windows answered or cancelled, until they are gone
    std::set<HWND> m_Targeted; // windows a step acted in
    std::vector<WORD> m_HeldKeys;
    std::function<bool(HWND)> m_Fallback;
    std::vector<RobotSeen> m_Seen;
    std::vector<std::string> m_Failures;
    std::vector<PictureCheck> m_Pictures;
    Robot* m_pPrevious = nullptr;
};

// Runs the thread's window messages for a while (an animation's timer) inside a step; the robot's own ticks
// wait meanwhile, as they would run its next step inside this one.
void PumpWindowMessages(DWORD dwMilliseconds);

// The text of a window, and of a message box's text.
std::string WindowText(HWND hWnd);
std::string BoxText(HWND hBox);
std::string ClassName(HWND hWnd);
// A dialog's item by id; in a property sheet also an item of its current page.
HWND RobotItem(HWND hTop, int iId);
// The control a step acts on: the inner control of a custom control, else the dialog item itself.
HWND RobotControl(HWND hTop, int iId);

} // namespace zent
