// Tag and choice messages through KelMain, on the settings a newly created driver has numbers for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "settings_files.h"

namespace {

using hosttest::HostTest;

using hosttest::Ptr;
using hosttest::Word;

constexpr std::uint32_t kAny = KEL_CHOICE_KIND_ANY;
constexpr std::uint32_t kList = KEL_CHOICE_KIND_LIST;
constexpr std::uint32_t kRange = KEL_CHOICE_KIND_RANGE;
// These three go in the high half of the first parameter in place of a choice position: first
// choice, last choice, and the step of a range. They mean this for choice messages only; as an
// element index of a value they are refused, as the tests on tag 0 and on refused input show.
constexpr std::uint16_t kFirst = KEL_CHOICE_FIRST;
constexpr std::uint16_t kLast = KEL_CHOICE_LAST;
constexpr std::uint16_t kStep = KEL_CHOICE_STEP;
// Put into a result before each call, so that a result the driver did not write differs from one
// it wrote as 0.
constexpr std::int32_t kUnwritten = 0x5A5A5A5A;

// The numbered settings a created driver has, by name.
enum : std::uint16_t {
    // The order here is not the driver's order. The test on tag 0 holds the registration order and
    // has to be extended too when a numbered setting is added.
    kConfigurations = 1536,
    kConfig1 = 1537,
    kScannerId = 1290,
    kDefaultPageSize = 1538,
    kSocketHandle = 5790,
    kSocketTimeout = 5791,
    kConnectionInfo = 5748,
    kYieldProc = 5824,
    kYieldProcParam = 5825,
    kNetworkConfig = 5826,
    kLocalConfig = 5827,
    kSharedConfig = 5828,
    kServerType = 5835,
    kServerName = 5836,
    kServerIp = 5837,
    kServerPort = 5838,
    kShareName = 5829,
    kUserName = 5830,
    kTimeout = 5831,
    kDisableNetworking = 5834,
    kSupportsCitrix = 5923,
};

// Unscoped with a 16-bit base, so a flag converts by itself when it goes into the high half of the
// first parameter or into a uint16_t table field.
enum ModifyFlag : std::uint16_t {
    kExclude = KEL_MODIFY_ADD_EXCLUDED,
    kUnexclude = KEL_MODIFY_REMOVE_EXCLUDED,
    kClearExcluded = KEL_MODIFY_CLEAR_EXCLUDED,
    kAllow = KEL_MODIFY_ADD_ALLOWED,
    kUnallow = KEL_MODIFY_REMOVE_ALLOWED,
    kClearAllowed = KEL_MODIFY_CLEAR_ALLOWED,
};

// Starts the text of a failed check. The longest prefix, "tag 4294967295, result 0xffffffff ",
// takes 34 characters and a terminator, so 48 bytes hold it; the description of the result is
// appended as a string and has no such limit.
std::string At(std::uint32_t wTag, KelResult r) {
    char sz[48];
    std::snprintf(sz, sizeof sz, "tag %u, result 0x%08x ", static_cast<unsigned>(wTag),
                  static_cast<unsigned>(r));
    return sz + zent::DescribeResult(r);
}

// A created driver with a known error id, over emptied settings files (the driver writes them).
class TagMessages : public HostTest {
protected:
    // Not 0, so a refusal that left out the id sent with KEL_DRV_SET_ERROR would compare unequal
    // to kRefused.
    static constexpr std::uint16_t kErrorId = 7;
    // The exact answer to bad input on a driver made by Create(). It joins the error code and the
    // id, so comparing with it checks both at once.
    static constexpr KelResult kRefused = KelPackError(KEL_ERR_BADPARAM, kErrorId);

    // A failed ASSERT inside HostTest::SetUp only leaves that function, so the failure has to be
    // asked for here; without the question a driver would be created on a half-built fixture.
    void SetUp() override {
        HostTest::SetUp();
        if (HasFatalFailure()) return;
        Create();
    }
    // The handle is asked first, so a test whose CreateDriver failed does not report a second
    // failure for a driver that does not exist.
    void TearDown() override {
        if (host.Handle()) {
            EXPECT_EQ(host.DestroyDriver(), 0);
        }
    }
    // Returns void because ASSERT_EQ needs it. A test that destroys the driver and wants another
    // one calls this again, since kRefused matches only after the error id has been sent to the
    // new driver.
    void Create() {
        ASSERT_EQ(host.CreateDriver(), 0);
        ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, kErrorId), 0);
    }

    // Sends a message that answers a 32-bit value: the tag goes in the low half, and an element, a
    // choice index or 0 in the high half. Whatever the caller had in l is overwritten with
    // kUnwritten first, so after a refusal l == kUnwritten shows that nothing was stored.
    KelResult Long(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, std::int32_t& l) {
        l = kUnwritten;
        return host.Send(wCode, Word(wTag, wHigh), Ptr(&l));
    }
    // The 16-bit twin of Long(), for the type, the choice count and the choice text length. Its
    // marker is 0x5A5A, which the refusal checks compare with.
    KelResult Short(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, std::uint16_t& w) {
        w = 0x5A5A;
        return host.Send(wCode, Word(wTag, wHigh), Ptr(&w));
    }
    // A text message; for 786 and 818 the high half is the buffer size.
    KelResult Text(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, std::string& s) {
        char sz[512];
        // The buffer is filled with '#' and closed with a terminator, so when the driver writes
        // nothing s becomes 511 '#' characters and the read below stays inside the array. For the
        // choice text the high half is an index and no size is passed, so this helper suits only
        // texts of up to 511 characters.
        std::memset(sz, '#', sizeof sz);
        sz[sizeof sz - 1] = '\0';
        const KelResult r = host.Send(wCode, Word(wTag, wHigh), Ptr(sz));
        s = sz;
        return r;
    }
    // Reads the value as text for long settings too, which lets one comparison serve both kinds:
    // 3600 comes back as "3600". A failure is recorded but does not stop the test, and the caller
    // then gets whatever the buffer held.
    std::string ValueText(std::uint16_t wTag) {
        std::string s;
        const KelResult r = Text(KEL_TAG_GET_ASCII, wTag, 256, s);
        EXPECT_EQ(r, 0) << At(wTag, r);
        return s;
    }
    // The 0 in l does not survive the call, because Long() marks it first. If the read is refused,
    // the caller gets kUnwritten along with the recorded failure.
    std::int32_t Value(std::uint16_t wTag, std::uint16_t wElement = 0) {
        std::int32_t l = 0;
        const KelResult r = Long(KEL_TAG_GET_LONG, wTag, wElement, l);
        EXPECT_EQ(r, 0) << At(wTag, r) << ", element " << wElement;
        return l;
    }
    // For a long setting this is the number of elements; for a text it is the number of characters
    // plus the terminator, so an empty text has length 1.
    std::int32_t Length(std::uint16_t wTag) {
        std::int32_t l = 0;
        const KelResult r = Long(KEL_TAG_GET_LENGTH, wTag, 0, l);
        EXPECT_EQ(r, 0) << At(wTag, r);
        return l;
    }
    // The count is 16 bits wide and stops at 0xFFFF, so that answer can also stand for more
    // choices, as with the 100001 values of kTimeout.
    std::uint16_t ChoiceCount(std::uint16_t wTag) {
        std::uint16_t w = 0;
        const KelResult r = Short(KEL_CHOICE_GET_COUNT, wTag, 0, w);
        EXPECT_EQ(r, 0) << At(wTag, r);
        return w;
    }
    // One message that must succeed with the expected answer.
    void ExpectLong(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, std::int32_t lExpected,
                    const std::string& pszWhat) {
        // If the driver answers 0 but stores nothing, l is still kUnwritten, 1515870810 in
        // decimal, and the second check fails. That number in a failure text therefore means "not
        // written".
        std::int32_t l = 0;
        const KelResult r = Long(wCode, wTag, wHigh, l);
        EXPECT_EQ(r, 0) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
        EXPECT_EQ(l, lExpected) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
    }
    void ExpectShort(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, std::uint16_t wExpected,
                     const std::string& pszWhat) {
        std::uint16_t w = 0;
        const KelResult r = Short(wCode, wTag, wHigh, w);
        EXPECT_EQ(r, 0) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
        EXPECT_EQ(w, wExpected) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
    }
    void ExpectText(std::uint32_t wCode, std::uint16_t wTag, std::uint16_t wHigh, const char* pszExpected,
                    const std::string& pszWhat) {
        // Callers pass 256 as the high half for value and default texts, where it is a size, and
        // an index for choice texts; both reach Text() unchanged.
        std::string s;
        const KelResult r = Text(wCode, wTag, wHigh, s);
        EXPECT_EQ(r, 0) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
        EXPECT_EQ(s, pszExpected) << At(wTag, r) << ", code " << wCode << ": " << pszWhat;
    }
    // Also used on long settings, which take their number from the text: setting "11" on
    // kSocketHandle reads back as "11".
    KelResult SetText(std::uint16_t wTag, const char* pszText) {
        return host.Send(KEL_TAG_SET_ASCII, Word(wTag), Ptr(pszText));
    }

    // Everything a host can read of the settings below: values, lengths and choice counts.
    std::string Snapshot() {
        // Each tag adds value/length/choice count; a new driver starts with "1536=Select
        // Device/14/1 ". A tag belongs here only if it answers all three messages with 0, because
        // the helpers record a failure otherwise.
        static const std::uint16_t tags[] = {
            kConfigurations, kScannerId,  kSocketHandle,      kSocketTimeout, kConnectionInfo, kYieldProc,
            kNetworkConfig,  kServerType, kServerName,        kServerIp,      kServerPort,     kShareName,
            kUserName,       kTimeout,    kDisableNetworking, kSupportsCitrix};
        std::string s;
        for (std::uint16_t wTag : tags)
            s += std::to_string(wTag) + "=" + ValueText(wTag) + "/" + std::to_string(Length(wTag)) + "/" +
                 std::to_string(ChoiceCount(wTag)) + " ";
        return s;
    }

    // As a member it is built before SetUp() creates the driver and destroyed after TearDown() has
    // destroyed it, so it spans the whole life of the driver.
    settingsfiles::AllCopies m_files;
};

