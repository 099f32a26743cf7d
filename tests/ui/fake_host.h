// The dialogs' host for tests: a few settings of each kind on the tag model's fake owner, and a record of
// what the dialogs asked of the driver. The module is the test program: its resources hold the templates and
// its exports the dialog callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tags/tag_fixture.h"
#include "ui/dialogs/dialoghost.h"
#include "ui/dialogs/driverui.h"

namespace uitest {

using tagtest::AsciiTag;
using tagtest::LongTag;

// A text setting that may be hidden.
class ShownTag : public AsciiTag {
public:
    using AsciiTag::AsciiTag;
    bool IsShown() override { return bShown; }
    bool bShown = true;
};

// A setting that reports its stored value even when its choices do not hold it, and refuses values above
// its limit as a driver's setting does.
class RawTag : public LongTag {
public:
    using LongTag::LongTag;
    // Returns the stored value as UserGetLong gives it, so a test can hold a value that is not
    // among the choices.
    std::int32_t GetLong(int i) override { return UserGetLong(i); }
    void SetLong(int i, std::int32_t v) override {
        // The check comes before the base call, so a refused value never reaches the stored one.
        // The limit itself is accepted: with a limit of 86400, 86400 is set and 86401 throws the
        // error code as an int.
        if (v > lLimit) throw static_cast<int>(KEL_ERR_BADPARAM);
        LongTag::SetLong(i, v);
    }
    // Starts at the largest 32-bit value, which nothing can exceed, so no value is refused until a
    // test or the host lowers it.
    std::int32_t lLimit = 0x7FFFFFFF;
};

// The toolkit's image library beside the test program, loaded as data as the driver loads it; null when
// absent.
inline HMODULE LoadImageLibraryBeside() {
    wchar_t szPath[MAX_PATH];
    GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path = szPath;
    path.resize(path.find_last_of(L'\\') + 1);
    return LoadLibraryExW((path + L"yrimglib.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Stands between the dialogs and the tests. Calls that ask for something are answered from public
// fields that a test sets beforehand, and calls that report something are added to a counter or
// list that the test reads afterwards. The settings are members built with this object as their
// owner, and the dialogs reach them by name through the lookup methods. The lambdas hold the
// object's address, so a host has to stay where it was built.
class FakeUiHost : public tagtest::FakeOwner, public KelDialogHostI {
public:
    // The members are already built when this body runs. It gives the settings their choice makers
    // first, so that these are in place when Initialize runs, then initializes the settings and
    // finally sets their defaults.
    FakeUiHost() {
        window.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&windowValues, 0, t->GetChoiceManager());
        };
        subWindow.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&subWindowValues, 0, t->GetChoiceManager());
        };
        units.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&unitValues, 1, t->GetChoiceManager());
        };
        snap.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&snapValues, 1, t->GetChoiceManager());
        };
        single.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&singleValues, 5, t->GetChoiceManager());
        };
        resolution.m_MakeChoice = [](LongTag* t) {
            return tagtest::LongRange(100, 1200, 100, 300, t->GetChoiceManager());
        };
        orientation.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(orientations.size()),
                                                         orientations.data(), orientations[0],
                                                         t->GetChoiceManager());
        };
        // Uses the same item list as orientation, so an item added to orientations shows up in
        // both settings.
        mode.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(orientations.size()),
                                                         orientations.data(), orientations[0],
                                                         t->GetChoiceManager());
        };
        steps.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(0, 24, 1, 12, t->GetChoiceManager()); };
        ticks.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(0, 20, 1, 0, t->GetChoiceManager()); };
        five.m_MakeChoice = [this](LongTag* t) {
            return tagtest::LongList(&fiveValues, 1, t->GetChoiceManager());
        };
        timeout.m_MakeChoice = [](LongTag* t) { return tagtest::LongRange(1, 100000, 1, 3600, t->GetChoiceManager()); };
        // 3600 * 24 is 86400, below the 100000 given to the range above. A value such as 90000
        // therefore lies inside the range and is still refused by SetLong, which lets a test see a
        // setting throw.
        timeout.lLimit = 3600 * 24;
        dpi.m_MakeChoice = [this](LongTag* t) { return tagtest::LongList(&dpiValues, 300, t->GetChoiceManager()); };
        // Initialize runs for all settings with the saving-or-restoring state on. The defaults
        // follow in a second loop with the state off, so no default is set before the last setting
        // is initialized.
        SetSavingOrRestoring(true);
        for (SDKTagBaseC* pTag : tags)
            pTag->Initialize();
        SetSavingOrRestoring(false);
        for (SDKTagBaseC* pTag : tags)
            pTag->SetDefaultAll();
    }

    // ---- KelDialogHostI ----
    SDKTagBaseC* FindTag(const char* pszName) override { return Find(pszName); }
    SDKTagBaseC* GetTag(const char* pszName) override { return GetTagByName(pszName); }
    // Found by name, so this string and the one below must match the names given to window and
    // subWindow.
    SDKTagBaseC* WindowTag() override { return Find("Window"); }
    SDKTagBaseC* SubWindowTag() override { return Find("SubWindow"); }
    // These three count requests, not settings: one call adds one to its counter however many
    // settings there are.
    void SaveAllTags() override { ForAll(&SDKTagBaseC::PushValues, iSaves); }
    void FlushAllTags() override { ForAll(&SDKTagBaseC::DropValues, iFlushes); }
    void RestoreAllTags() override { ForAll(&SDKTagBaseC::PopValues, iRestores); }
    void ShowError(std::int32_t iCode) override { errors.push_back(iCode); }
    std::uint16_t LastErrorId() override { return 0x77; }
    // Error codes are negative and string resources are numbered by their positive value, so -4526
    // loads string 4526. The buffer is emptied first, so a code without a string leaves "" in it,
    // and the answer is still true. Up to 128 characters are written, terminator included.
    bool GetString(std::int32_t iCode, char* pszBuffer) override {
        pszBuffer[0] = '\0';
        LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(-iCode), pszBuffer, 128);
        return true;
    }
    KelLocalizationOwner* Localization() override { return this; }
    HINSTANCE ModuleInstance() override {
        // Counts down the failures a test ordered: with 2, the first two calls throw and the third
        // returns the module.
        if (iThrowsAtModule > 0) {
            --iThrowsAtModule;
            throw static_cast<int>(KEL_ERR_SOFTWARE);
        }
        return GetModuleHandleA(nullptr);
    }
    // The pointer is that of the FakeUiHost. With two base classes, a callback must cast it back
    // to FakeUiHost and not to one of the bases, whose address may differ.
    void* CallbackDriver() override { return this; }
    int ModelNumber() override { return 150; }
    bool IsRightToLeft() override { return bRightToLeft; }
    void OpenResourceModules() override { ++iResourceOpens; }
    void CloseResourceModules() override { ++iResourceCloses; }
    HANDLE LoadModuleBitmap(const char* pszName, UINT uFlags) override {
        HMODULE hModule = GetModuleHandleA(nullptr);
        // Looks the bitmap up first, so that an unknown name gives null without an attempt to load
        // it.
        if (!FindResourceA(hModule, pszName, MAKEINTRESOURCEA(2))) return nullptr; // RT_BITMAP
        return LoadImageA(hModule, pszName, IMAGE_BITMAP, 0, 0, uFlags);
    }
    // 0 picks setName, 1 moreName and other values extendedName. The chosen flags are added to
    // those the caller passed in, not put in their place, and for 2 the flags stay untouched.
    void ChooseSetDialog(int iWhich, char* pszName, int* pbSheet, DWORD* pdwFlags) override {
        std::strcpy(pszName, iWhich == 0   ? setName.c_str()
                             : iWhich == 1 ? moreName.c_str()
                                           : extendedName.c_str());
        *pbSheet = 0;
        if (iWhich != 2) *pdwFlags |= dwChosenFlags;
    }
    bool IsScanActive() override { return bScanActive; }
    HWND DialogWindow() override { return hDialog; }
    void SetDialogWindow(HWND hDlg) override { hDialog = hDlg; }
    std::uint32_t DialogFlags() override { return dwDialogFlags; }
    void SetDialogFlags(std::uint32_t dwFlags) override { dwDialogFlags = dwFlags; }
    void SetSettingsDialog(bool bActive) override {
        bSettingsDialog = bActive;
        // Counts repeated calls with the same state too, so a test can tell one change from two.
        ++iSettingsChanges;
    }
    // Time stands still until a test changes dwClock, so waiting times can be tested without
    // waiting.
    std::uint32_t Clock() override { return dwClock; }
    // Shares its answer with CallPreviewCallback but keeps its own list, so a test can tell which
    // of the two ways was taken.
    std::int32_t PreviewScan(HWND, int iNumber) override {
        previews.push_back(iNumber);
        return lPreviewAnswer;
    }
    std::int32_t CallPreviewCallback(KelWord pfn, HWND, int iNumber) override {
        previewCallbacks.push_back({pfn, iNumber});
        return lPreviewAnswer;
    }
    void OpenLink(const char* pszTarget) override { links.push_back(pszTarget); }
    void TimerHook() override {
        // Counted before the throw, so a failing call is counted as well. The throw repeats on
        // later calls until lTimerThrows is 0 again.
        ++iTimerHooks;
        if (lTimerThrows != 0) throw static_cast<int>(lTimerThrows);
    }
    HMODULE ImageLibrary() override { return hImageLibrary; }
    void CreatePresetTempDir() override { presetCalls.push_back("create"); }
    void RestorePresetsFromTempDir() override { presetCalls.push_back("restore"); }
    void RemovePresetTempDir() override { presetCalls.push_back("remove"); }
    bool IsHelpAvailable() override { return bHelpOn; }
    std::uint32_t HelpFlags() override { return dwHelpFlags; }
    // A null name is recorded as "", since a std::string cannot be built from null.
    void ShowDialogHelp(HWND, const char* pszName) override { dialogHelp.push_back(pszName ? pszName : ""); }
    void OnHelp(HWND, UINT, WPARAM, LPARAM) override { ++iHelpCalls; }
    // The sheet calls go into one shared list as "<event> <template>", so their order across
    // different events can be checked.
    void OnPropertyPageActivate(HWND, const char* pszTemplate) override {
        sheetCalls.push_back(std::string("activate ") + pszTemplate);
    }
    void OnPropertyPageKillActive(HWND, const char* pszTemplate) override {
        sheetCalls.push_back(std::string("killactive ") + pszTemplate);
    }
    void OnSheetDefault(HWND, const char* pszTemplate) override {
        sheetCalls.push_back(std::string("default ") + pszTemplate);
    }
    void OnSheetCopy(HWND, const char* pszTemplate) override { sheetCalls.push_back(std::string("copy ") + pszTemplate); }
    void OnSheetDestroy() override { sheetCalls.push_back("destroy"); }
    // The pointer leads into sheetButtons, so it is valid only until that vector grows or is
    // reassigned.
    const int* GetSheetButtonIds() override { return sheetButtons.data(); }
    bool IsDriverStarted() override { return true; }
    void NotifySheet(std::int32_t lCode) override { notices.push_back(lCode); }

    std::int32_t Value(SDKTagBaseC& tag) { return tag.GetLong(0); }

    // The value lists stand before the settings, so they are built earlier and destroyed later
    // than the settings whose choices are made from them.
    std::vector<std::int32_t> windowValues{0, 1, 2};
    std::vector<std::int32_t> subWindowValues{0, 1};
    std::vector<std::int32_t> unitValues{1, 2, 3};
    std::vector<std::int32_t> snapValues{0, 1};
    std::vector<std::int32_t> singleValues{5};
    std::vector<std::int32_t> fiveValues{1, 2, 3, 4, 5};
    std::vector<std::int32_t> dpiValues{50, 72, 96, 100, 144, 150, 200, 250, 300, 600};
    std::vector<SDKAsciiChoiceItemC> orientations{SDKAsciiChoiceItemC("Portrait", 1),
                                                  SDKAsciiChoiceItemC("Landscape", 2)};

    LongTag window{this, "Window", 1690};
    LongTag subWindow{this, "SubWindow", 1709};
    LongTag units{this, "Units", 296};
    LongTag snap{this, "SnapCoords", 0};
    LongTag single{this, "Single", 4100};
    LongTag resolution{this, "Resolution", 282};
    AsciiTag orientation{this, "Orientation", 1234};
    ShownTag mode{this, "Mode", 4101};
    LongTag steps{this, "Steps", 4102};
    LongTag ticks{this, "Ticks", 4103};
    RawTag five{this, "Five", 4104};
    RawTag timeout{this, "Timeout", 5831};
    LongTag dpi{this, "Dpi", 4105};

    std::string setName = "UITEST", moreName = "UITEST", extendedName = "UIMODELESS";
    DWORD dwChosenFlags = 0;
    bool bRightToLeft = false, bScanActive = false, bSettingsDialog = false;
    int iThrowsAtModule = 0;
    HWND hDialog = nullptr;
    std::uint32_t dwDialogFlags = 0;
    std::uint32_t dwClock = 1000;
    std::vector<int> previews;
    std::vector<std::pair<KelWord, int>> previewCallbacks;
    std::int32_t lPreviewAnswer = 0;
    std::vector<std::string> links;
    int iTimerHooks = 0;
    std::int32_t lTimerThrows = 0;
    // The host neither loads nor frees this library. A test that wants pictures assigns the result
    // of LoadImageLibraryBeside.
    HMODULE hImageLibrary = nullptr;
    int iSaves = 0, iFlushes = 0, iRestores = 0, iResourceOpens = 0, iResourceCloses = 0,
        iSettingsChanges = 0;
    int iHelpCalls = 0;
    bool bHelpOn = false;
    std::uint32_t dwHelpFlags = 0;
    std::vector<std::string> dialogHelp, sheetCalls;
    std::vector<int> sheetButtons{6, 8466, 1, 2, 0};
    std::vector<std::int32_t> notices;
    std::vector<std::int32_t> errors;
    std::vector<std::string> presetCalls;

private:
    // Calls one method on the settings in turn. An int thrown by one setting is swallowed inside
    // the loop, so the remaining ones still get their call; an exception of another type ends the
    // loop and reaches the caller.
    void ForAll(void (SDKTagBaseC::*pfn)(), int& iCount) {
        ++iCount;
        for (SDKTagBaseC* pTag : tags) {
            try {
                (pTag->*pfn)();
            } catch (int) {
            }
        }
    }
};

// What the test program's exported dialog callbacks saw.
struct Callbacks {
    std::vector<std::string> calls; // "<name>" of each call
    int iExitKeepsOpen = 0;         // UIEXITKEEP_exit answers -4526 this many times
    int iCancelKeepsOpen = 0;       // UICANCELKEEP_OnCancel answers 1 this many times
    // -1 is not among windowValues, so it shows that no value has been noted yet.
    std::int32_t lWindowAtStart = -1;
    int iKillActiveKeeps = 0; // UIPAGEA_killactive keeps its page this many times
    int iPageExitVetoes = 0;  // UIPAGEA_exit vetoes OK this many times
    FakeUiHost* pHost = nullptr;
};
Callbacks& SeenCallbacks();

} // namespace uitest
