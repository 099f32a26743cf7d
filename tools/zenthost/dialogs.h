// Answers the dialogs a driver shows on the host's thread, the way a user would, and records each one.
// Works headless: a thread-local CBT hook sees each dialog box created, a message posted to it is seen by
// a thread-local message hook once the dialog's own loop runs, and the answer is then posted to it.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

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
    // Arms the hooks on the calling thread; one answerer per thread.
    DialogAnswerer();
    ~DialogAnswerer();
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

private:
    static LRESULT CALLBACK CbtHook(int nCode, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageHook(int nCode, WPARAM wParam, LPARAM lParam);
    void Answer(HWND hDlg);

    HHOOK m_hCbt = nullptr;
    HHOOK m_hMessage = nullptr;
    UINT m_uAnswerMessage = 0;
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