// ---- what each setting answers right after its creation ----

enum class StepAnswer { kNotAsked, kRefused, kOne };

// One long setting as a new driver shows it. The value and the default share lDefault, because
// nothing has been set yet.
struct LongRow {
    std::uint16_t wTag;
    std::uint32_t dwFlags;
    std::uint16_t wCount;
    std::int32_t lFirst, lLast, lDefault;
    StepAnswer step; // what choice index 0xFFFD answers
};

TEST_F(TagMessages, LongSettingsAnswerValueDefaultLengthTypeAndChoices) {
    const LongRow rows[] = {
        {kSocketHandle, kAny, 1, 0, 0, 0, StepAnswer::kNotAsked},
        {kSocketTimeout, kAny, 1, 0, 0, 0, StepAnswer::kNotAsked},
        {kYieldProc, kAny, 1, 0, 0, 0, StepAnswer::kNotAsked},
        {kYieldProcParam, kAny, 1, 0, 0, 0, StepAnswer::kNotAsked},
        {kServerType, kList, 2, 0, 1, 0, StepAnswer::kRefused},
        {kDisableNetworking, kList, 2, 0, 1, 0, StepAnswer::kRefused},
        {kSupportsCitrix, kList, 1, 1, 1, 1, StepAnswer::kRefused},
        // 100001 values: the host's 16-bit count holds the largest it can.
        {kTimeout, kRange, 0xFFFF, 0, 100000, 3600, StepAnswer::kOne},
        // Disabled while the server is given by name: the one disabled value 0.
        {kServerPort, kList, 1, 0, 0, 0, StepAnswer::kNotAsked},
    };
    // Each setting is asked by all the read messages in turn, so the different views of one
    // setting are held against each other: the value as a number, as text and as a rational, and
    // the choices by count, position and text.
    for (const LongRow& row : rows) {
        const std::uint16_t t = row.wTag;
        const std::string last = std::to_string(row.lLast);
        ExpectShort(KEL_TAG_GET_TYPE, t, 0, KEL_TYPE_LONG, "type");
        ExpectLong(KEL_TAG_GET_LONG, t, 0, row.lDefault, "value");
        ExpectLong(KEL_TAG_GET_LONG_DEF, t, 0, row.lDefault, "default");
        ExpectLong(KEL_TAG_GET_LENGTH, t, 0, 1, "length");
        ExpectLong(KEL_TAG_GET_LENGTH_DEF, t, 0, 1, "default length");
        ExpectLong(KEL_TAG_GET_TWAIN_INFO, t, 0, 0, "TWAIN information");
        // The text of a long is its plain decimal form, without padding or unit.
        ExpectText(KEL_TAG_GET_ASCII, t, 256, std::to_string(row.lDefault).c_str(), "value text");
        // A long setting has no rational form: the neutral 1/1.
        std::int32_t pair[2] = {kUnwritten, kUnwritten};
        KelResult r = host.Send(KEL_TAG_GET_RATIONAL, Word(t), Ptr(pair));
        EXPECT_EQ(r, 0) << At(t, r);
        EXPECT_TRUE(pair[0] == 1 && pair[1] == 1) << At(t, r) << ": " << pair[0] << "/" << pair[1];

        ExpectLong(KEL_CHOICE_GET_FLAGS, t, 0, static_cast<std::int32_t>(row.dwFlags), "choice flags");
        ExpectShort(KEL_CHOICE_GET_COUNT, t, 0, row.wCount, "choice count");
        ExpectLong(KEL_CHOICE_GET_LONG, t, kFirst, row.lFirst, "first choice");
        // For kTimeout the last choice is 100000, beyond any 16-bit position, so the special index
        // is the way to reach it; the count of 0xFFFF does not limit it.
        ExpectLong(KEL_CHOICE_GET_LONG, t, kLast, row.lLast, "last choice");
        ExpectText(KEL_CHOICE_GET_ASCII, t, kLast, last.c_str(), "last choice text");
        // The reported length includes the terminator: "100000" gives 7 and "0" gives 2.
        ExpectShort(KEL_CHOICE_GET_ASCII_LEN, t, kLast, static_cast<std::uint16_t>(last.size() + 1),
                    "last choice text length");
        // Rows marked kNotAsked make no claim about this index, so neither branch runs for them.
        if (row.step == StepAnswer::kRefused) {
            std::int32_t l = 0;
            r = Long(KEL_CHOICE_GET_LONG, t, kStep, l);
            EXPECT_EQ(r, kRefused) << At(t, r) << ": index 0xFFFD";
            // A refusal must also leave the host's variable alone, not only answer an error.
            EXPECT_EQ(l, kUnwritten) << At(t, r);
        } else if (row.step == StepAnswer::kOne) {
            ExpectLong(KEL_CHOICE_GET_LONG, t, kStep, 1, "a range answers its step");
        }
    }
}

