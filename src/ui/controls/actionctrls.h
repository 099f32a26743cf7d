// The controls that act rather than edit a value: a button that sets its setting to a fixed value, one
// that opens a property sheet, buttons and texts that call a function the module exports, the preview
// button, a hot link, a colour swatch and an invisible timer.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <cstdint>
#include <string>

#include "ui/controls/controls.h"
#include "ui/controls/valuectrls.h"

// Optional interface of a colour setting: told before the colour dialog opens and after it closes.
class IChooseColor {
public:
    virtual void BeforeChooseColor(CHOOSECOLORA* pChoose) = 0;
    virtual void AfterChooseColorOk(CHOOSECOLORA* pChoose) = 0;
    virtual void AfterChooseColorCancel(CHOOSECOLORA* pChoose) = 0;

protected:
    ~IChooseColor() = default;
};

// Sets its setting to its value; shows itself pressed while the setting holds it.
class SDKPushButtonC : public SDKCheckBoxC {
public:
    explicit SDKPushButtonC(KelDriverUi* pUi);
    void Apply() override;
    bool IsPush() override { return true; }
};

class SDKPushPropertiesC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    void Apply() override;
    void FinishCreation();
    const std::string& PageSpec() const { return m_PageSpec; }
    const std::string& SheetCaption() const { return m_SheetCaption; }

private:
    std::string m_PageSpec;
    std::string m_SheetCaption = "Properties for %s";
};

// A button that calls a function the module exports with (driver, control window).
class SDKPushFuncC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    ~SDKPushFuncC() override;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    void Apply() override;
    bool IsPush() override { return true; }
    void FinishCreation();
    const std::string& FunctionName() const { return m_Function; }
    // The export exists under one of its two names.
    bool HasFunction() const { return m_pfn != nullptr; }
    void FreeImage();

protected:
    void SetCaptions();
    // Shown by the setting, or always without one; pressable only when the function is exported.
    void ShowForFunction();
    std::string m_Function;
    KelPushFunction m_pfn = nullptr;
    HANDLE m_hImage = nullptr;
    bool m_bShield = false;
};

// A clickable text that calls an exported function.
class SDKStaticPushFuncC : public SDKPushFuncC {
public:
    using SDKPushFuncC::SDKPushFuncC;
    void Refresh() override;
};

// Starts a preview scan, through the host's callback when a setting holds one.
class SDKPreviewButtonC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    void Apply() override;
    bool IsPush() override { return true; }
    void FinishCreation();
    int PreviewNumber() const;

private:
    std::string m_Number;
};

class SDKHotLinkC : public SDKCustCtrlC {
public:
    explicit SDKHotLinkC(KelDriverUi* pUi);
    ~SDKHotLinkC() override;
    void Refresh() override;
    void ParseText(const char* pszText) override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    const std::string& Target() const { return m_Target; }

private:
    std::string m_Target;
    HFONT m_hUnderlined = nullptr;
    bool m_bWasEnabled = false;
};

class SDKCustomColorC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override;
    void FinishCreation() {}
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);

private:
    void Draw(const DRAWITEMSTRUCT& d);
    void Choose();
};

// A periodic hook of the model, slowed down while a scan runs.
class SDKTimerC : public SDKCustCtrlC {
public:
    using SDKCustCtrlC::SDKCustCtrlC;
    void Refresh() override {}
    void ParseText(const char* pszText) override;
    void FinishCreation();
    LRESULT Handle(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
    std::uint32_t Interval() const { return m_dwInterval; }
    // The interval the timer runs at now.
    std::uint32_t CurrentInterval() const { return m_dwCurrent; }

private:
    void Restart(std::uint32_t dwInterval);
    void Tick();
    std::uint32_t m_dwInterval = 1000;
    std::uint32_t m_dwCurrent = 0;
};

LRESULT CALLBACK SDKPushButtonWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPushPropertiesWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPushFuncWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKStaticPushFuncWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKPreviewButtonWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKHotLinkWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKCustomColorWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SDKTimerWndProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam);
