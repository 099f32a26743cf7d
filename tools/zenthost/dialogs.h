// Answers the dialogs a driver shows on the host's thread, the way a user would, and records each one.
// The thread's robot finds them (robot.h): every dialog that no step of its script waits for is answered
// here, in the order the answers were queued.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "robot.h"

namespace zent {

struct DialogAnswer {
    bool bOk = false;
    std::string pick; // the combo entry to select by its text before answering; empty: none
    int iComboId = 1537;
};

struct SeenDialog {
    std::string caption;
    HWND hOwner = nullptr;
    std::string ownerClass;
    std::vector<std::string> comboEntries; // the entries of the answer's combo box when it shows
    bool bExpected = true;                 // false: no answer was queued, it was cancelled
    bool bPicked = true;                   // false: the entry to pick was not offered
};

class DialogAnswerer {
public:
    // Starts the calling thread's robot; one answerer per thread.
    DialogAnswerer();
    ~DialogAnswerer() = default;
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;

    void Queue(const DialogAnswer& answer) { m_answers.push_back(answer); }
    void QueueOk(const std::string& pick = "") { Queue({true, pick}); }
    void QueueCancel() { Queue({false, ""}); }
    const std::vector<SeenDialog>& Seen() const { return m_seen; }
    int UnexpectedCount() const;
    void Clear() {
        m_seen.clear();
        m_answers.clear();
    }
    // The robot whose script goes first.
    Robot& GetRobot() { return m_robot; }

private:
    void Answer(HWND hDlg);

    Robot m_robot;
    std::deque<DialogAnswer> m_answers;
    std::vector<SeenDialog> m_seen;
};

// A hidden top-level window of the class a capture host's main window has ("IntakeMain").
class HostMainWindow {
public:
    HostMainWindow();
    ~HostMainWindow();
    HostMainWindow(const HostMainWindow&) = delete;
    HostMainWindow& operator=(const HostMainWindow&) = delete;
    HWND Handle() const { return m_hWnd; }

private:
    HWND m_hWnd = nullptr;
};

} // namespace zent
