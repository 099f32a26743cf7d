// The driver's network configuration operations; their bodies live with the network configuration, which
// reaches the driver only through NetConfigOwnerI.
#include <windows.h>

#include "core/sdkdrvbase.h"
#include "base/sdkprint.h"
#include "base/toolkit.h"
#include "device/net/config/netconfig.h"
#include "tags/sdktags.h"

namespace {

constexpr int TEXT_BUFFER = 1024;

// Lets the network configuration code read one driver's tags and speak to the user without knowing
// the driver class. It holds a plain reference and lives on the stack of a single operation, so it
// must not be kept beyond that call.
class DriverNetConfigOwner final : public netconfig::NetConfigOwnerI {
public:
    explicit DriverNetConfigOwner(SDKDriverBaseC& driver) : m_driver(driver) {}

    // A missing tag and a null text both become "", since a std::string must not be built from a
    // null pointer.
    std::string TagText(const char* pszName) override {
        SDKTagBaseC* pTag = m_driver.FindTagByName(pszName);
        const char* pszText = pTag ? pTag->GetAscii() : nullptr;
        return pszText ? pszText : "";
    }
    std::int32_t TagLong(const char* pszName) override {
        SDKTagBaseC* pTag = m_driver.FindTagByName(pszName);
        return pTag ? pTag->GetLong(0) : 0;
    }
    // Looks up the tag's present text in its choice list and returns the value listed for it. A
    // missing tag, choice or text, or a choice that is not a list, gives 0, which the caller
    // cannot tell from a listed 0.
    std::int32_t SelectedChoiceValue(const char* pszName) override {
        SDKTagBaseC* pTag = m_driver.FindTagByName(pszName);
        if (!pTag) return 0;
        ChoicePtr choice = pTag->GetChoice();
        const char* pszText = pTag->GetAscii();
        if (!choice || !pszText || !(choice->GetKind() & KEL_CHOICE_KIND_LIST)) return 0;
        return choice->FindAscii(pszText, nullptr);
    }
    // The choice itself is dropped; the call to GetChoice is what counts.
    void RefreshChoices(const char* pszName) override {
        if (SDKTagBaseC* pTag = m_driver.FindTagByName(pszName)) pTag->GetChoice();
    }
    // The box has no owner window and holds the calling thread until the user closes it.
    void ShowMessage(const char* pszEnglish) override {
        const std::string text = Translate(pszEnglish);
        const std::string caption = Translate(netconfig::MESSAGE_CAPTION);
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONINFORMATION | MB_OK);
    }
    // The scope ties the translation to this driver and must live until the text is in the buffer.
    std::string Translate(const char* pszEnglish) override {
        LocalizationScope scope(&m_driver);
        char szText[TEXT_BUFFER];
        toolkit::Translate(pszEnglish, szText, sizeof szText);
        return szText;
    }
    netconfig::WindowsAnswers Windows() override {
        return netconfig::WindowsAnswersOf(IsVistaOrLater2(), IsWow64());
    }
    long EditedEntry() override { return m_driver.EditedNetworkEntry(); }

private:
    SDKDriverBaseC& m_driver;
};

std::uint32_t Flags(KelWord lParam2) { return static_cast<std::uint32_t>(lParam2); }

} // namespace

std::int32_t SDKDriverBaseC::NetworkShareScanner(KelWord lParam2) {
    DriverNetConfigOwner owner(*this);
    return netconfig::NetworkShareScanner(owner, Flags(lParam2));
}

// lParam1 carries the address of a text, which must stay valid during the call.
std::int32_t SDKDriverBaseC::NetworkStopSharing(KelWord lParam1, KelWord lParam2) {
    DriverNetConfigOwner owner(*this);
    return netconfig::NetworkStopSharing(owner, reinterpret_cast<const char*>(lParam1), Flags(lParam2));
}

std::int32_t SDKDriverBaseC::NetworkAddConfig(KelWord lParam2) {
    DriverNetConfigOwner owner(*this);
    return netconfig::NetworkAddConfig(owner, Flags(lParam2));
}

std::int32_t SDKDriverBaseC::NetworkDeleteConfig(KelWord lParam2) {
    DriverNetConfigOwner owner(*this);
    return netconfig::NetworkDeleteConfig(owner, Flags(lParam2));
}
