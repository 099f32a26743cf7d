// The settings a host configures before it starts the driver, through KelMain alone.
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "settings_files.h"

namespace {

using hosttest::HostTest;

constexpr std::uint32_t kAny = KEL_CHOICE_KIND_ANY;
constexpr std::uint32_t kList = KEL_CHOICE_KIND_LIST; // a list or one value
constexpr std::uint32_t kRange = KEL_CHOICE_KIND_RANGE;
constexpr std::uint16_t kText = KEL_TYPE_ASCII, kLong = KEL_TYPE_LONG;
constexpr std::uint32_t kFirst = KEL_CHOICE_FIRST, kLast = KEL_CHOICE_LAST;

using hosttest::Ptr;
using hosttest::Word;

// One early-start setting with a number as a host sees it right after the driver is created, with
// nothing in the settings file; the enabling rule shows in the choice kind: a disabled setting offers
// its one disabled value.
struct EarlyCase {
    std::uint16_t wTag;
    const char* pszName;
    std::uint16_t wType;
    std::uint32_t dwKind;
    std::uint16_t wCount;
    // Longs.
    std::int32_t lValue, lDefault, lFirst, lLast;
    // Texts.
    const char* pszValue;
    const char* pszDefault;
    const char* pszFirst;
    const char* pszLast;
};

EarlyCase Long(std::uint16_t wTag, const char* pszName, std::uint32_t dwKind, std::uint16_t wCount,
               std::int32_t lValue, std::int32_t lFirst, std::int32_t lLast) {
    return {wTag,   pszName, kLong,   dwKind,  wCount,  lValue, lValue,
            lFirst, lLast,   nullptr, nullptr, nullptr, nullptr};
}
EarlyCase Text(std::uint16_t wTag, const char* pszName, std::uint32_t dwKind, std::uint16_t wCount,
               const char* pszValue, const char* pszFirst, const char* pszLast) {
    return {wTag, pszName, kText, dwKind, wCount, 0, 0, 0, 0, pszValue, pszValue, pszFirst, pszLast};
}

// When the engine finds no device, the device picker's list and the local list hold "No Devices Found",
// and the page sizes are the letter size and the scanner's maximum.
const EarlyCase kEarlyStart[] = {
    Text(1536, "Configurations", kList, 1, "Select Device", "Select Device", "Select Device"),
    Text(1537, "Config_1", kList, 1, "No Devices Found", "No Devices Found", "No Devices Found"),
    Text(1290, "ScannerID", kAny, 1, "", "", ""),
    Text(1538, "DefaultPageSize", kList, 2, "Letter - 8.5 x 11 in", "Letter - 8.5 x 11 in",
         "Scanner's Maximum"),
    Text(5748, "NetworkConnectionInfo", kAny, 1, "", "", ""),
    Long(5824, "NetworkYieldProc", kAny, 1, 0, 0, 0),
    Long(5825, "NetworkYieldProcParam", kAny, 1, 0, 0, 0),
    Long(5790, "NetworkSocketHandle", kAny, 1, 0, 0, 0),
    Long(5791, "NetworkSocketTimeout", kAny, 1, 0, 0, 0),
    Text(5826, "NetworkNetworkConfig", kList, 1, "", "", ""),
    Text(5827, "NetworkLocalConfig", kList, 1, "No Devices Found", "No Devices Found", "No Devices Found"),
    Text(5828, "NetworkSharedConfig", kList, 1, "None", "None", "None"),
    Long(5835, "NetworkAddServerType", kList, 2, 0, 0, 1),
    Text(5836, "NetworkAddServerName", kAny, 1, "", "", ""), // enabled: server type 0
    Text(5837, "NetworkAddServerIP", kList, 1, "", "", ""),  // disabled
    Long(5838, "NetworkAddServerPort", kList, 1, 0, 0, 0),   // disabled
    Text(5829, "NetworkAddShareName", kAny, 1, "", "", ""),
    Text(5830, "NetworkAddUserName", kAny, 1, "", "", ""),
    Long(5831, "NetworkAddTimeout", kRange, 0xFFFF, 3600, 0, 100000), // 100001 values: the count saturates
    Long(5834, "NetworkDisableNetworking", kList, 2, 0, 0, 1),
    Long(5923, "SupportsCitrix", kList, 1, 1, 1, 1),
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class CatalogueHostTest : public HostTest {
protected:
    std::string AsciiOf(std::uint32_t wMessage, std::uint16_t wTag) {
        char sz[256] = "?";
        EXPECT_EQ(host.Send(wMessage, Word(wTag, sizeof sz), Ptr(sz)), 0) << wTag;
        return sz;
    }
    std::int32_t LongOf(std::uint32_t wMessage, std::uint16_t wTag, std::uint32_t wHigh = 0) {
        std::int32_t l = -12345;
        EXPECT_EQ(host.Send(wMessage, Word(wTag, wHigh), Ptr(&l)), 0) << wTag;
        return l;
    }
    std::uint32_t KindOf(std::uint16_t wTag) {
        std::uint32_t dw = 0;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_FLAGS, Word(wTag), Ptr(&dw)), 0) << wTag;
        return dw;
    }
    std::uint16_t CountOf(std::uint16_t wTag) {
        std::uint16_t w = 0;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(wTag), Ptr(&w)), 0) << wTag;
        return w;
    }
    // A choice text, read the way a host sizes its buffer first.
    std::string ChoiceText(std::uint16_t wTag, std::uint32_t wIndex) {
        std::uint16_t wLength = 0;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_ASCII_LEN, Word(wTag, wIndex), Ptr(&wLength)), 0) << wTag;
        std::vector<char> text(wLength + 1u, '?');
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_ASCII, Word(wTag, wIndex), Ptr(text.data())), 0) << wTag;
        EXPECT_EQ(std::string(text.data()).size() + 1, wLength) << wTag << ": length against text";
        return text.data();
    }
};