// One text setting as a new driver shows it. Value and default have separate fields here, though
// they agree in the rows below.
struct TextRow {
    std::uint16_t wTag;
    std::uint32_t dwFlags;
    const char* pszValue;
    const char* pszDefault;
    const char* pszChoice; // first and last: each offers one choice
    bool bIndexChecked;    // a list refuses 0xFFFD and positions past its end
};

TEST_F(TagMessages, TextSettingsAnswerValueDefaultLengthTypeAndChoices) {
    const TextRow rows[] = {
        {kConfigurations, kList, "Select Device", "Select Device", "Select Device", true},
        {kScannerId, kAny, "", "", "", false},
        {kConnectionInfo, kAny, "", "", "", false},
        // No network scanner configured: the one empty entry.
        {kNetworkConfig, kList, "", "", "", true},
        {kServerName, kAny, "", "", "", false},
        // Disabled while the server is given by name: the one disabled text.
        {kServerIp, kList, "", "", "", false},
        {kShareName, kAny, "", "", "", false},
        {kUserName, kAny, "", "", "", false},
    };
    for (const TextRow& row : rows) {
        const std::uint16_t t = row.wTag;
        // Lengths count the terminator: "Select Device" gives 14, the empty text gives 1.
        const auto length = [](const char* psz) { return static_cast<std::int32_t>(std::strlen(psz) + 1); };
        ExpectShort(KEL_TAG_GET_TYPE, t, 0, KEL_TYPE_ASCII, "type");
        ExpectText(KEL_TAG_GET_ASCII, t, 256, row.pszValue, "value");
        ExpectText(KEL_TAG_GET_ASCII_DEF, t, 256, row.pszDefault, "default");
        ExpectLong(KEL_TAG_GET_LENGTH, t, 0, length(row.pszValue), "length");
        ExpectLong(KEL_TAG_GET_LENGTH_DEF, t, 0, length(row.pszDefault), "default length");
        ExpectLong(KEL_CHOICE_GET_FLAGS, t, 0, static_cast<std::int32_t>(row.dwFlags), "choice flags");
        // The count is 1 in each row, which is why kFirst, kLast and position 0 below must all
        // give the same text.
        ExpectShort(KEL_CHOICE_GET_COUNT, t, 0, 1, "choice count");
        // The 0 is spelled as a uint16_t because the type of a braced list in a for loop can be
        // deduced only when its elements have one type.
        for (std::uint16_t wIndex : {kFirst, kLast, std::uint16_t{0}}) {
            ExpectText(KEL_CHOICE_GET_ASCII, t, wIndex, row.pszChoice, "choice text");
            ExpectShort(KEL_CHOICE_GET_ASCII_LEN, t, wIndex,
                        static_cast<std::uint16_t>(length(row.pszChoice)), "choice text length");
        }
        if (!row.bIndexChecked) continue;
        // Position 1 is the first one past a list with a single entry, and 0xFFFD asks for a step,
        // which a list does not have.
        for (std::uint16_t wIndex : {kStep, std::uint16_t{1}}) {
            std::string s;
            std::uint16_t w = 0;
            KelResult r = Text(KEL_CHOICE_GET_ASCII, t, wIndex, s);
            EXPECT_EQ(r, kRefused) << At(t, r) << ", index " << wIndex;
            r = Short(KEL_CHOICE_GET_ASCII_LEN, t, wIndex, w);
            EXPECT_EQ(r, kRefused) << At(t, r) << ", index " << wIndex;
            // The length message must leave its marker in place when it refuses; for the text
            // message only the answer is compared.
            EXPECT_EQ(w, 0x5A5A) << At(t, r) << ", index " << wIndex;
        }
    }
}

// "Select Device" has 13 characters, so 14 bytes hold it whole, 13 bytes hold 12 characters and
// the terminator, and 1 byte holds the terminator alone. Being cut is no error: the answer is 0 at
// each size, even 0.
TEST_F(TagMessages, TextIsCutToTheHostBufferSize) {
    struct Case {
        std::uint32_t wCode;
        std::uint16_t wSize;
        const char* pszExpected; // null: nothing written
    };
    const Case cases[] = {
        {KEL_TAG_GET_ASCII, 14, "Select Device"},
        {KEL_TAG_GET_ASCII, 13, "Select Devic"},
        {KEL_TAG_GET_ASCII, 4, "Sel"},
        {KEL_TAG_GET_ASCII, 1, ""},
        {KEL_TAG_GET_ASCII, 0, nullptr},
        {KEL_TAG_GET_ASCII_DEF, 4, "Sel"},
        {KEL_TAG_GET_ASCII_DEF, 1, ""},
        {KEL_TAG_GET_ASCII_DEF, 0, nullptr},
    };
    for (const Case& c : cases) {
        char sz[32];
        // The filler makes written and untouched bytes distinguishable. The array is larger than
        // the biggest size passed, so a write beyond the stated size lands inside it and can be
        // seen.
        std::memset(sz, '#', sizeof sz);
        const KelResult r = host.Send(c.wCode, Word(kConfigurations, c.wSize), Ptr(sz));
        EXPECT_EQ(r, 0) << At(kConfigurations, r) << ", code " << c.wCode << ", size " << c.wSize;
        if (c.pszExpected) {
            EXPECT_STREQ(sz, c.pszExpected)
                << At(kConfigurations, r) << ", code " << c.wCode << ", size " << c.wSize;
            // In each row with a text, strlen + 1 equals the size passed, so this is the first
            // byte the driver was not given: index 4 for "Sel" with size 4.
            EXPECT_EQ(sz[std::strlen(c.pszExpected) + 1], '#')
                << At(kConfigurations, r) << ", size " << c.wSize;
        } else {
            // With size 0 there is no room even for a terminator, so the first byte has to keep
            // its filler.
            EXPECT_EQ(sz[0], '#') << At(kConfigurations, r) << ", code " << c.wCode << ", size 0";
        }
    }
}

// A disabled text's one choice is kept from read to read: the switch that enables the text ends it, both ways.
TEST_F(TagMessages, ADisabledTextFollowsTheSwitchThatEnablesIt) {
    // The second round repeats both switches after each setting has been enabled and disabled
    // once, so a choice kept from the first round would show up as a wrong flag or text.
    for (int iRound = 0; iRound < 2; ++iRound) {
        const std::string round = ", round " + std::to_string(iRound);
        // Server type 1 selects the address and 0 the name. Exactly one of the two texts is
        // enabled at a time: it answers the flags of any value, and the other a list with one
        // choice.
        ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(kServerType), 1), 0) << "by address" << round;
        ExpectLong(KEL_CHOICE_GET_FLAGS, kServerIp, 0, static_cast<std::int32_t>(kAny), "address enabled" + round);
        ExpectLong(KEL_CHOICE_GET_FLAGS, kServerName, 0, static_cast<std::int32_t>(kList), "name disabled" + round);
        // A text that is not empty is needed here, or the check after the switch back could not
        // tell the disabled text from the stored one.
        ASSERT_EQ(SetText(kServerIp, "10.0.0.7"), 0);
        ExpectText(KEL_TAG_GET_ASCII, kServerIp, 256, "10.0.0.7", "address enabled" + round);
        ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(kServerType), 0), 0) << "by name" << round;
        ExpectLong(KEL_CHOICE_GET_FLAGS, kServerIp, 0, static_cast<std::int32_t>(kList), "address disabled" + round);
        ExpectLong(KEL_CHOICE_GET_FLAGS, kServerName, 0, static_cast<std::int32_t>(kAny), "name enabled" + round);
        ExpectText(KEL_TAG_GET_ASCII, kServerIp, 256, "", "address disabled" + round);
        ExpectText(KEL_CHOICE_GET_ASCII, kServerIp, 0, "", "address disabled" + round);
    }
}

