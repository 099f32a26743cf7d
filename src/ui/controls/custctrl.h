// The base of every custom control of the driver's dialogs: an outer window made from the template, one inner
// standard control that fills it, and the object in the outer window's user data. The window text says which
// setting the control shows and how; a properties block after it ("<?xml ...><properties .../>") adds
// options.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SDKTagBaseC;
class KelDriverUi;

// Texts a control shows pass through the translation; the stored texts stay English.
std::string KelLocalised(const char* pszEnglish);
// Case-insensitive comparisons of ASCII texts.
bool KelEqualNoCase(const char* pszA, const char* pszB);
bool KelStartsNoCase(const char* pszText, const char* pszPrefix);

// Logs what a window procedure let escape (inside a catch block only).
void KelLogWindowFailure(const char* pszEdge) noexcept;
// Answers of a window procedure at the C edge: nothing thrown leaves it; a failure answers the fallback.
template <class F> LRESULT KelWindowBarrier(const char* pszEdge, LRESULT fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        KelLogWindowFailure(pszEdge);
        return fallback;
    }
}

class SDKCustCtrlC {
public:
    // The properties of the block, in the order of first appearance; an empty text is stored as absent.
    class SDKControlProperties {
    public:
        struct SDKControlProperty {
            std::string name, value;
        };
        // A name already stored (in any letter case) gets the new value; any other is appended.
        void Store(const std::string& name, const std::string& value);
        // The value of the property of that name, else of the first whose name begins with it; null when
        // none.
        const char* Find(const char* pszName) const;
        bool Empty() const { return m_Items.empty(); }
        const std::vector<SDKControlProperty>& Items() const { return m_Items; }

    private:
        std::vector<SDKControlProperty> m_Items;
    };

    explicit SDKCustCtrlC(KelDriverUi* pUi);
    SDKCustCtrlC(const SDKCustCtrlC&) = delete;
    SDKCustCtrlC& operator=(const SDKCustCtrlC&) = delete;

    // ---- Virtual operations in slot order ----
    virtual void Refresh() = 0;                  // 0
    virtual ~SDKCustCtrlC();                     // 1
    virtual void ParseText(const char* pszText); // 2
    // The localised value text against the setting's choices.
    virtual bool IsValueAllowed(const char* pszText); // 3
    virtual void Apply() {}                           // 4
    // Acts on Enter (push buttons).
    virtual bool IsPush() { return false; } // 5
    // The most significant version word of a file, read once per file.
    virtual bool GetFileVersion(const char* pszFile, int* piMajor, int* piMinor); // 6
    virtual bool IsVersionAtLeast(const char* pszFile, int iMajor, int iMinor);   // 7
    // The first '<' after count separators; null when none.
    virtual const char* SkipFields(const char* pszText, int iCount, char cSeparator); // 8
    // The text from the group "<key...>" on, among the groups after count separators.
    virtual std::optional<std::string> FindLegacyOption(const char* pszText, const char* pszKey, int iCount,
                                                        char cSeparator); // 9
    // The setting's companion controls of the dialog follow the inner control's enabled state.
    virtual void ShowCompanions(bool bShow);   // 10
    virtual COLORREF TextColor();              // 11
    virtual COLORREF BackColor();              // 12
    virtual void UpdateColors();               // 13
    virtual bool IsPreview() { return false; } // 14
    // The next tab stop among the outer window's siblings: 0, or -4523 when there is none.
    virtual int FocusNext(bool bFromOuter);                // 15
    virtual bool ParseProperties(const char* pszFullText); // 16

    static COLORREF ParseColor(const char* pszText);

