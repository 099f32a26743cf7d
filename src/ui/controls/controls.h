// The custom control classes of this build and their window procedures; the registrar names them all.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "ui/controls/custctrl.h"

// Shows whether a setting holds one value and switches it.
class SDKCheckBoxC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void Apply() override;
    // Captions and the first enabled state, after the common creation.
    void FinishCreation();

protected:
    // A refresh enables the box only over two choices or more.
    bool m_bNeedsTwoChoices = true;
};

// Sets a setting to its own value; checked while the setting holds it.
class SDKRadioC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void Apply() override;
    void FinishCreation();
};

// A setting's value, a caption tied to a setting, or a fixed string ("#n").
class SDKStaticC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKStaticC() override;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    bool ParseProperties(const char* pszFullText) override;
    // The bold, italic or underlined form of the dialog's font, when a property asks for one.
    void MakeOwnFont(HWND hDialog);
    // The own font on the inner control.
    void FinishCreation();
    HFONT OwnFont() const { return m_hOwnFont; }

private:
    HFONT m_hOwnFont = nullptr;
    bool m_bBold = false, m_bItalic = false, m_bUnderline = false;
};

// A button that opens a further dialog of the module.
class SDKPushDlgC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    void Apply() override;
    bool IsPush() override { return true; }
    void FinishCreation();
    void SetFocused(bool bFocused) { m_bFocused = bFocused; }
    const std::string& DialogName() const { return m_DialogName; }

private:
    bool ShownUnlessHidden() const;
    int m_iHideUnlessAllowed = 0;
    std::string m_DialogName;
    bool m_bFocused = false;
    bool m_bHidden = false;
    bool m_bShield = false;
};

LRESULT CALLBACK SDKCheckBoxWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKRadioWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKStaticWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPushDlgWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

// The window classes of every custom control, registered with the module instance while it lives, and
// unregistered in the reverse order.
class ControlClassRegistrar {
public:
    explicit ControlClassRegistrar(HINSTANCE hInstance);
    ~ControlClassRegistrar();
    ControlClassRegistrar(const ControlClassRegistrar&) = delete;
    ControlClassRegistrar& operator=(const ControlClassRegistrar&) = delete;

private:
    HINSTANCE m_hInstance;
};

// The class names in registration order (one name twice).
int KelControlClassCount();
const char* KelControlClassName(int i);

// The certification badge's animation class "KelAnimateCtrlNew".
inline constexpr const char* KEL_ANIMATE_CLASS = "KelAnimateCtrlNew";
void RegisterKelAnimateCtrlNewClass(HINSTANCE hInstance);
void UnregisterKelAnimateCtrlNewClass(HINSTANCE hInstance);

// The driver whose dialog is being made; the class procedures give it to the objects they make.
KelDriverUi* KelCurrentUi();

// Creation's first steps shared by the class procedures: the object made, its properties read from the full
// creation text, its inner control made over the whole outer window with the outer window's id, the object
// stored in the user data. Null when any of it fails (creation then fails).
template <class C>
C* KelBeginCreate(HWND hWnd, LPARAM lParam, const char* pszInnerClass, DWORD dwInnerStyle,
                  void (*pfnBeforeInner)(C&, HWND) = nullptr) {
    const auto* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    KelDriverUi* pUi = KelCurrentUi();
    if (!pUi || !pCreate) return nullptr;
    auto* self = new (std::nothrow) C(pUi);
    if (!self) return nullptr;
    self->ParseProperties(pCreate->lpszName);
    if (pfnBeforeInner) pfnBeforeInner(*self, pCreate->hwndParent);
    HWND hInner =
        CreateWindowExA(0, pszInnerClass, "", dwInnerStyle | WS_CHILD, 0, 0, pCreate->cx, pCreate->cy, hWnd,
                        reinterpret_cast<HMENU>(pCreate->hMenu), pCreate->hInstance, nullptr);
    if (!hInner) {
        delete self;
        return nullptr;
    }
    self->Attach(hWnd, hInner);
    return self;
}

// The class procedures' WM_CREATE: creation's first steps, the common creation (which binds the setting),
// then the class's captions and first state. -1 fails the creation.
template <class C>
LRESULT KelCreateControl(HWND hWnd, WPARAM wParam, LPARAM lParam, const char* pszInnerClass,
                         DWORD dwInnerStyle, void (*pfnBeforeInner)(C&, HWND) = nullptr) {
    C* self = KelBeginCreate<C>(hWnd, lParam, pszInnerClass, dwInnerStyle, pfnBeforeInner);
    if (!self || SDKCustCtrlC::DefWndProc(hWnd, WM_CREATE, wParam, lParam) < 0) return -1;
    try {
        self->FinishCreation();
    } catch (int iCode) {
        self->Ui()->Host().ShowError(iCode);
    }
    return 0;
}