// ---- tag 0 ----

TEST_F(TagMessages, TagZeroEnumeratesTheNumberedSettingsInRegistrationOrder) {
    // Registration order is not numeric order: 1537 comes before 1290, and 5748 after 5791. A new
    // numbered setting needs its place in this list, since both the count and each position are
    // compared.
    const std::uint16_t expected[] = {
        kConfigurations, kConfig1,           kScannerId,      kDefaultPageSize, kSocketHandle, kSocketTimeout,
        kConnectionInfo, kYieldProc,         kYieldProcParam, kNetworkConfig,   kLocalConfig,  kSharedConfig,
        kServerType,     kServerName,        kServerIp,       kServerPort,      kShareName,    kUserName,
        kTimeout,        kDisableNetworking, kSupportsCitrix};
    const std::int32_t n = static_cast<std::int32_t>(sizeof expected / sizeof expected[0]);
    std::int32_t l = 0;
    // For tag 0 the length message gives the number of numbered settings, 21 here, and the element
    // index of KEL_TAG_GET_LONG then runs from 0 to 20.
    KelResult r = Long(KEL_TAG_GET_LENGTH, 0, 0, l);
    EXPECT_EQ(r, 0) << At(0, r);
    EXPECT_EQ(l, n) << At(0, r) << ": numbered settings";
    for (std::int32_t i = 0; i < n; ++i) {
        r = Long(KEL_TAG_GET_LONG, 0, static_cast<std::uint16_t>(i), l);
        EXPECT_EQ(r, 0) << At(0, r) << ", index " << i;
        EXPECT_EQ(l, expected[i]) << At(0, r) << ", index " << i;
    }
    // Position 21 is the first past the end. kFirst and kLast are refused as well, because tag 0
    // is read through its elements and the special choice indices have no meaning there.
    for (std::uint16_t wIndex :
         {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n + 1), kLast, kFirst}) {
        r = Long(KEL_TAG_GET_LONG, 0, wIndex, l);
        EXPECT_EQ(r, kRefused) << At(0, r) << ", index " << wIndex;
        EXPECT_EQ(l, kUnwritten) << At(0, r) << ", index " << wIndex;
    }
}

// ---- restricting choices ----

struct RestrictStep {
    // One message and the state expected after it. The state includes what earlier rows left
    // behind, so rows cannot be reordered, dropped or inserted without working out the later ones
    // again.
    std::uint32_t wCode; // a KEL_CHOICE_MODIFY_* message
    std::uint16_t wFlag;
    std::int32_t lValue;  // for the long and rational forms
    const char* pszText;  // for the text form
    std::uint16_t wCount; // then: the choice count,
    std::int32_t lFirst;  // the first and last choice,
    std::int32_t lLast;
    std::int32_t lDefault; // the default,
    std::int32_t lRead;    // and what the stored value reads as
};

TEST_F(TagMessages, RestrictingALongListChangesItsChoicesDefaultAndCheckedRead) {
    // Server type offers 0 and 1 with default 0; it holds 0 throughout.
    const RestrictStep steps[] = {
        {KEL_CHOICE_MODIFY_LONG, kExclude, 0, nullptr, 1, 1, 1, 1, 1}, // the default moves to what is left
        {KEL_CHOICE_MODIFY_LONG, kExclude, 1, nullptr, 1, 1, 1, 1, 1}, // nothing left: the middle one stays
        {KEL_CHOICE_MODIFY_LONG, kUnexclude, 0, nullptr, 1, 0, 0, 0, 0},
        {KEL_CHOICE_MODIFY_LONG, kClearExcluded, 0, nullptr, 2, 0, 1, 0, 0},
        {KEL_CHOICE_MODIFY_LONG, kAllow, 1, nullptr, 1, 1, 1, 1, 1},
        {KEL_CHOICE_MODIFY_LONG, kAllow, 0, nullptr, 2, 0, 1, 0, 0},
        {KEL_CHOICE_MODIFY_LONG, kUnallow, 0, nullptr, 1, 1, 1, 1, 1},
        {KEL_CHOICE_MODIFY_LONG, kExclude, 1, nullptr, 1, 1, 1, 1, 1}, // allowed and excluded: the middle one
        {KEL_CHOICE_MODIFY_LONG, kClearAllowed, 0, nullptr, 1, 0, 0, 0, 0},
        {KEL_CHOICE_MODIFY_LONG, kClearExcluded, 0, nullptr, 2, 0, 1, 0, 0},
        // Nothing happens for another flag or another value kind.
        {KEL_CHOICE_MODIFY_LONG, 7, 0, nullptr, 2, 0, 1, 0, 0},
        {KEL_CHOICE_MODIFY_LONG, 0, 1, nullptr, 2, 0, 1, 0, 0},
        {KEL_CHOICE_MODIFY_ASCII, kExclude, 0, "0", 2, 0, 1, 0, 0},
        {KEL_CHOICE_MODIFY_RATIONAL, kExclude, 0, nullptr, 2, 0, 1, 0, 0},
    };
    // Excluding 0 leaves {1}, so the default and the read move to 1; excluding 1 as well leaves
    // nothing, and the middle of the two, 1, stands in. Later, with 1 allowed and then excluded,
    // clearing the allowed values still leaves 1 excluded, so only 0 is offered until the excluded
    // ones are cleared too.
    const std::uint16_t t = kServerType;
    for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const RestrictStep& s = steps[i];
        // The rational form of the value, as numerator and denominator. It is declared in the loop
        // body so that it is still alive when the message that points to it is sent.
        const std::int32_t pair[2] = {s.lValue, 1};
        // The long form carries the number itself in the second parameter; the text and rational
        // forms carry a pointer.
        const KelWord lParam2 = s.wCode == KEL_CHOICE_MODIFY_LONG    ? static_cast<KelWord>(s.lValue)
                                : s.wCode == KEL_CHOICE_MODIFY_ASCII ? Ptr(s.pszText)
                                                                     : Ptr(pair);
        const KelResult r = host.Send(s.wCode, Word(t, s.wFlag), lParam2);
        // Steps that change nothing, such as flag 7 or a text sent to a long setting, must still
        // answer 0 and not an error.
        EXPECT_EQ(r, 0) << At(t, r) << ", step " << i;
        const std::string step = "step " + std::to_string(i);
        ExpectShort(KEL_CHOICE_GET_COUNT, t, 0, s.wCount, step + ": choice count");
        ExpectLong(KEL_CHOICE_GET_LONG, t, kFirst, s.lFirst, step + ": first choice");
        ExpectLong(KEL_CHOICE_GET_LONG, t, kLast, s.lLast, step + ": last choice");
        ExpectLong(KEL_TAG_GET_LONG_DEF, t, 0, s.lDefault, step + ": default");
        // No step sets the value, so a change here comes from the check made at reading: the
        // stored 0 reads as 1 while 0 is not offered, and as 0 again once it is.
        ExpectLong(KEL_TAG_GET_LONG, t, 0, s.lRead, step + ": read");
        ExpectText(KEL_TAG_GET_ASCII, t, 256, std::to_string(s.lRead).c_str(), step + ": value text");
    }
}

