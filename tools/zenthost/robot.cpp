/*
 * Queues steps against a thread's own dialogs and message boxes and plays them from a thread
 * timer, so they run inside whatever message loop is going, a modal one included. Dialog or Box
 * names the window, the calls after it append steps aimed at that window, and Tick starts at most
 * one step each time once its window and control are there. Before each step Watch cancels dialogs
 * that no step accounts for and ends a run that takes too long. Pump turns the messages until the
 * steps are used up. Failures and pictures gather in the robot, and a failed step does not stop
 * the later ones.
 */
#include "robot.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace zent {

namespace {

// The timer callback gets no pointer of its own, so it finds its robot here. The slot is per
// thread, like the timer and the windows it watches.
thread_local Robot* t_pRobot = nullptr;

constexpr UINT kTickMilliseconds = 20;
// TakePicture stops counting colours once it has this many, checked between rows, so the count can
// end somewhat above it.
constexpr int kColourCountLimit = 1000;
// The id of a message box's text control. Having such a control is what makes a window a box for
// Matches.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x440;

// Message boxes and property sheets have this window class too, so they pass as well as plain
// dialogs.
bool IsDialogWindow(HWND hWnd) { return ClassName(hWnd) == "#32770"; }

struct ThreadWindows {
    std::vector<HWND> windows;
    static BOOL CALLBACK Add(HWND hWnd, LPARAM lParam) {
        reinterpret_cast<ThreadWindows*>(lParam)->windows.push_back(hWnd);
        // TRUE keeps the enumeration going to the last window.
        return TRUE;
    }
};

// The thread's visible dialogs and message boxes, topmost first.
std::vector<HWND> VisibleDialogs() {
    ThreadWindows found;
    EnumThreadWindows(GetCurrentThreadId(), &ThreadWindows::Add, reinterpret_cast<LPARAM>(&found));
    std::vector<HWND> out;
    for (HWND h : found.windows)
        if (IsDialogWindow(h) && IsWindowVisible(h)) out.push_back(h);
    return out;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

std::string WindowText(HWND hWnd) {
    // Longer texts are cut to 1023 characters, and a null window gives an empty string.
    char szText[1024] = "";
    if (hWnd) GetWindowTextA(hWnd, szText, sizeof szText);
    return szText;
}

std::string BoxText(HWND hBox) { return WindowText(GetDlgItem(hBox, kBoxTextId)); }

std::string ClassName(HWND hWnd) {
    char szClass[128] = "";
    if (hWnd) GetClassNameA(hWnd, szClass, sizeof szClass);
    return szClass;
}

HWND RobotItem(HWND hTop, int iId) {
    // GetDlgItem looks at direct children alone, so a control on a sheet's page is not found by
    // this first try.
    if (HWND hItem = GetDlgItem(hTop, iId)) return hItem;
    // A property sheet's controls live on its current page.
    HWND hPage = reinterpret_cast<HWND>(SendMessageA(hTop, PSM_GETCURRENTPAGEHWND, 0, 0));
    // A window that is no property sheet may answer the message with anything, so the result
    // counts only if it really is a child of this window.
    return hPage && IsChild(hTop, hPage) ? GetDlgItem(hPage, iId) : nullptr;
}

// Gives the window that steps send their messages to, whereas RobotItem gives the dialog's own
// item. The two differ when the item's class name starts with "SDK" and it has a child.
HWND RobotControl(HWND hTop, int iId) {
    HWND hItem = RobotItem(hTop, iId);
    if (!hItem) return nullptr;
    // A custom control's inner control fills it and is the one a person uses.
    if (ClassName(hItem).rfind("SDK", 0) == 0)
        if (HWND hInner = GetWindow(hItem, GW_CHILD)) return hInner;
    return hItem;
}

// ---- Pictures ----

bool CaptureWindow(HWND hWnd, Raster& raster) {
    RECT rc{};
    if (!hWnd || !GetWindowRect(hWnd, &rc)) return false;
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    if (cx <= 0 || cy <= 0) return false;
    // The window DC covers the frame and caption as well as the client area, matching the size
    // taken from GetWindowRect.
    HDC hWindowDC = GetWindowDC(hWnd);
    if (!hWindowDC) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    bi.bmiHeader.biHeight = -cy; // top-down
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the copy below can run through the pixels with one
    // index.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hWindowDC, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HDC hMemory = CreateCompatibleDC(hWindowDC);
    bool bOk = false;
    if (hBitmap && hMemory && pBits) {
        HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
        bOk = BitBlt(hMemory, 0, 0, cx, cy, hWindowDC, 0, 0, SRCCOPY) != FALSE;
        // GDI may batch its drawing, so the bits may be read directly only after a flush.
        GdiFlush();
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back before the
        // cleanup.
        SelectObject(hMemory, hOld);
    }
    if (bOk) {
        raster.dwWidth = static_cast<std::uint32_t>(cx);
        raster.dwHeight = static_cast<std::uint32_t>(cy);
        raster.dwBits = 24;
        // Rows are packed without padding: a window 101 pixels wide gives 303 bytes a row, not
        // 304.
        raster.dwStride = static_cast<std::uint32_t>(cx) * 3;
        raster.pixels.resize(static_cast<std::size_t>(raster.dwStride) * raster.dwHeight);
        const auto* pSource = static_cast<const std::uint8_t*>(pBits);
        for (std::size_t i = 0, n = static_cast<std::size_t>(cx) * cy; i < n; ++i) {
            // The DIB stores blue, green, red and an unused byte; the raster takes red, green,
            // blue. Pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8.
            raster.pixels[3 * i] = pSource[4 * i + 2];
            raster.pixels[3 * i + 1] = pSource[4 * i + 1];
            raster.pixels[3 * i + 2] = pSource[4 * i];
        }
    }
    if (hMemory) DeleteDC(hMemory);
    if (hBitmap) DeleteObject(hBitmap);
    ReleaseDC(hWnd, hWindowDC);
    return bOk;
}

// Captures the window, gathers the evidence that it was really drawn (size, number of colours,
// controls of one flat colour), then writes the PNG. The file is written even when that evidence
// is bad, so a failed picture can still be looked at. If the capture fails, nothing is written and
// the error says so.
PictureCheck TakePicture(HWND hWnd, const std::wstring& path) {
    PictureCheck check;
    check.path = path;
    RECT rcWindow{};
    GetWindowRect(hWnd, &rcWindow);
    check.iWindowWidth = rcWindow.right - rcWindow.left;
    check.iWindowHeight = rcWindow.bottom - rcWindow.top;
    Raster raster;
    if (!CaptureWindow(hWnd, raster)) {
        check.error = "the window could not be captured";
        return check;
    }
    check.iWidth = static_cast<int>(raster.dwWidth);
    check.iHeight = static_cast<int>(raster.dwHeight);
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = raster.pixels.data() + static_cast<std::size_t>(y) * raster.dwStride + 3 * x;
        // Packs a pixel as 0xRRGGBB, so that two colours compare as one number.
        return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
    };
    std::unordered_set<std::uint32_t> colours;
    for (int y = 0; y < check.iHeight && static_cast<int>(colours.size()) < kColourCountLimit; ++y)
        for (int x = 0; x < check.iWidth; ++x)
            colours.insert(pixel(x, y));
    check.iColours = static_cast<int>(colours.size());
    // Every visible control that shows a text shows something.
    for (HWND hChild = GetWindow(hWnd, GW_CHILD); hChild; hChild = GetWindow(hChild, GW_HWNDNEXT)) {
        const std::string text = WindowText(hChild);
        if (!IsWindowVisible(hChild) || text.empty()) continue;
        RECT rc{};
        GetWindowRect(hChild, &rc);
        // Screen coordinates become picture coordinates, clipped to the picture. With the window's
        // left edge at 100 and the control's at 112, x0 is 12; a control starting at 95 is clipped
        // to 0.
        const int x0 = std::max(0, static_cast<int>(rc.left - rcWindow.left));
        const int y0 = std::max(0, static_cast<int>(rc.top - rcWindow.top));
        const int x1 = std::min(check.iWidth, static_cast<int>(rc.right - rcWindow.left));
        const int y1 = std::min(check.iHeight, static_cast<int>(rc.bottom - rcWindow.top));
        // A control the dialog cut off lies outside the picture.
        if (x0 >= x1 || y0 >= y1) continue;
        // A control that has a text but whose pixels all equal its top left one did not show that
        // text.
        bool bUniform = true;
        for (int y = y0; y < y1 && bUniform; ++y)
            for (int x = x0; x < x1 && bUniform; ++x)
                bUniform = pixel(x, y) == pixel(x0, y0);
        if (bUniform)
            check.uniformControls.push_back(ClassName(hChild) + " " + std::to_string(GetDlgCtrlID(hChild)) +
                                            " " + Quoted(text));
    }
    try {
        ImageFile file(ImageFormat::Png, path, true);
        file.AddFrame(raster);
        file.Commit();
    } catch (int) {
        check.error = "the picture could not be written";
    }
    return check;
}

// ---- The robot ----

Robot::Robot(HMODULE hModule) : m_hModule(hModule) {
    m_pPrevious = t_pRobot;
    t_pRobot = this;
    // With no window the timer belongs to the thread, and any loop that dispatches messages calls
    // OnTimer, including the loop of a message box.
    m_uTimer = SetTimer(nullptr, 0, kTickMilliseconds, &Robot::OnTimer);
}

Robot::~Robot() {
    if (m_uTimer) KillTimer(nullptr, m_uTimer);
    // Held keys are injected into the system's keyboard state, so they would stay down after the
    // robot is gone if a run ended before its Release step.
    if (!m_HeldKeys.empty()) SendKeys(m_HeldKeys, true);
    t_pRobot = m_pPrevious;
}

Robot* Robot::ForThread() { return t_pRobot; }

// Appends a step. If the earlier steps are used up, a new run starts with a fresh list and
// watchdog clock; otherwise the step joins the current run and shares its clock.
Robot& Robot::Add(Step step) {
    if (Finished()) {
        m_Steps.clear();
        m_iNext = 0;
        m_dwStart = GetTickCount();
        m_bTimedOut = false;
    }
    m_Steps.push_back(std::move(step));
    return *this;
}

Robot& Robot::AddAction(int iId, std::string what, Action action) {
    if (!m_bHaveCurrent) Fail(what + ": no window named before it");
    Step step;
    // The target is copied, so a later Dialog or Box call does not redirect steps already queued.
    step.target = m_Current;
    step.iId = iId;
    step.action = std::move(action);
    step.what = std::move(what);
    return Add(std::move(step));
}

// Queues nothing itself; it sets the window that the following steps are aimed at.
Robot& Robot::Dialog(const std::string& caption) {
    m_Current = Target{caption, "", false};
    m_bHaveCurrent = true;
    return *this;
}

// As Dialog, but the window must have a box's text control, and its text must begin with
// textStart. An empty textStart accepts any text.
Robot& Robot::Box(const std::string& caption, const std::string& textStart) {
    m_Current = Target{caption, textStart, true};
    m_bHaveCurrent = true;
    return *this;
}

Robot& Robot::Click(int iId) {
    return AddAction(iId, "click " + std::to_string(iId), [this, iId](HWND hTop) {
        HWND hControl = RobotControl(hTop, iId);
        if (!hControl) return Fail("click: no control " + std::to_string(iId));
        // Posted, as the mouse's messages are: what it opens runs in the window's own loop.
        PostMessageA(hControl, BM_CLICK, 0, 0);
    });
}

Robot& Robot::Pick(int iId, const std::string& text) {
    return AddAction(iId, "pick " + Quoted(text), [this, iId, text](HWND hTop) {
        HWND hControl = RobotControl(hTop, iId);
        const std::string cls = ClassName(hControl);
        const bool bCombo = _stricmp(cls.c_str(), "ComboBox") == 0;
        const UINT uFind = bCombo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT;
        // A start index of -1 searches the whole list. A missing control is treated like a text
        // that is not found.
        const LRESULT found = hControl ? SendMessageA(hControl, uFind, static_cast<WPARAM>(-1),
                                                      reinterpret_cast<LPARAM>(text.c_str()))
                                       : -1;
        if (found < 0) return Fail("pick: " + Quoted(text) + " is not offered by " + std::to_string(iId));
        SendMessageA(hControl, bCombo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(found), 0);
        // A custom combo box takes a pick when its list closes on it, as the mouse's click ends it.
        const bool bCustom = GetParent(hControl) != hTop;
        // Setting the selection by message does not notify the parent, so the notification a
        // person's pick would cause is sent by hand. It carries the control's own id, which for an
        // inner control need not be iId.
        SendMessageA(GetParent(hControl), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(hControl), !bCombo   ? LBN_SELCHANGE
                                                        : bCustom ? CBN_SELENDOK
                                                                  : CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(hControl));
    });
}

Robot& Robot::Type(int iId, const std::string& text) {
    return AddAction(iId, "type " + Quoted(text), [this, iId, text](HWND hTop) {
        HWND hControl = RobotControl(hTop, iId);
        if (!hControl) return Fail("type: no control " + std::to_string(iId));
        SetFocus(hControl);
        SendMessageA(hControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        HWND hItem = RobotItem(hTop, iId);
        // Moving the focus on makes the control lose it, which is when many dialogs take over a
        // typed value. The next tab stop is sought from the dialog's item, not from an inner
        // control.
        SetFocus(GetNextDlgTabItem(GetParent(hItem), hItem, FALSE));
    });
}

Robot& Robot::Scroll(int iId, int iCode, int iPosition) {
    return AddAction(iId, "scroll " + std::to_string(iId), [this, iId, iCode, iPosition](HWND hTop) {
        HWND hControl = RobotControl(hTop, iId);
        if (!hControl) return Fail("scroll: no control " + std::to_string(iId));
        // Sends the parent the message a moved slider would send. The control's own position is
        // not set here.
        SendMessageA(GetParent(hControl), WM_HSCROLL, MAKEWPARAM(iCode, iPosition),
                     reinterpret_cast<LPARAM>(hControl));
    });
}

// An iId of 0 sends the key to whatever has the focus, or to the top window if nothing has it.
Robot& Robot::Key(int iId, UINT uVirtualKey) {
    return AddAction(iId, "key " + std::to_string(uVirtualKey), [iId, uVirtualKey](HWND hTop) {
        if (iId != 0)
            if (HWND hControl = RobotControl(hTop, iId)) SetFocus(hControl);
        HWND hFocus = GetFocus();
        if (!hFocus) hFocus = hTop;
        // Posted rather than sent, so the key passes through the message loop, where dialog keys
        // such as Tab and Enter are handled.
        PostMessageA(hFocus, WM_KEYDOWN, uVirtualKey, 1);
        // The low word is a repeat count of 1; the two top bits say that the key was down before
        // and is now being released, as in a real key-up.
        PostMessageA(hFocus, WM_KEYUP, uVirtualKey, static_cast<LPARAM>(0xC0000001u));
    });
}

Robot& Robot::Hold(const std::vector<WORD>& keys) { return AddKeys(Kind::Hold, keys); }
Robot& Robot::Release(const std::vector<WORD>& keys) { return AddKeys(Kind::Release, keys); }

// These steps have no target, so Tick runs them as soon as their turn comes, without waiting for a
// window.
Robot& Robot::AddKeys(Kind kind, const std::vector<WORD>& keys) {
    Step step;
    step.kind = kind;
    step.keys = keys;
    step.what = kind == Kind::Hold ? "hold keys" : "release keys";
    return Add(std::move(step));
}

// The control is created when the step runs, not when it is queued, so phCreated must stay valid
// until then. It receives null if the creation fails.
Robot& Robot::Create(const std::string& className, const std::string& text, int iId, int x, int y, int cx,
                     int cy, HWND* phCreated) {
    return AddAction(
        0, "create " + className, [this, className, text, iId, x, y, cx, cy, phCreated](HWND hTop) {
            HWND h = CreateWindowExA(0, className.c_str(), text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                     x, y, cx, cy, hTop, reinterpret_cast<HMENU>(static_cast<INT_PTR>(iId)),
                                     m_hModule, nullptr);
            // The dialog manager gives each control the dialog's font after creating it.
            if (h) SendMessageA(h, WM_SETFONT, SendMessageA(hTop, WM_GETFONT, 0, 0), FALSE);
            if (phCreated) *phCreated = h;
        });
}

Robot& Robot::Run(Action action) { return AddAction(0, "run", std::move(action)); }

Robot& Robot::Picture(const std::wstring& path) {
    return PictureOf(path, [](HWND hTop) { return hTop; });
}

// Asks for the window when the step runs, so the function can pick one that does not exist yet
// while the steps are being queued.
Robot& Robot::PictureOf(const std::wstring& path, std::function<HWND(HWND hTop)> which) {
    return AddAction(0, "picture", [this, path, which](HWND hTop) {
        HWND hWindow = which(hTop);
        if (!hWindow) return Fail("picture: no window to take");
        PictureCheck check = TakePicture(hWindow, path);
        if (!check.Ok()) {
            std::string detail = check.error;
            if (check.iWidth != check.iWindowWidth || check.iHeight != check.iWindowHeight)
                detail += " size " + std::to_string(check.iWidth) + "x" + std::to_string(check.iHeight) +
                          " of a window " + std::to_string(check.iWindowWidth) + "x" +
                          std::to_string(check.iWindowHeight);
            if (check.iColours <= 8) detail += " only " + std::to_string(check.iColours) + " colours";
            for (const std::string& c : check.uniformControls)
                detail += " one colour: " + c;
            std::string narrow;
            for (wchar_t c : path)
                narrow += c < 128 ? static_cast<char>(c) : '?';
            Fail("picture " + narrow + ":" + detail);
        }
        m_Pictures.push_back(std::move(check));
    });
}

Robot& Robot::Answer(int iId) {
    return AddAction(0, "answer " + std::to_string(iId), [this, iId](HWND hTop) {
        // Marks the window as dealt with, so that Watch does not cancel it while the posted answer
        // is still on its way.
        m_Handled.insert(hTop);
        // Posted so that this tick returns before the window's own loop acts on the answer and
        // closes it.
        PostMessageA(hTop, WM_COMMAND, MAKEWPARAM(iId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hTop, iId)));
    });
}

Robot& Robot::CloseBox() {
    return AddAction(0, "close box", [](HWND hTop) { PostMessageA(hTop, WM_SYSCOMMAND, SC_CLOSE, 0); });
}

// Waits until no visible dialog of the thread has this caption. It needs no Dialog call before it
// and leaves the current target as it was.
Robot& Robot::Gone(const std::string& caption) {
    Step step;
    step.kind = Kind::Gone;
    step.target = Target{caption, "", false};
    step.what = "wait until " + Quoted(caption) + " is gone";
    return Add(std::move(step));
}

void Robot::ClearSteps() {
    m_Steps.clear();
    m_iNext = 0;
}

int Robot::UnexpectedCount() const {
    int n = 0;
    for (const RobotSeen& s : m_Seen)
        n += s.bExpected ? 0 : 1;
    return n;
}

void Robot::Fail(const std::string& text) { m_Failures.push_back(text); }

void Robot::SendKeys(const std::vector<WORD>& keys, bool bUp) {
    std::vector<INPUT> inputs(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = keys[i];
        inputs[i].ki.dwFlags = bUp ? KEYEVENTF_KEYUP : 0;
    }
    // One call inserts all the keys together, so no other input gets in between them.
    if (!inputs.empty()) SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Captions must be equal. A target made by Dialog has an empty text and therefore also matches a
// message box with that caption; one made by Box needs the box's text control and the start of its
// text.
bool Robot::Matches(HWND hWnd, const Target& target) const {
    if (WindowText(hWnd) != target.caption) return false;
    const bool bBox = GetDlgItem(hWnd, kBoxTextId) != nullptr;
    if (!target.bBox) return !bBox || target.text.empty();
    return bBox && BoxText(hWnd).rfind(target.text, 0) == 0;
}

HWND Robot::FindTop(const Target& target) const {
    for (HWND h : VisibleDialogs())
        if (Matches(h, target)) return h;
    return nullptr;
}

// A window is expected if a step has already acted on it or if a step still to come names it. Thus
// a box that shows up before its turn is left open for its step. Gone steps do not count, since
// they do not act on the window.
bool Robot::Expected(HWND hWnd) const {
    if (m_Targeted.count(hWnd)) return true;
    for (std::size_t i = m_iNext; i < m_Steps.size(); ++i)
        if (m_Steps[i].kind == Kind::Act && Matches(hWnd, m_Steps[i].target)) return true;
    return false;
}

void Robot::Cancel(HWND hWnd) {
    // The window stays open until it handles the message, and this mark keeps the next ticks from
    // recording and cancelling it again.
    m_Handled.insert(hWnd);
    PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void Robot::Watch() {
    // The clock covers the whole run, not one step. The unsigned difference stays right when the
    // tick count wraps round to zero.
    if (!Finished() && GetTickCount() - m_dwStart > m_dwWatchdog) {
        m_bTimedOut = true;
        const Step& s = m_Steps[m_iNext];
        Fail("watchdog: step " + std::to_string(m_iNext + 1) + " (" + s.what + ") waited " +
             std::to_string(m_dwWatchdog / 1000) + " s for " + Quoted(s.target.caption));
        // Drops the remaining steps, which ends the run and lets Pump return.
        m_iNext = m_Steps.size();
        // Windows already answered or cancelled but still open get another cancel below.
        m_Handled.clear();
    }
    // Handles of destroyed windows are dropped, because the system can reuse a value for a new
    // window, which would then pass as already handled or targeted.
    for (auto it = m_Handled.begin(); it != m_Handled.end();)
        it = IsWindow(*it) ? std::next(it) : m_Handled.erase(it);
    for (auto it = m_Targeted.begin(); it != m_Targeted.end();)
        it = IsWindow(*it) ? std::next(it) : m_Targeted.erase(it);
    for (HWND h : VisibleDialogs()) {
        // After the watchdog every window left is cancelled, so that the call that showed it returns.
        if (!IsWindowEnabled(h) || m_Handled.count(h) || (!m_bTimedOut && Expected(h))) continue;
        // The fallback goes first; a window it takes is neither recorded in m_Seen nor cancelled.
        if (m_Fallback && m_Fallback(h)) {
            m_Handled.insert(h);
            continue;
        }
        RobotSeen seen;
        seen.caption = WindowText(h);
        seen.text = BoxText(h);
        seen.hOwner = GetWindow(h, GW_OWNER);
        HWND hIcon = GetDlgItem(h, kBoxIconId);
        // The system's stock icons are shared, so the same icon has the same handle and comparing
        // handles is enough.
        seen.bInformationIcon = hIcon && reinterpret_cast<HICON>(SendMessageA(hIcon, STM_GETICON, 0, 0)) ==
                                             LoadIconW(nullptr, IDI_INFORMATION);
        m_Seen.push_back(seen);
        Cancel(h);
    }
}

void CALLBACK Robot::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    // A timer message already queued can still arrive after the last robot is gone, and then there
    // is nothing to do.
    if (Robot* self = t_pRobot) {
        try {
            self->Tick();
        } catch (...) {
            self->Fail("a step threw");
        }
    }
}

// Runs at most the next step. Ticks nest when an action opens a modal loop, because the timer goes
// on firing inside it, so the state must be ready for the next tick before an action is called.
void Robot::Tick() {
    ++m_iDepth;
    // Lowers the depth on every way out, also when an action throws.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_iDepth};
    Watch();
    if (Finished()) return;
    Step& next = m_Steps[m_iNext];
    switch (next.kind) {
    case Kind::Hold:
        ++m_iNext;
        m_HeldKeys.insert(m_HeldKeys.end(), next.keys.begin(), next.keys.end());
        SendKeys(next.keys, false);
        return;
    case Kind::Release: {
        ++m_iNext;
        const std::vector<WORD> keys = next.keys;
        for (WORD k : keys)
            std::erase(m_HeldKeys, k);
        SendKeys(keys, true);
        return;
    }
    case Kind::Gone:
        if (!FindTop(next.target)) ++m_iNext;
        return;
    case Kind::Act: {
        HWND hTop = FindTop(next.target);
        // Not ready yet: the step stays next and is tried again on the following tick, until the
        // watchdog ends the run. An iId of 0 means that no control is waited for.
        if (!hTop || !IsWindowEnabled(hTop) || (next.iId != 0 && !RobotItem(hTop, next.iId))) return;
        // Taken before it runs: a step that opens a modal loop lets the later steps run inside it.
        const Action action = next.action;
        // Advanced before the action runs; otherwise a tick nested inside it would start the same
        // step again. From here on the reference to the step is not used, since the action may
        // change the list.
        ++m_iNext;
        m_Targeted.insert(hTop);
        action(hTop);
        return;
    }
    }
}

// Handles window messages for about the given time. Thread timer messages are removed without
// being dispatched, so this loop itself does not advance the robot's steps.
void PumpWindowMessages(DWORD dwMilliseconds) {
    const DWORD dwEnd = GetTickCount() + dwMilliseconds;
    // The signed difference keeps the comparison right when the tick count wraps round during the
    // wait.
    while (static_cast<int>(dwEnd - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!msg.hwnd) continue; // a thread timer: the robot's tick
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

void Robot::Pump() {
    while (!Finished()) {
        MSG msg;
        // Ends on WM_QUIT or an error even with steps left. Otherwise the robot's timer keeps
        // waking this call, so it does not block for good while steps wait for a window.
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
        HWND hRoot = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // Gives dialogs their keyboard handling, as their own modal loop would; a message used up
        // here must not be dispatched a second time.
        if (hRoot && IsDialogWindow(hRoot) && IsDialogMessageA(hRoot, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // What the last steps posted is handled before the caller reads the result.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        HWND hRoot = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (hRoot && IsDialogWindow(hRoot) && IsDialogMessageA(hRoot, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace zent
