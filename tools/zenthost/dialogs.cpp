/*
 * Answers dialogs from a queue, records what each one showed, and creates the plain window that
 * can own them. The robot's fallback passes a dialog to Answer, which takes the front answer,
 * reads the combo box, selects the wanted entry and posts the button press. Each call adds one
 * record, which UnexpectedCount later evaluates. An answer has to be queued before its dialog
 * comes up, as an empty queue means cancel.
 */
#include "dialogs.h"

namespace zent {

namespace {

std::string ClassOf(HWND hWnd) {
    char szClass[64] = "";
    if (hWnd) GetClassNameA(hWnd, szClass, sizeof szClass);
    return szClass;
}

std::string TextOf(HWND hWnd) {
    char szText[256] = "";
    GetWindowTextA(hWnd, szText, sizeof szText);
    return szText;
}

LRESULT CALLBACK MainWindowProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hWnd, uMessage, wParam, lParam);
}

constexpr const char* kMainClass = "IntakeMain";

} // namespace

DialogAnswerer::DialogAnswerer() {
    // The callback holds this object's address, which stays right because the class can be neither
    // copied nor assigned.
    m_robot.SetFallback([this](HWND hDlg) {
        Answer(hDlg);
        return true;
    });
}

int DialogAnswerer::UnexpectedCount() const {
    int n = 0;
    for (const SeenDialog& d : m_seen)
        n += d.bExpected ? 0 : 1;
    return n;
}

void DialogAnswerer::Answer(HWND hDlg) {
    SeenDialog seen;
    seen.caption = TextOf(hDlg);
    seen.hOwner = GetWindow(hDlg, GW_OWNER);
    seen.ownerClass = ClassOf(seen.hOwner);
    // With nothing queued the defaults hold: cancel, no pick, and the combo box of the default id
    // is still recorded.
    DialogAnswer answer;
    if (m_answers.empty()) {
        seen.bExpected = false;
    } else {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    // A custom combo box's list is its inner COMBOBOX.
    HWND hCombo = RobotControl(hDlg, answer.iComboId);
    if (hCombo) {
        const LRESULT count = SendMessageA(hCombo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT len = SendMessageA(hCombo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
            // The buffer has len characters; the terminating zero the list box text brings lands
            // on the string's own. Reading it back through c_str() drops unused room, since the
            // reported length may exceed the real one.
            std::string text(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
            if (len > 0)
                SendMessageA(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(text.data()));
            seen.comboEntries.push_back(text.c_str());
        }
    }
    if (!answer.pick.empty()) {
        // Index -1 searches the list from its top for the whole text. Without a combo box the pick
        // counts as not found, which turns an OK into a cancel.
        const LRESULT found = hCombo ? SendMessageA(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(answer.pick.c_str()))
                                     : CB_ERR;
        if (found == CB_ERR) {
            seen.bPicked = false;
            answer.bOk = false;
        } else {
            // CB_SETCURSEL sends no notification, so an enclosing custom control has to be told of
            // the choice by hand.
            SendMessageA(hCombo, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
            if (GetParent(hCombo) != hDlg)
                SendMessageA(GetParent(hCombo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hCombo), CBN_SELENDOK),
                             reinterpret_cast<LPARAM>(hCombo));
        }
    }
    m_seen.push_back(seen);
    const WORD wId = answer.bOk ? IDOK : IDCANCEL;
    // Posted, not sent, so that this method returns before the dialog acts on the button and
    // perhaps closes.
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(wId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDlg, wId)));
}

HostMainWindow::HostMainWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kMainClass;
    RegisterClassA(&wc); // a second window finds the class registered
    m_hWnd = CreateWindowExA(0, kMainClass, "zenthost", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
}

HostMainWindow::~HostMainWindow() {
    if (m_hWnd) DestroyWindow(m_hWnd);
}

} // namespace zent