// The range from 0 to 100000 has 100001 values. Excluding or allowing a value is accepted with
// answer 0, but the choices and the value stay as they were.
TEST_F(TagMessages, ARangeOfMoreThan64000ValuesIsNotRestricted) {
    const std::uint16_t t = kTimeout;
    for (std::uint16_t wFlag : {kExclude, kAllow}) {
        // 3600 is both the default and the current value, so a restriction would be noticed either
        // way: excluding it would move the read, and allowing only it would shrink the list to
        // one.
        KelResult r = host.Send(KEL_CHOICE_MODIFY_LONG, Word(t, wFlag), 3600);
        EXPECT_EQ(r, 0) << At(t, r);
        std::uint32_t dwFlags = 0;
        r = host.Send(KEL_CHOICE_GET_FLAGS, Word(t), Ptr(&dwFlags));
        EXPECT_EQ(dwFlags, kRange) << At(t, r) << ", flag " << wFlag;
        EXPECT_EQ(ChoiceCount(t), 0xFFFF) << "tag " << t << ", flag " << wFlag;
        std::int32_t l = 0;
        // The range starts at 0 with step 1, so position 3600 holds the value 3600; an exclusion
        // below or at it would shift or remove it.
        r = Long(KEL_CHOICE_GET_LONG, t, 3600, l);
        EXPECT_EQ(l, 3600) << At(t, r) << ", flag " << wFlag;
        r = Long(KEL_CHOICE_GET_LONG, t, kLast, l);
        EXPECT_EQ(l, 100000) << At(t, r) << ", flag " << wFlag;
        EXPECT_EQ(Value(t), 3600) << "tag " << t << ", flag " << wFlag;
    }
}

TEST_F(TagMessages, RestrictingATextListComparesTextsExactly) {
    // Three configured network scanners; the list rebuilds from the settings file at every query.
    for (int i = 1; i <= 3; ++i) {
        // Gives "001" to "003"; the fixed "00" makes three digits only for numbers up to 9.
        const std::wstring n = L"00" + std::to_wstring(i);
        // The empty first entry lets names[i] be used with i counting from 1, in step with the
        // numbers in the keys.
        const wchar_t* names[] = {L"", L"Network - alpha", L"Network - beta", L"Network - gamma"};
        m_files.user.Write(L"hnzxxx", (L"Network.Connection/" + n).c_str(), names[i]);
        m_files.user.Write(L"hnzxxx", (L"Network.UserName/" + n).c_str(), L"scan");
    }
    // The driver from SetUp() was created before these entries existed, so it has to go and a new
    // one be created from the filled files.
    ASSERT_EQ(host.DestroyDriver(), 0);
    Create(); // takes its default from the list
    struct Step {
        std::uint32_t wCode;
        std::uint16_t wFlag;
        const char* pszValue;
        std::uint16_t wCount;
        const char* pszFirst;
        const char* pszLast;
        // A text that is no longer offered reads as another choice while the stored one is kept,
        // which is why "Network - alpha" comes back without being set again.
        const char* pszRead; // also the default: the stored text stays "Network - alpha"
    };
    const char* a = "Network - alpha";
    const char* b = "Network - beta";
    const char* g = "Network - gamma";
    const Step steps[] = {
        {KEL_CHOICE_MODIFY_ASCII, kClearExcluded, nullptr, 3, a, g, a},
        {KEL_CHOICE_MODIFY_ASCII, kExclude, b, 2, a, g, a},
        {KEL_CHOICE_MODIFY_ASCII, kExclude, "network - alpha", 2, a, g, a}, // case matters
        {KEL_CHOICE_MODIFY_ASCII, kExclude, a, 1, g, g, g},
        {KEL_CHOICE_MODIFY_ASCII, kUnexclude, b, 2, b, g, b},
        {KEL_CHOICE_MODIFY_ASCII, kClearExcluded, nullptr, 3, a, g, a},
        {KEL_CHOICE_MODIFY_ASCII, kAllow, g, 1, g, g, g},
        {KEL_CHOICE_MODIFY_ASCII, kAllow, b, 2, b, g, b},
        {KEL_CHOICE_MODIFY_ASCII, kUnallow, g, 1, b, b, b},
        {KEL_CHOICE_MODIFY_ASCII, kClearAllowed, nullptr, 3, a, g, a},
        {KEL_CHOICE_MODIFY_LONG, kExclude, nullptr, 3, a, g, a}, // another value kind: nothing
    };
    // Excluding beta and then alpha leaves gamma; taking beta back gives {beta, gamma}, and the
    // read becomes beta. Allowing gamma first and beta second also gives beta as the first choice:
    // the order is that of the list, not of the messages.
    const std::uint16_t t = kNetworkConfig;
    for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& s = steps[i];
        // The clearing rows pass a null text and still answer 0, since clearing needs no value.
        // Excluding with a null text is refused, as the test on refused input shows.
        const KelResult r = host.Send(s.wCode, Word(t, s.wFlag), Ptr(s.pszValue));
        EXPECT_EQ(r, 0) << At(t, r) << ", step " << i;
        const std::string step = "step " + std::to_string(i);
        ExpectShort(KEL_CHOICE_GET_COUNT, t, 0, s.wCount, step + ": choice count");
        ExpectText(KEL_CHOICE_GET_ASCII, t, kFirst, s.pszFirst, step + ": first choice");
        ExpectText(KEL_CHOICE_GET_ASCII, t, kLast, s.pszLast, step + ": last choice");
        ExpectText(KEL_TAG_GET_ASCII_DEF, t, 256, s.pszRead, step + ": default");
        ExpectText(KEL_TAG_GET_ASCII, t, 256, s.pszRead, step + ": read");
        // The length belongs to the text that is read, not to the stored one: while "Network -
        // beta" is read it is 15, although the stored "Network - alpha" would give 16.
        ExpectLong(KEL_TAG_GET_LENGTH, t, 0, static_cast<std::int32_t>(std::strlen(s.pszRead) + 1),
                   step + ": length");
    }
}

// ---- saved values, defaults and lengths ----

struct ValueRow {
    // Texts serve for long settings as well, since they are set and read through the text
    // messages. pszFirst and pszSecond must differ, or a restore could not be told from no change.
    std::uint16_t wTag;
    const char* pszDefault;
    const char* pszFirst;
    const char* pszSecond;
};