    // ---- What the window text and the properties gave ----
    const std::string& TagName() const { return m_TagName; }
    // Absent texts are empty.
    const std::string& ValueText() const { return m_Value; }
    const std::string& CaptionText() const { return m_Caption; }
    std::uint32_t Mask() const { return m_dwMask; }
    std::int32_t FilterA() const { return m_lFilterA; }
    std::int32_t FilterB() const { return m_lFilterB; }
    const SDKControlProperties& Properties() const { return m_Properties; }
    const char* Property(const char* pszName) const { return m_Properties.Find(pszName); }
    COLORREF OwnTextColor() const { return m_TextColor; }
    COLORREF OwnBackColor() const { return m_BackColor; }
    SDKTagBaseC* Tag() const { return m_pTag; }
    HWND Inner() const { return m_hInner; }
    HWND Outer() const { return m_hOuter; }
    KelDriverUi* Ui() const { return m_pUi; }

    // ---- The driver's control list (kept by KelDriverUi) ----
    SDKCustCtrlC* Next() const { return m_pNext; }
    SDKCustCtrlC* Prev() const { return m_pPrev; }
    void SetNext(SDKCustCtrlC* p) { m_pNext = p; }
    void SetPrev(SDKCustCtrlC* p) { m_pPrev = p; }

    // The common window procedure every class procedure ends in; WM_CREATE binds the control.
    static LRESULT DefWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    // The object of an outer window; null before WM_CREATE stored it and after WM_DESTROY.
    static SDKCustCtrlC* FromWindow(HWND hWnd);
    // Creation's first steps for a class procedure: the properties of the full creation text, the object in
    // the user data.
    void Attach(HWND hOuter, HWND hInner);

protected:
    // Shown with ShowScannerError; the control stays.
    void ShowError(int iCode);
    bool ScanActive() const;
    // Whether the setting belongs to another zone than the one shown; a zone setting that cannot be read
    // (a driver not started has no zones yet) puts no control out of scope.
    bool OutOfWindowScope() const;
    bool DebugCaptions() const;
    // The shown-and-enabled pattern of most classes: both windows shown and enabled by the setting's state
    // and bAllowed, companions along; hidden and disabled when the setting is not shown.
    bool ShowByTag(bool bAllowed);
    // A refresh's first steps: the colours and the setting's refresh hook; false when a timer refresh is not
    // for the setting, or when the setting is hidden (both windows then hidden and disabled, companions too).
    bool BeginRefresh();
    // Both windows hidden and disabled, companions too: a control whose setting is not shown.
    void HideWithCompanions();
    void EnableBoth(bool bEnable);
    void ShowBoth(bool bShow);
    void SetBothTexts(const char* pszText);
    // The caption of debug-caption mode: the setting's number in the first form, the name of a setting
    // without a number in the second; either form may hold the value text after them.
    std::string DebugCaption(const char* pszNumbered, const char* pszNamed, const char* pszValue = "") const;

    SDKCustCtrlC* m_pNext = nullptr;
    SDKCustCtrlC* m_pPrev = nullptr;
    HFONT m_hFont = nullptr;
    HWND m_hInner = nullptr;
    HWND m_hOuter = nullptr;
    std::string m_TagName, m_Value, m_Caption;
    COLORREF m_TextColor, m_BackColor;
    COLORREF m_DrawnText, m_DrawnBack;
    std::uint32_t m_dwMask = 0;
    std::int32_t m_lFilterA = -1;
    std::int32_t m_lFilterB = -1;
    SDKTagBaseC* m_pTag = nullptr;
    KelDriverUi* m_pUi;
    SDKControlProperties m_Properties;

private:
    LRESULT OnCreate(HWND hWnd, WPARAM wParam, LPARAM lParam);
};

// A code whose high half is all ones carries the host's error id in its low half.
int KelWithErrorId(int iCode, std::uint16_t wErrorId);
// The common procedure's answer to a colour message, the control's text and background colours set.
LRESULT KelColorAnswer(SDKCustCtrlC& c, HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

// ---- Window-text pieces shared by the parsers ----
// The number of at most 1000 decimal digits (an optional '-') at the text's start; the position after it.
std::int32_t KelParseDecimal(const char*& p);