TEST_F(CatalogueHostTest, EarlyStartSettingsAnswerTheirNumberKindDefaultAndChoices) {
    settingsfiles::AllCopies files;
    hosttest::NoEngineDevice noDevice;
    ASSERT_EQ(host.CreateDriver(), 0);
    // Until a message that reads its choices names it, Config_1 offers any text.
    EXPECT_EQ(KindOf(1537), kAny);
    for (const EarlyCase& c : kEarlyStart) {
        SCOPED_TRACE(std::to_string(c.wTag) + " " + c.pszName);
        std::uint16_t wType = 0;
        ASSERT_EQ(host.Send(KEL_TAG_GET_TYPE, Word(c.wTag), Ptr(&wType)), 0) << c.wTag;
        EXPECT_EQ(wType, c.wType) << c.wTag;
        // The count comes first: it turns Config_1's device list on, which the kind alone does not.
        EXPECT_EQ(CountOf(c.wTag), c.wCount) << c.wTag;
        EXPECT_EQ(KindOf(c.wTag), c.dwKind) << c.wTag;
        if (c.wType == kLong) {
            EXPECT_EQ(LongOf(KEL_TAG_GET_LONG, c.wTag), c.lValue) << c.wTag;
            EXPECT_EQ(LongOf(KEL_TAG_GET_LONG_DEF, c.wTag), c.lDefault) << c.wTag;
            EXPECT_EQ(LongOf(KEL_TAG_GET_LENGTH, c.wTag), 1) << c.wTag;
            EXPECT_EQ(LongOf(KEL_CHOICE_GET_LONG, c.wTag, kFirst), c.lFirst) << c.wTag;
            EXPECT_EQ(LongOf(KEL_CHOICE_GET_LONG, c.wTag, kLast), c.lLast) << c.wTag;
        } else {
            EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, c.wTag), c.pszValue) << c.wTag;
            EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII_DEF, c.wTag), c.pszDefault) << c.wTag;
            EXPECT_EQ(LongOf(KEL_TAG_GET_LENGTH, c.wTag),
                      static_cast<std::int32_t>(std::strlen(c.pszValue) + 1))
                << c.wTag;
            EXPECT_EQ(ChoiceText(c.wTag, kFirst), c.pszFirst) << c.wTag;
            EXPECT_EQ(ChoiceText(c.wTag, kLast), c.pszLast) << c.wTag;
        }
    }
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// Server type 0 names the scanner; 1 gives its address and port. A disabled field offers and reads its
// disabled value alone and drops what is written to it.
TEST_F(CatalogueHostTest, ServerTypeSwitchesNameAgainstAddressAndPort) {
    ASSERT_EQ(host.CreateDriver(), 0);
    const char kName[] = "scanhost";
    const char kAddress[] = "192.0.2.1";
    ASSERT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(5836), Ptr(kName)), 0);
    ASSERT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(5837), Ptr(kAddress)), 0);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5836), "scanhost");
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5837), "");

    ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(5835), 1), 0);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG, 5835), 1);
    EXPECT_EQ(KindOf(5836), kList);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5836), "");
    EXPECT_EQ(KindOf(5837), kAny);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5837), ""); // the earlier write was dropped
    ASSERT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(5837), Ptr(kAddress)), 0);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5837), "192.0.2.1");
    EXPECT_EQ(KindOf(5838), kRange);
    EXPECT_EQ(CountOf(5838), 0xFFFF);
    EXPECT_EQ(LongOf(KEL_CHOICE_GET_LONG, 5838, kFirst), 0);
    EXPECT_EQ(LongOf(KEL_CHOICE_GET_LONG, 5838, kLast), 65535);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG_DEF, 5838), 57262);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG, 5838), 57262);
    // A stored value above the range reads as its top.
    ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(5838), 70000), 0);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG, 5838), 65535);

    ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(5835), 0), 0);
    EXPECT_EQ(KindOf(5836), kAny);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5836), "scanhost");
    EXPECT_EQ(KindOf(5837), kList);
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 5837), "");
    EXPECT_EQ(KindOf(5838), kList);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG, 5838), 0);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG_DEF, 5838), 0);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(CatalogueHostTest, SettingsThatAreNotEarlyStartHaveNoNumberBeforeTheStart) {
    struct Case {
        std::uint16_t wTag;
        std::uint32_t wGet; // the value message of the setting's kind
    };
    const Case cases[] = {
        {1283, KEL_TAG_GET_LONG},     {1300, KEL_TAG_GET_LONG},    {256, KEL_TAG_GET_LONG},
        {1288, KEL_TAG_GET_LONG},     {282, KEL_TAG_GET_RATIONAL}, {5844, KEL_TAG_GET_RATIONAL},
        {5809, KEL_TAG_GET_RATIONAL}, {5981, KEL_TAG_GET_ASCII},   {1294, KEL_TAG_GET_ASCII},
        {1280, KEL_TAG_GET_ASCII},    {5408, KEL_TAG_GET_ASCII},   {1291, KEL_TAG_GET_LONG}, // no flatbed yet
    };
    ASSERT_EQ(host.CreateDriver(), 0);
    const KelResult kNoTag = KelPackError(KEL_ERR_NOTAG, 0);
    for (const Case& c : cases) {
        char buffer[64] = {};
        EXPECT_EQ(host.Send(c.wGet, Word(c.wTag, sizeof buffer), Ptr(buffer)), kNoTag) << c.wTag;
        EXPECT_EQ(host.Send(KEL_TAG_GET_TYPE, Word(c.wTag), Ptr(buffer)), kNoTag) << c.wTag;
        EXPECT_EQ(host.Send(KEL_TAG_GET_LENGTH, Word(c.wTag), Ptr(buffer)), kNoTag) << c.wTag;
        EXPECT_EQ(host.Send(KEL_CHOICE_GET_COUNT, Word(c.wTag), Ptr(buffer)), kNoTag) << c.wTag;
    }
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// The network scanner list holds at most 25 entries; an entry with an empty connection is skipped.
TEST_F(CatalogueHostTest, NetworkScannerListKeepsItsFirstTwentyFive) {
    settingsfiles::AllCopies files;
    for (int n = 1; n <= 31; ++n) {
        wchar_t szKey[64], szValue[64];
        swprintf(szKey, 64, L"Network.Connection/%03d", n);
        swprintf(szValue, 64, L"Network - host%02d", n);
        files.user.Write(L"hnzxxx", szKey, n == 2 ? L"" : szValue);
        swprintf(szKey, 64, L"Network.UserName/%03d", n);
        files.user.Write(L"hnzxxx", szKey, L"user");
    }
    ASSERT_EQ(host.CreateDriver(), 0);
    EXPECT_EQ(CountOf(5826), 25);
    EXPECT_EQ(ChoiceText(5826, kFirst), "Network - host01");
    EXPECT_EQ(ChoiceText(5826, 1), "Network - host03");
    EXPECT_EQ(ChoiceText(5826, kLast), "Network - host26");
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII_DEF, 5826), "Network - host01");
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// A text with a line break never reaches the settings file: the write is refused and nothing changes.
TEST_F(CatalogueHostTest, LineBreaksAreRefusedBeforeTheSettingsFile) {
    settingsfiles::AllCopies files;
    files.user.Write(L"hnzxxx", L"DefaultPageSize", L"Letter - 8.5 x 11 in");
    ASSERT_EQ(host.CreateDriver(), 0);
    const auto before = settingsfiles::ReadFile(files.user.Path());
    ASSERT_TRUE(before.has_value());
    const std::string config = AsciiOf(KEL_TAG_GET_ASCII, 1537);
    const KelResult kRefused = KelPackError(KEL_ERR_BADPARAM, 0);
    const struct {
        std::uint16_t wTag;
        const char* pszText;
    } cases[] = {
        {1538, "a\r\nSDKDebug=-1"},
        {1538, "a\nb"},
        {1537, "HN-Z700 on USB\r\nSDKDebug=-1"},
        {1537, "HN-Z700\r on USB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(c.wTag), Ptr(c.pszText)), kRefused) << c.wTag;
        EXPECT_EQ(settingsfiles::ReadFile(files.user.Path()), before) << c.wTag;
    }
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 1538), "Letter - 8.5 x 11 in");
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII, 1537), config);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// Creating the driver takes the stored scanner choice as Config_1's value and leaves the file as it
// was; a text set by the host is split at its first " on ", since connection texts may hold it.
TEST_F(CatalogueHostTest, StoredScannerChoiceIsReadNotRewritten) {
    settingsfiles::AllCopies files;
    const std::string longConnection = "Network - " + std::string(79, 'c'); // longer than 80
    const struct {
        const char* pszModel;
        std::string connection;
    } stored[] = {{"CORVO HN-Z700", "Network - Scan on Floor2"}, {"CORVO HN-Z700", longConnection}};
    for (const auto& c : stored) {
        WritePrivateProfileStringA("hnzxxx", "Model", c.pszModel, Narrow(files.user.Path()).c_str());
        WritePrivateProfileStringA("hnzxxx", "Connection", c.connection.c_str(),
                                   Narrow(files.user.Path()).c_str());
        const auto before = settingsfiles::ReadFile(files.user.Path());
        ASSERT_EQ(host.CreateDriver(), 0);
        EXPECT_EQ(settingsfiles::ReadFile(files.user.Path()), before) << c.connection;
        EXPECT_EQ(host.DestroyDriver(), 0);
    }

    ASSERT_EQ(host.CreateDriver(), 0);
    const char kChosen[] = "CORVO HN-Z700 on Network - Scan on Floor3";
    ASSERT_EQ(host.Send(KEL_TAG_SET_ASCII, Word(1537), Ptr(kChosen)), 0);
    char szModel[128] = "", szConnection[128] = "";
    GetPrivateProfileStringA("hnzxxx", "Model", "", szModel, sizeof szModel,
                             Narrow(files.user.Path()).c_str());
    GetPrivateProfileStringA("hnzxxx", "Connection", "", szConnection, sizeof szConnection,
                             Narrow(files.user.Path()).c_str());
    EXPECT_STREQ(szModel, "CORVO HN-Z700");
    EXPECT_STREQ(szConnection, "Network - Scan on Floor3");
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// Excluding the only choice leaves a restricted list that still offers one value: it never reads past
// an empty list for its last value or default.
TEST_F(CatalogueHostTest, ExcludingEveryChoiceKeepsOne) {
    ASSERT_EQ(host.CreateDriver(), 0);
    const char kOnly[] = "Select Device";
    EXPECT_EQ(host.Send(KEL_CHOICE_MODIFY_ASCII, Word(1536, 1), Ptr(kOnly)), 0);
    EXPECT_EQ(CountOf(1536), 1);
    EXPECT_EQ(ChoiceText(1536, kLast), "Select Device");
    EXPECT_EQ(AsciiOf(KEL_TAG_GET_ASCII_DEF, 1536), "Select Device");
    EXPECT_EQ(host.Send(KEL_CHOICE_MODIFY_LONG, Word(5923, 1), 1), 0);
    EXPECT_EQ(CountOf(5923), 1);
    EXPECT_EQ(LongOf(KEL_CHOICE_GET_LONG, 5923, kLast), 1);
    EXPECT_EQ(LongOf(KEL_TAG_GET_LONG_DEF, 5923), 1);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

} // namespace