TEST_F(TagMessages, SaveFlushAndRestoreValues) {
    const ValueRow rows[] = {
        {kSocketHandle, "0", "11", "22"},
        {kServerType, "0", "1", "0"},
        {kShareName, "", "first", "second"},
    };
    for (const ValueRow& row : rows) {
        const std::uint16_t t = row.wTag;
        // These messages need only the tag. The answer is assigned to r inside each check so that
        // the failure text, which is built after the comparison, can show it.
        auto send = [&](std::uint32_t wCode) { return host.Send(wCode, Word(t)); };
        KelResult r = 0;
        // Save, change, restore: the saved value is back; there is nothing more to restore.
        ASSERT_EQ(SetText(t, row.pszFirst), 0) << "tag " << t;
        EXPECT_EQ(r = send(KEL_TAG_SAVE_VALUE), 0) << At(t, r);
        ASSERT_EQ(SetText(t, row.pszSecond), 0) << "tag " << t;
        EXPECT_EQ(ValueText(t), row.pszSecond) << "tag " << t;
        EXPECT_EQ(r = send(KEL_TAG_RESTORE_VALUE), 0) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszFirst) << "tag " << t << ": restored";
        // The one saved value was used up by the restore above, so a second one has nothing to
        // take. The refusal must leave the current value alone.
        EXPECT_EQ(r = send(KEL_TAG_RESTORE_VALUE), kRefused) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszFirst) << "tag " << t << ": after a refused restore";
        // Save, change, flush: the change stays; there is nothing more to flush.
        EXPECT_EQ(r = send(KEL_TAG_SAVE_VALUE), 0) << At(t, r);
        ASSERT_EQ(SetText(t, row.pszSecond), 0) << "tag " << t;
        // Flushing drops the newest saved value and keeps the current one, where restoring puts
        // the saved one back.
        EXPECT_EQ(r = send(KEL_TAG_FLUSH_VALUE), 0) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszSecond) << "tag " << t << ": flushed";
        EXPECT_EQ(r = send(KEL_TAG_FLUSH_VALUE), kRefused) << At(t, r);
        // A restore is refused too, which shows that the flush really removed the saved value.
        EXPECT_EQ(r = send(KEL_TAG_RESTORE_VALUE), kRefused) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszSecond) << "tag " << t;
        // Saved values nest.
        ASSERT_EQ(SetText(t, row.pszDefault), 0) << "tag " << t;
        // Last in, first out: for kServerType 0 is saved, then 1, and 0 is set; the inner restore
        // gives 1 and the outer one 0. The default serves here only as a third starting value.
        EXPECT_EQ(r = send(KEL_TAG_SAVE_VALUE), 0) << At(t, r);
        ASSERT_EQ(SetText(t, row.pszFirst), 0) << "tag " << t;
        EXPECT_EQ(r = send(KEL_TAG_SAVE_VALUE), 0) << At(t, r);
        ASSERT_EQ(SetText(t, row.pszSecond), 0) << "tag " << t;
        EXPECT_EQ(r = send(KEL_TAG_RESTORE_VALUE), 0) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszFirst) << "tag " << t << ": inner restore";
        EXPECT_EQ(r = send(KEL_TAG_RESTORE_VALUE), 0) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszDefault) << "tag " << t << ": outer restore";
    }
    // Unknown numbers.
    for (std::uint32_t wCode : {KEL_TAG_SAVE_VALUE, KEL_TAG_FLUSH_VALUE, KEL_TAG_RESTORE_VALUE}) {
        // 1300 is not a numbered setting, so the answer is the error for an unknown tag and not
        // the one for an empty set of saved values.
        const KelResult r = host.Send(wCode, Word(1300));
        EXPECT_EQ(r, KelPackError(KEL_ERR_NOTAG, kErrorId)) << At(1300, r) << ", code " << wCode;
    }
}

TEST_F(TagMessages, SetDefaultPutsEachSettingBackToItsDefault) {
    // The first four rows have a fixed default that setting it brings back, such as 3600 for
    // kTimeout after "5". The last two keep what was set.
    const struct {
        std::uint16_t wTag;
        const char* pszSet;
        const char* pszAfter;
    } rows[] = {
        {kServerType, "1", "0"},
        {kDisableNetworking, "1", "0"},
        {kTimeout, "5", "3600"},
        {kShareName, "scanner", ""},
        // Any value, whose default is the value it holds: setting the default keeps it.
        {kSocketHandle, "42", "42"},
        {kConnectionInfo, "host:1", "host:1"},
    };
    for (const auto& row : rows) {
        const std::uint16_t t = row.wTag;
        ASSERT_EQ(SetText(t, row.pszSet), 0) << "tag " << t;
        // Shows that the value really was set; otherwise a set that did nothing would go unnoticed
        // in the rows that end at their starting value.
        EXPECT_EQ(ValueText(t), row.pszSet) << "tag " << t;
        const KelResult r = host.Send(KEL_TAG_SET_DEFAULT, Word(t));
        EXPECT_EQ(r, 0) << At(t, r);
        EXPECT_EQ(ValueText(t), row.pszAfter) << At(t, r);
    }
}

TEST_F(TagMessages, SetLengthResizesTheValueAndRefusesBadLengths) {
    // Two kinds of long: kSocketHandle takes any value and kTimeout is a range with a fixed
    // default, which makes their last checks differ.
    for (std::uint16_t t : {kSocketHandle, kTimeout}) {
        ASSERT_EQ(host.Send(KEL_TAG_SET_LONG, Word(t), 5), 0) << "tag " << t;
        // Good lengths: new elements hold 0; the element past the end is refused.
        for (std::int32_t n : {3, 65536, 2}) {
            // The lengths grow to 3, grow to 65536, the largest accepted, and shrink to 2. The
            // element read afterwards is the last one, n - 1; for 65536 that is 65535, which just
            // fits the 16-bit index.
            KelResult r = host.Send(KEL_TAG_SET_LENGTH, Word(t), n);
            EXPECT_EQ(r, 0) << At(t, r) << ", length " << n;
            EXPECT_EQ(Length(t), n) << "tag " << t << ", length " << n;
            EXPECT_EQ(Value(t, static_cast<std::uint16_t>(n - 1)), 0) << "tag " << t << ", length " << n;
            if (n > 0xFFFF) continue; // past what the host's index can name
            std::int32_t l = 0;
            r = Long(KEL_TAG_GET_LONG, t, static_cast<std::uint16_t>(n), l);
            // Elements are numbered from 0, so with length 3 the index 3 is the first one refused.
            EXPECT_EQ(r, kRefused) << At(t, r) << ", element " << n;
            EXPECT_EQ(l, kUnwritten) << At(t, r) << ", element " << n;
        }
        // Two elements now: the first kept through the resizes, the second written by index.
        EXPECT_EQ(Value(t, 0), 5) << "tag " << t;
        KelResult r = host.Send(KEL_TAG_SET_LONG, Word(t, 1), 77);
        EXPECT_EQ(r, 0) << At(t, r);
        EXPECT_EQ(Value(t, 1), 77) << "tag " << t;
        // Bad lengths change nothing; a setting keeps at least one element.
        const KelWord bad[] = {
            0,         -1,
            65537,     INT32_MIN,
            INT32_MAX, static_cast<KelWord>(sizeof(KelWord) > 4 ? (std::int64_t{1} << 32) + 2 : -2)};
        // 65537 is one past the largest length. Where KelWord has 64 bits, the last entry is
        // 4294967298, whose low 32 bits are 2; a driver that cut the length to 32 bits would take
        // it for the current length and answer 0. Where it has 32 bits, -2 takes its place.
        for (KelWord n : bad) {
            r = host.Send(KEL_TAG_SET_LENGTH, Word(t), n);
            EXPECT_EQ(r, kRefused) << At(t, r) << ", length " << static_cast<long long>(n);
            EXPECT_EQ(Length(t), 2) << "tag " << t << ", length " << static_cast<long long>(n);
            EXPECT_EQ(Value(t, 0), 5) << "tag " << t << ", length " << static_cast<long long>(n);
            EXPECT_EQ(Value(t, 1), 77) << "tag " << t << ", length " << static_cast<long long>(n);
        }
        // The length is saved with the values; the default has one element.
        EXPECT_EQ(r = host.Send(KEL_TAG_SAVE_VALUE, Word(t)), 0) << At(t, r);
        EXPECT_EQ(r = host.Send(KEL_TAG_SET_DEFAULT, Word(t)), 0) << At(t, r);
        EXPECT_EQ(Length(t), 1) << "tag " << t << ": default";
        // The restore has to bring back both elements although the default had cut the value to
        // one; saving only the first element would lose the 77.
        EXPECT_EQ(r = host.Send(KEL_TAG_RESTORE_VALUE, Word(t)), 0) << At(t, r);
        EXPECT_EQ(Length(t), 2) << "tag " << t << ": restored";
        EXPECT_EQ(Value(t, 1), 77) << "tag " << t << ": restored";
        EXPECT_EQ(r = host.Send(KEL_TAG_SET_DEFAULT, Word(t)), 0) << At(t, r);
        // Any long's default is the value it holds.
        EXPECT_EQ(Value(t), t == kTimeout ? 3600 : 5) << "tag " << t;
    }
}

// ---- the chain and refused input ----

