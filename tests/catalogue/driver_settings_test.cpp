// The model's driver object as created: its tag table against the catalogue, lookups by name, the
// internal early-start settings, the page-size list and the network address read at creation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "model/sdkspew.h"
#include "base/settings.h"
#include "api/tagnumbers.h"
#include "host/settings_files.h"

namespace {

// The driver with its model selected, as the start would leave it.
class TestDriver : public sdkspewC {
public:
    void SelectModel(int iModel) { SetModelStringId(iModel); }
};

std::string Section() {
    char szBase[MAX_PATH];
    EXPECT_EQ(GetModuleBaseName(szBase), 0);
    return szBase;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class DriverSettings : public ::testing::Test {
protected:
    settingsfiles::AllCopies files; // a clean settings file for every test
    std::unique_ptr<TestDriver> driver = std::make_unique<TestDriver>();

    SDKTagBaseC* Named(const char* pszName) {
        SDKTagBaseC* pTag = driver->FindTagByName(pszName);
        EXPECT_NE(pTag, nullptr) << pszName;
        return pTag;
    }
};

TEST_F(DriverSettings, TagTableFollowsTheCatalogue) {
    ASSERT_EQ(driver->GetTagCount(), CAT_COUNT);
    for (int i = 0; i < CAT_COUNT; ++i) {
        SDKTagBaseC* pTag = driver->GetTagEntry(i).pTag;
        EXPECT_STREQ(pTag->GetName(), g_Catalogue[i].pszName) << "entry " << i;
        EXPECT_EQ(pTag->GetType(), static_cast<int>(g_Catalogue[i].kind)) << g_Catalogue[i].pszName;
        EXPECT_EQ(pTag->IsSaved(), g_Catalogue[i].bSaved) << g_Catalogue[i].pszName;
        EXPECT_EQ(driver->GetTagEntry(i).wTagId, 0) << g_Catalogue[i].pszName << ": numbered before creation";
    }
    EXPECT_STREQ(driver->GetTagEntry(0).pTag->GetName(), "Configurations");
    EXPECT_STREQ(driver->GetTagEntry(CAT_COUNT - 1).pTag->GetName(), "PlatenLength");
}

// Every built setting answers the row it is registered under, whichever row its class was bound to.
TEST_F(DriverSettings, EverySettingAnswersItsOwnRow) {
    ASSERT_EQ(driver->GetTagCount(), CAT_COUNT);
    for (int i = 0; i < CAT_COUNT; ++i) {
        const SDKCatRowC& row = g_Catalogue[i];
        SDKTagBaseC* pTag = driver->GetTagEntry(i).pTag;
        int iDims = -1;
        pTag->GetIndexTable(&iDims);
        // PlatenLength answers its number only while the scanner has a flatbed; none is known here.
        const std::uint16_t wNumber = i == CAT_PlatenLength ? 0 : row.wNumber;
        EXPECT_EQ(pTag->GetTagId(), wNumber) << row.pszName;
        EXPECT_EQ(pTag->GetPrivateId(), row.dwPrivate ? row.dwPrivate : wNumber) << row.pszName;
        EXPECT_EQ(pTag->IsSaved(), row.bSaved) << row.pszName;
        EXPECT_EQ(pTag->IsSticky(), row.bSticky) << row.pszName;
        EXPECT_EQ(iDims, static_cast<int>(row.index)) << row.pszName;
    }
}

// The numbers the code names itself are the catalogue's.
TEST(ToolkitTagNumbers, MatchTheCatalogue) {
    const struct {
        std::uint16_t wNumber;
        SDKCatId id;
    } cases[] = {
        {keltag::Window, CAT_Window},
        {keltag::UseOldAffects, CAT_UseOldAffects},
        {keltag::YieldProc, CAT_YieldProc},
        {keltag::Config_1, CAT_Config_1},
        {keltag::BitsPerSample, CAT_BitsPerSample},
        {keltag::Compression, CAT_Compression},
        {keltag::PhotoMetric, CAT_PhotoMetric},
        {keltag::SamplesPerPixel, CAT_SamplesPerPixel},
    };
    for (const auto& c : cases) EXPECT_EQ(c.wNumber, g_Catalogue[c.id].wNumber) << g_Catalogue[c.id].pszName;
}

TEST_F(DriverSettings, NamesAreFoundWithoutRegardToCase) {
    for (const char* pszName : {"ImageWidth", "imagewidth", "IMAGEWIDTH", "iMaGeWiDtH"}) {
        SDKTagBaseC* pTag = driver->FindTagByName(pszName);
        ASSERT_NE(pTag, nullptr) << pszName;
        EXPECT_STREQ(pTag->GetName(), "ImageWidth") << pszName;
        EXPECT_EQ(driver->GetTagByName(pszName), pTag) << pszName;
    }
    EXPECT_EQ(driver->FindTagByName("config_1"), &driver->m_Config_1);
    EXPECT_EQ(driver->FindTagByName("ImageWidthX"), nullptr);
    // A name that is only the start of another, or differs in a letter beyond ASCII, names nothing.
    EXPECT_EQ(driver->FindTagByName("ImageWidt"), nullptr);
    EXPECT_EQ(driver->FindTagByName("ImageWidth\xC4"), nullptr);
    EXPECT_EQ(driver->FindTagByName(""), nullptr);
    EXPECT_EQ(driver->FindTagByName(nullptr), nullptr);
    try {
        driver->GetTagByName("NoSuchSetting");
        ADD_FAILURE() << "GetTagByName found a missing setting";
    } catch (int iCode) {
        EXPECT_EQ(iCode, KEL_ERR_NOTAG);
    }
}

TEST_F(DriverSettings, CreationNumbersOnlyTheEarlyStartSettings) {
    driver->NewDriver();
    for (int i = 0; i < CAT_COUNT; ++i) {
        const SDKCatRowC& row = g_Catalogue[i];
        const std::uint16_t wExpected = IsEarlyStartName(row.pszName) ? row.wNumber : 0;
        EXPECT_EQ(driver->GetTagEntry(i).wTagId, wExpected) << row.pszName;
        EXPECT_EQ(driver->GetTagEntry(i).pTag->HasValueStorage(),
                  IsEarlyStartName(row.pszName) || i == CAT_NetworkIP)
            << row.pszName;
    }
}

// The internal early-start settings, reached by name: kind, default, choices and enabling rule.
TEST_F(DriverSettings, InternalEarlyStartSettings) {
    driver->NewDriver();
    struct LongCase {
        const char* pszName;
        std::uint32_t dwKind;
        int iCount;
        std::int32_t lFirst, lLast, lDefault;
        bool bEnabled;
    };
    // With no network scanner, no local device and no share, the three switches are disabled and offer
    // their disabled value 0 alone.
    const LongCase longs[] = {
        {"Rescan", KEL_CHOICE_KIND_RANGE, 2, 0, 1, 0, true},
        {"NetworkNetworkSelected", KEL_CHOICE_KIND_LIST, 1, 0, 0, 0, false},
        {"NetworkLocalSelected", KEL_CHOICE_KIND_LIST, 1, 0, 0, 0, false},
        {"NetworkSharedSelected", KEL_CHOICE_KIND_LIST, 1, 0, 0, 0, false},
        {"NetworkDisableNetworkingDialog", KEL_CHOICE_KIND_LIST, 1, 0, 0, 0, true},
        {"NotUsingCitrix", KEL_CHOICE_KIND_LIST, 1, 1, 1, 1, true}, // not inside a Citrix session
    };
    for (const LongCase& c : longs) {
        SDKTagBaseC* pTag = Named(c.pszName);
        ASSERT_NE(pTag, nullptr);
        EXPECT_EQ(pTag->GetTagId(), 0) << c.pszName;
        EXPECT_EQ(pTag->GetType(), KEL_TAG_TYPE_LONG) << c.pszName;
        EXPECT_EQ(pTag->IsEnabled(), c.bEnabled) << c.pszName;
        ChoicePtr choice = pTag->GetChoice();
        ASSERT_NE(choice, nullptr) << c.pszName;
        EXPECT_EQ(choice->GetKind(), c.dwKind) << c.pszName;
        EXPECT_EQ(choice->GetCount(), c.iCount) << c.pszName;
        EXPECT_EQ(choice->GetLong(KEL_CHOICE_FIRST), c.lFirst) << c.pszName;
        EXPECT_EQ(choice->GetLong(KEL_CHOICE_LAST), c.lLast) << c.pszName;
        EXPECT_EQ(pTag->GetLongDefault(0), c.lDefault) << c.pszName;
        EXPECT_EQ(pTag->GetLong(0), c.lDefault) << c.pszName;
    }

    // The labels follow the server type like the address and port fields; disabled, they still show.
    struct TextCase {
        const char* pszName;
        const char* pszText;
    };
    const TextCase labels[] = {{"NetworkIPText", "IP &Address (A.B.C.D Format):"},
                               {"NetworkPortNumberText", "&Port Number:"}};
    SDKTagBaseC* pType = Named("NetworkAddServerType");
    ASSERT_NE(pType, nullptr);
    for (std::int32_t lType : {0, 1}) {
        pType->SetLong(0, lType);
        for (const TextCase& c : labels) {
            SDKTagBaseC* pTag = Named(c.pszName);
            ASSERT_NE(pTag, nullptr);
            EXPECT_EQ(pTag->GetTagId(), 0) << c.pszName;
            EXPECT_EQ(pTag->GetType(), KEL_TAG_TYPE_ASCII) << c.pszName;
            EXPECT_EQ(pTag->IsEnabled(), lType == 1) << c.pszName << ", type " << lType;
            ChoicePtr choice = pTag->GetChoice();
            EXPECT_EQ(choice->GetKind(), lType == 1 ? KEL_CHOICE_KIND_ANY : KEL_CHOICE_KIND_LIST)
                << c.pszName << ", type " << lType;
            EXPECT_STREQ(choice->GetAsciiDefault(), c.pszText) << c.pszName << ", type " << lType;
        }
    }
    EXPECT_EQ(pType->GetLong(0), 1);

    // The dialog switch is disabled while networking is switched off.
    SDKTagBaseC* pDisable = Named("NetworkDisableNetworking");
    pDisable->SetLong(0, 1);
    EXPECT_FALSE(Named("NetworkDisableNetworkingDialog")->IsEnabled());
    EXPECT_EQ(Named("NetworkDisableNetworkingDialog")->GetLong(0), 0);
}

// A driver that serves many models: more device entries than the picker holds.
class ManyModelsDriver : public TestDriver {
public:
    const char* GetModelNameList() override {
        static const std::string s_Names = [] {
            std::string names;
            for (int i = 0; i < 60; ++i)
                names.append("Model" + std::to_string(i)).push_back('\0');
            return names;
        }();
        return s_Names.c_str();
    }
    // One reachable device, the pseudo device.
    void IterateBegin() override { m_bListed = false; }
    bool IterateNext(const char** ppszName, const char** ppszDescription) override {
        if (m_bListed) return false;
        m_bListed = true;
        *ppszName = "None";
        *ppszDescription = "n/a";
        return true;
    }

private:
    bool m_bListed = false;
};

// The picker lists every model on every device and keeps its first 50 entries; the proposed page size
// then comes from the model of the picked entry.
TEST_F(DriverSettings, DevicePickerKeepsItsFirstFiftyEntries) {
    auto many = std::make_unique<ManyModelsDriver>();
    many->NewDriver();
    many->m_Config_1.BeforeHostQuery();
    ChoicePtr choice = many->m_Config_1.GetChoice();
    ASSERT_EQ(choice->GetKind(), KEL_CHOICE_KIND_LIST);
    ASSERT_EQ(choice->GetCount(), 50);
    EXPECT_STREQ(choice->GetAscii(KEL_CHOICE_FIRST), "Model0 on None");
    EXPECT_STREQ(choice->GetAscii(KEL_CHOICE_LAST), "Model49 on None");
    EXPECT_STREQ(choice->GetAsciiDefault(), "Model0 on None");
    std::int32_t lFlags = -1;
    EXPECT_EQ(choice->FindAscii("Model49 on None", &lFlags), KEL_MODEL_CAP_GROUP);

    ChoicePtr sizes = many->m_DefaultPageSize.GetChoice();
    ASSERT_EQ(sizes->GetCount(), 10);
    EXPECT_STREQ(sizes->GetAscii(KEL_CHOICE_FIRST), "A4 - 210 x 297 mm");
    EXPECT_STREQ(sizes->GetAscii(KEL_CHOICE_LAST), "Scanner's Maximum");
    EXPECT_STREQ(sizes->GetAsciiDefault(), "Letter - 8.5 x 11 in");
}

// A selection switch is enabled while its list names a scanner.
TEST_F(DriverSettings, NetworkSelectionFollowsItsList) {
    const std::wstring section = Wide(Section());
    files.user.Write(section.c_str(), L"Network.Connection/001", L"Network - host01");
    files.user.Write(section.c_str(), L"Network.UserName/001", L"user");
    driver->NewDriver();
    SDKTagBaseC* pSelected = Named("NetworkNetworkSelected");
    ASSERT_NE(pSelected, nullptr);
    EXPECT_STREQ(Named("NetworkNetworkConfig")->GetAscii(), "Network - host01");
    EXPECT_TRUE(pSelected->IsEnabled());
    ChoicePtr choice = pSelected->GetChoice();
    EXPECT_EQ(choice->GetCount(), 2);
    EXPECT_EQ(choice->GetLong(KEL_CHOICE_LAST), 1);
    pSelected->SetLong(0, 1);
    EXPECT_EQ(pSelected->GetLong(0), 1);
    EXPECT_FALSE(Named("NetworkLocalSelected")->IsEnabled()); // "No Devices Found"
}

// The address stored for the module is read once when the driver is created and is not lost by a
// second initialisation or a reset to the defaults.
TEST_F(DriverSettings, NetworkAddressIsReadOnceAtCreation) {
    files.user.Write(Wide(Section()).c_str(), L"NetworkIP", L"192.0.2.7");
    EXPECT_FALSE(driver->m_NetworkIP.HasValueStorage());
    driver->NewDriver();
    EXPECT_STREQ(driver->m_NetworkIP.GetAscii(), "192.0.2.7");
    driver->m_NetworkIP.Initialize();
    EXPECT_STREQ(driver->m_NetworkIP.GetAscii(), "192.0.2.7");
    driver->m_NetworkIP.SetDefaultAll();
    EXPECT_STREQ(driver->m_NetworkIP.GetAscii(), "192.0.2.7");

    // A text with a line break is refused before anything is stored or written.
    const auto before = settingsfiles::ReadFile(files.user.Path());
    try {
        driver->m_NetworkIP.SetAscii("10.0.0.1\r\nSDKDebug=-1");
        ADD_FAILURE() << "a line break reached the settings file";
    } catch (int iCode) {
        EXPECT_EQ(iCode, KEL_ERR_BADPARAM);
    }
    EXPECT_STREQ(driver->m_NetworkIP.GetAscii(), "192.0.2.7");
    EXPECT_EQ(settingsfiles::ReadFile(files.user.Path()), before);

    // An ordinary write goes to the per-user copy.
    driver->m_NetworkIP.SetAscii("198.51.100.1");
    char szRead[64] = "";
    SettingsGetString(Section().c_str(), "NetworkIP", "", szRead, sizeof szRead);
    EXPECT_STREQ(szRead, "198.51.100.1");
}

struct PageSize {
    const char* pszName;
    SDKRatC rWidth, rLength;
};

// The model's page sizes as its capability table gives them, in inches.
TEST_F(DriverSettings, PageSizeListOfTheModel) {
    driver->SelectModel(KEL_MODEL_CAP_GROUP);
    driver->GetPageSizeList();
    const SDKPageSizeDataC& sizes = driver->GetPageSizes();
    const PageSize expected[] = {
        {"A4 - 210 x 297 mm", SDKRatC(2100, 254), SDKRatC(2970, 254)},
        {"A5 - 148 x 210 mm", SDKRatC(1480, 254), SDKRatC(2100, 254)},
        {"A6 - 105 x 148 mm", SDKRatC(1050, 254), SDKRatC(1480, 254)},
        {"A8 - 2 x 2.9 in", SDKRatC(2, 1), SDKRatC(29, 10)},
        {"B4 (JIS) - 257 x 364 mm", SDKRatC(2570, 254), SDKRatC(3640, 254)},
        {"B5 (JIS) - 182 x 257 mm", SDKRatC(1820, 254), SDKRatC(2570, 254)},
        {"Custom", SDKRatC(117, 10), SDKRatC(100, 1)},
        {"Letter - 8.5 x 11 in", SDKRatC(17, 2), SDKRatC(11, 1)},
        {"Legal - 8.5 x 14 in", SDKRatC(17, 2), SDKRatC(14, 1)},
        {"Scanner's Maximum", SDKRatC(17, 2), SDKRatC(240, 1)},
    };
    ASSERT_EQ(sizes.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const SDKAsciiChoiceItemC& e = sizes.entries[i];
        EXPECT_STREQ(e.GetText(), expected[i].pszName) << "entry " << i;
        EXPECT_TRUE(UnpackSize(static_cast<std::uint32_t>(e.GetValue())) == expected[i].rWidth)
            << expected[i].pszName << ": width " << UnpackSize(e.GetValue()).Numerator() << "/"
            << UnpackSize(e.GetValue()).Denominator();
        EXPECT_TRUE(UnpackSize(static_cast<std::uint32_t>(e.GetFlags())) == expected[i].rLength)
            << expected[i].pszName << ": length " << UnpackSize(e.GetFlags()).Numerator() << "/"
            << UnpackSize(e.GetFlags()).Denominator();
    }
    EXPECT_STREQ(sizes.defaultEntry.GetText(), "Letter - 8.5 x 11 in");
    EXPECT_TRUE(UnpackSize(sizes.defaultEntry.GetValue()) == SDKRatC(17, 2));
    EXPECT_TRUE(UnpackSize(sizes.defaultEntry.GetFlags()) == SDKRatC(11, 1));
    EXPECT_TRUE(driver->GetMinPageWidth() == SDKRatC(1, 1));
    EXPECT_TRUE(driver->GetMinPageLength() == SDKRatC(1, 1));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sizes.alAreaBounds[i], 0) << "bound " << i;
}

// A group without page sizes still offers the letter size and the scanner's maximum.
TEST_F(DriverSettings, PageSizeListWithoutSizes) {
    driver->SelectModel(0);
    driver->GetPageSizeList();
    const SDKPageSizeDataC& sizes = driver->GetPageSizes();
    ASSERT_EQ(sizes.entries.size(), 2u);
    EXPECT_STREQ(sizes.entries[0].GetText(), "Letter - 8.5 x 11 in");
    EXPECT_TRUE(UnpackSize(sizes.entries[0].GetValue()) == SDKRatC(17, 2));
    EXPECT_STREQ(sizes.entries[1].GetText(), "Scanner's Maximum");
    EXPECT_EQ(sizes.entries[1].GetValue(), static_cast<std::int32_t>(PackSize(SDKRatC())));
    EXPECT_STREQ(sizes.defaultEntry.GetText(), "Letter - 8.5 x 11 in");
}

TEST(SharedScannerText, TranslationIsTextNotFormat) {
    EXPECT_EQ(SharedScannerText("HN-Z700 on USB", " (shared as ", "PC1", "scan"),
              "HN-Z700 on USB (shared as \\\\PC1\\scan)");
    EXPECT_EQ(SharedScannerText("M on %s", " (%s%n%d as ", "P%x", "s%%"), "M on %s (%s%n%d as \\\\P%x\\s%%)");
}

// A list that holds nothing refuses its last choice instead of reading before its start.
TEST(EmptyChoiceList, LastChoiceIsRefused) {
    SDKChoiceListLongC choice(0, nullptr, 7, nullptr);
    EXPECT_EQ(choice.GetCount(), 0);
    for (int iIndex : {KEL_CHOICE_LAST, -2, KEL_CHOICE_FIRST, 0}) {
        try {
            choice.GetLong(iIndex);
            ADD_FAILURE() << "index " << iIndex << " answered";
        } catch (int iCode) {
            EXPECT_EQ(iCode, KEL_ERR_BADPARAM) << "index " << iIndex;
        }
    }
    EXPECT_EQ(choice.GetLongDefault(0), 7);
}

} // namespace