TEST_F(TagMessages, SetMessagesGoDownTheChainOutsideTheReservedNumbers) {
    // From here the messages the driver passes on reach the host, which records them for Calls()
    // and answers with the value given to SetAnswer().
    ASSERT_EQ(host.ChainToHost(), 0);
    // The three set messages carry the same value as text, number and rational 3/1, so the last
    // check of this test can expect 3 whichever form was used.
    const std::int32_t pair[2] = {3, 1};
    const struct {
        std::uint32_t wCode;
        KelWord lParam2;
    } codes[] = {
        {KEL_TAG_SET_ASCII, Ptr("3")},
        {KEL_TAG_SET_LONG, 3},
        {KEL_TAG_SET_RATIONAL, Ptr(pair)},
        {KEL_TAG_SET_LENGTH, 1},
    };
    for (const auto& c : codes) {
        host.SetAnswer(c.wCode, 0);
        // The reserved numbers run from 1792 to 1898. The list takes both ends, the number just
        // outside each end and one in the middle, then a long and a text setting that the driver
        // has.
        const std::uint16_t tags[] = {1791, 1792, 1845, 1898, 1899, kSocketHandle, kShareName};
        for (std::uint16_t t : tags) {
            // Without clearing, calls from the previous tag would be counted for this one.
            host.ClearCalls();
            const KelWord lParam1 = Word(t, 0);
            const KelResult r = host.Send(c.wCode, lParam1, c.lParam2);
            // The answer is 0 even for numbers the driver does not know: for a set message an
            // unknown tag is no error.
            EXPECT_EQ(r, 0) << At(t, r) << ", code " << c.wCode;
            const bool bReserved = t >= 1792 && t <= 1898;
            // This has to stop the test on failure, because the code below reads the first
            // recorded call.
            ASSERT_EQ(host.Calls().size(), bReserved ? 0u : 1u) << At(t, r) << ", code " << c.wCode;
            if (bReserved) continue;
            const zent::ChainCall& call = host.Calls()[0];
            // The code is passed on with only the bits of the mask, while both parameters go on
            // unchanged, including the pointers.
            EXPECT_EQ(call.dwMessage, c.wCode & KEL_CHAIN_CODE_MASK) << At(t, r) << ", code " << c.wCode;
            EXPECT_EQ(call.lParam1, lParam1) << At(t, r) << ", code " << c.wCode;
            EXPECT_EQ(call.lParam2, c.lParam2) << At(t, r) << ", code " << c.wCode;
        }
        // The next driver's answer is the message's answer, after the setting took the value.
        host.SetAnswer(c.wCode, 9);
        const KelResult r = host.Send(c.wCode, Word(kSocketHandle), c.lParam2);
        EXPECT_EQ(r, 9) << At(kSocketHandle, r) << ", code " << c.wCode;
    }
    // The value stayed 3 although the driver down the chain answered 9, and setting the length to
    // 1 kept the first element.
    EXPECT_EQ(Value(kSocketHandle), 3);
}

// A text a host sets always fits the 16-bit length a host sizes its choice buffer with.
TEST_F(TagMessages, TextsAHostSetsFitTheChoiceLength) {
    // 65534 characters and the terminator make 65535, the largest 16-bit number. The other text
    // would need 70001, which cut to 16 bits would be 4465, far too small for a buffer.
    const std::string longest(65534, 'a'), tooLong(70000, 'b');
    ASSERT_EQ(SetText(kShareName, longest.c_str()), 0);
    std::uint16_t wLength = 0;
    ASSERT_EQ(Short(KEL_CHOICE_GET_ASCII_LEN, kShareName, 0, wLength), 0);
    EXPECT_EQ(wLength, 65535);
    // The 16 extra bytes give a write past the reported length somewhere to land where it can be
    // seen.
    std::vector<char> buffer(65535 + 16, '#');
    // The high half is choice position 0 and no buffer size is passed, so the host depends on the
    // length reported before.
    ASSERT_EQ(host.Send(KEL_CHOICE_GET_ASCII, Word(kShareName), Ptr(buffer.data())), 0);
    EXPECT_EQ(std::string(buffer.data()), longest);
    // The terminator is at index 65534, so this is the first byte past the reported length.
    EXPECT_EQ(buffer[65535], '#');

    const KelResult r = SetText(kShareName, tooLong.c_str());
    // A text that is too long is refused and not cut, so the setting still has the longest text.
    EXPECT_EQ(r, kRefused) << At(kShareName, r);
    EXPECT_EQ(Length(kShareName), 65535);
}

TEST_F(TagMessages, RefusedInputAnswersBadParameterAndChangesNothing) {
    // The chain is connected so that the test can show that refused messages are not passed on,
    // even the set messages that normally are.
    ASSERT_EQ(host.ChainToHost(), 0);
    // Taken before the first refused message and compared once at the end, so a change by any of
    // the rows would show, though not which row made it.
    const std::string before = Snapshot();
    const struct {
        std::uint32_t wCode;
        std::uint16_t wTag;
        std::uint16_t wHigh;
        // 0 stands for a null pointer in the rows that need a text, a pair or a place for the
        // result; for KEL_TAG_SET_LENGTH it is the length itself.
        KelWord lParam2;
        const char* pszWhat;
    } cases[] = {
        {KEL_TAG_SET_LONG, kSocketHandle, 1, 5, "element past the length"},
        {KEL_TAG_SET_LONG, kServerType, 0xFFFF, 1, "element far past the length"},
        {KEL_TAG_SET_LONG, kServerPort, 9, 1, "element past the length of a disabled setting"},
        {KEL_TAG_SET_RATIONAL, kTimeout, 0, 0, "no value"},
        {KEL_TAG_SET_ASCII, kShareName, 0, 0, "no text"},
        {KEL_TAG_SET_ASCII, kServerType, 0, 0, "no text"},
        {KEL_TAG_SET_LENGTH, kSocketHandle, 0, -1, "negative length"},
        {KEL_TAG_SET_LENGTH, kShareName, 0, 0, "no element left"},
        {KEL_TAG_SET_LENGTH, kServerType, 0, 0, "no element left"},
        {KEL_TAG_SET_LENGTH, kTimeout, 0, 0x7FFFFFFF, "huge length"},
        {KEL_CHOICE_MODIFY_RATIONAL, kTimeout, kExclude, 0, "no rational to exclude"},
        {KEL_CHOICE_MODIFY_ASCII, kNetworkConfig, kExclude, 0, "no text to exclude"},
        {KEL_CHOICE_MODIFY_ASCII, kNetworkConfig, kAllow, 0, "no text to allow"},
        {KEL_CHOICE_MODIFY_ASCII, kConfigurations, kUnallow, 0, "no text to stop allowing"},
        {KEL_TAG_GET_LONG, kSocketHandle, 0, 0, "no result pointer"},
        {KEL_TAG_GET_RATIONAL, kTimeout, 0, 0, "no result pointer"},
        {KEL_TAG_GET_ASCII, kConfigurations, 64, 0, "no buffer"},
        {KEL_TAG_GET_LENGTH, kShareName, 0, 0, "no result pointer"},
        {KEL_TAG_GET_TWAIN_INFO, kShareName, 0, 0, "no result pointer"},
        {KEL_TAG_GET_LONG_DEF, kTimeout, 0, 0, "no result pointer"},
        {KEL_TAG_GET_RATIONAL_DEF, kTimeout, 0, 0, "no result pointer"},
        {KEL_TAG_GET_ASCII_DEF, kConfigurations, 64, 0, "no buffer"},
        {KEL_TAG_GET_LENGTH_DEF, kConfigurations, 0, 0, "no result pointer"},
        {KEL_TAG_GET_TYPE, kServerType, 0, 0, "no result pointer"},
        {KEL_TAG_GET_AFFECT_COUNT, 277, 0, 0, "no result pointer"},
        {KEL_TAG_GET_AFFECT, 277, 1, 0, "no result pointer"},
        {KEL_CHOICE_GET_COUNT, kServerType, 0, 0, "no result pointer"},
        {KEL_CHOICE_GET_LONG, kServerType, 0, 0, "no result pointer"},
        {KEL_CHOICE_GET_RATIONAL, kTimeout, 0, 0, "no result pointer"},
        {KEL_CHOICE_GET_ASCII, kConfigurations, 0, 0, "no buffer"},
        {KEL_CHOICE_GET_ASCII_LEN, kConfigurations, 0, 0, "no result pointer"},
        {KEL_CHOICE_GET_FLAGS, kServerType, 0, 0, "no result pointer"},
    };
    for (const auto& c : cases) {
        host.ClearCalls();
        const KelResult r = host.Send(c.wCode, Word(c.wTag, c.wHigh), c.lParam2);
        EXPECT_EQ(r, kRefused) << At(c.wTag, r) << ", code " << c.wCode << ": " << c.pszWhat;
        EXPECT_TRUE(host.Calls().empty()) << At(c.wTag, r) << ", code " << c.wCode << ": passed on";
    }
    // Choice positions past the list.
    const struct {
        std::uint32_t wCode;
        std::uint16_t wTag;
        // For the choice messages this is a position, for KEL_TAG_GET_LONG an element. kServerType
        // has positions 0 and 1, so 2 is the first one refused, and its value has one element, so
        // kFirst is refused there.
        std::uint16_t wIndex;
    } positions[] = {
        {KEL_CHOICE_GET_LONG, kServerType, 2},
        {KEL_CHOICE_GET_LONG, kServerType, kStep},
        {KEL_CHOICE_GET_LONG, kSupportsCitrix, 1},
        {KEL_CHOICE_GET_LONG, kDisableNetworking, 0xFFFC},
        {KEL_CHOICE_GET_ASCII, kConfigurations, 1},
        {KEL_CHOICE_GET_ASCII_LEN, kNetworkConfig, 0x7FFF},
        {KEL_TAG_GET_LONG, kTimeout, 1},
        {KEL_TAG_GET_LONG, kServerType, kFirst},
        {KEL_TAG_GET_LONG, kServerPort, 0xFFFF}, // disabled at server type 0
    };
    for (const auto& p : positions) {
        // One buffer takes the place of a long, a 16-bit number or a text, whichever the message
        // would answer. A result written at its start would spoil the word.
        char sz[64] = "untouched";
        const KelResult r = host.Send(p.wCode, Word(p.wTag, p.wIndex), Ptr(sz));
        EXPECT_EQ(r, kRefused) << At(p.wTag, r) << ", code " << p.wCode << ", index " << p.wIndex;
        EXPECT_STREQ(sz, "untouched") << At(p.wTag, r) << ", code " << p.wCode << ", index " << p.wIndex;
    }
    EXPECT_EQ(Snapshot(), before);
}

// Built on HostTest itself, so nothing creates or destroys the driver around it: the test holds
// its own settings files, declared before the driver is created, and destroys the driver at the
// end.
TEST_F(HostTest, UnknownTagAnswersNoTagPackedWithTheErrorId) {
    settingsfiles::AllCopies files;
    ASSERT_EQ(host.CreateDriver(), 0);
    // An id other than the 7 of TagMessages, so a fixed id in the answer could not pass both.
    ASSERT_EQ(host.Send(KEL_DRV_SET_ERROR, 5), 0);
    // Two elements, since a rational answer is a pair.
    std::int32_t buffer[2] = {};
    const std::uint32_t getters[] = {KEL_TAG_GET_LONG,     KEL_TAG_GET_RATIONAL, KEL_TAG_GET_LENGTH,
                                     KEL_TAG_GET_TYPE,     KEL_CHOICE_GET_COUNT, KEL_CHOICE_GET_LONG,
                                     KEL_CHOICE_GET_FLAGS, KEL_TAG_SAVE_VALUE,   KEL_TAG_RESTORE_VALUE};
    // The unknown tag decides the answer even though 0xFFFF would also be a poor element index.
    // Saving and restoring are in the list because they too need an existing setting.
    for (std::uint32_t wCode : getters)
        EXPECT_EQ(host.Send(wCode, Word(282, 0xFFFF), Ptr(buffer)), KelPackError(KEL_ERR_NOTAG, 5)) << wCode;
    // Setting the default of an unknown tag answers 0, unlike saving or restoring its value.
    EXPECT_EQ(host.Send(KEL_TAG_SET_DEFAULT, Word(282)), 0);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

// No error id is sent to this driver, so the refusals are packed with id 0.
TEST_F(HostTest, NullResultPointerAndBadLengthAreRefused) {
    settingsfiles::AllCopies files;
    ASSERT_EQ(host.CreateDriver(), 0);
    const std::uint32_t codes[] = {KEL_TAG_GET_LONG,     KEL_TAG_GET_RATIONAL, KEL_TAG_GET_ASCII,
                                   KEL_TAG_GET_LENGTH,   KEL_TAG_SET_ASCII,    KEL_TAG_SET_RATIONAL,
                                   KEL_CHOICE_GET_COUNT, KEL_CHOICE_GET_ASCII, KEL_CHOICE_GET_FLAGS};
    // Tag 0 with a valid pointer answers its length and its elements, so it is the null pointer
    // that is refused here and not the tag.
    for (std::uint32_t wCode : codes)
        EXPECT_EQ(host.Send(wCode, Word(0), 0), KelPackError(KEL_ERR_BADPARAM, 0)) << wCode;
    // 282 is an unknown tag, yet the answer is a bad parameter: the length is judged whether or
    // not the setting exists.
    EXPECT_EQ(host.Send(KEL_TAG_SET_LENGTH, Word(282), -1), KelPackError(KEL_ERR_BADPARAM, 0));
    // The same holds for a missing rational; the 1 in the high half is the modify flag.
    EXPECT_EQ(host.Send(KEL_CHOICE_MODIFY_RATIONAL, Word(282, 1), 0), KelPackError(KEL_ERR_BADPARAM, 0));
    EXPECT_EQ(host.DestroyDriver(), 0);
}

TEST_F(HostTest, SettingAnUnknownTagSucceedsAndGoesDownTheChainOutsideTheReservedRange) {
    settingsfiles::AllCopies files;
    CreateChained();
    host.SetAnswer(KEL_TAG_SET_LONG, 0);
    // The two ends of the reserved range and their outer neighbours, none of them a setting the
    // driver has.
    for (std::uint32_t wTag : {1791u, 1792u, 1898u, 1899u}) {
        host.ClearCalls();
        EXPECT_EQ(host.Send(KEL_TAG_SET_LONG, Word(wTag), 3), 0) << wTag;
        // The answer is 0 whether or not the message is passed on, so only the recorded calls tell
        // the two cases apart.
        const bool bPassed = !host.Calls().empty();
        EXPECT_EQ(bPassed, wTag == 1791u || wTag == 1899u) << wTag;
    }
    // The next driver's answer is the message's answer.
    host.SetAnswer(KEL_TAG_SET_LONG, 9);
    // 1300 is unknown too and outside the reserved range, so the message is passed on and the 9
    // comes back.
    EXPECT_EQ(host.Send(KEL_TAG_SET_LONG, Word(1300), 3), 9);
    EXPECT_EQ(host.DestroyDriver(), 0);
}

} // namespace
