// The engine processes and the recognition results, on the imaging engine stand-in: what each builder puts
// into a process (read back as the process's configuration text), and the messages each result becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/imaging_fixture.h"
#include "imaging/ipmgr.h"

namespace {

using namespace ipengine;
using imagingtest::RecordingRecord;
using imagingtest::ScopedJournal;
using imagingtest::ScopedSwitch;

// Shared ground for the tests below: Listing reads a built process back as text, Cleanup sets the
// clean-up values, and Report runs a whole recognition and returns the messages it sent. gtest
// makes a new fixture for each test, so manager settings carry over within one test but not into
// the next.
class RecognitionTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without COM.
    void SetUp() override { ASSERT_TRUE(com.Ok()); }

    // The process's entries, one line each, as the stand-in lists them.
    static std::string Listing(IKelEngineProcess* pProcess) {
        KelBstr text;
        EXPECT_HRESULT_SUCCEEDED(KelComNonNull(pProcess)->GetConfigurationText(text.Put()));
        std::string narrow;
        text.Narrow(narrow);
        return narrow;
    }
    // The four border values are fixed and come back in the listing as 25=97, 27=70, 29=100 and
    // 31=100. Two of them are both 100, so the listing cannot tell those two apart.
    void Cleanup(std::int32_t lDeskew, std::int32_t lFill, std::int32_t lDirection, std::int32_t lBorder) {
        manager.SetCleanupSettings(lDeskew, lFill, lDirection, lBorder, 97, 100, 70, 100);
    }
    // The messages a page's results send, for a results text of the stand-in.
    std::vector<std::string> Report(const wchar_t* pszResults) {
        // Held to the end of the function, so that it covers both the run and the reading of the
        // results.
        ScopedSwitch results(journal::kResultsVariable, pszResults);
        manager.SetBarcodeParameters("all");
        KelComPtr<IKelEngineProcess> process = manager.BuildRecognitionProcess();
        KelComPtr<IKelEngineImage> image = KelComCreate<IKelEngineImage>(CLSID_Image);
        KelComPtr<IKelResultImage> result;
        // An EXPECT and not an ASSERT, because the fatal macros return without a value and this
        // function returns one.
        EXPECT_HRESULT_SUCCEEDED(process->Run(image.Get(), result.Put()));
        RecordingRecord record;
        // The result is moved out, so nothing after this may use it. An error thrown by the
        // reading passes through to the caller of Report, which the last test relies on.
        manager.ReadRecognitionResults(std::move(result), record.Get());
        return record.calls;
    }

    // Members are destroyed in reverse order, so the manager and the engine objects it may hold go
    // while COM is still up. Keep com first.
    KelComApartment com;
    ScopedJournal journal;
    CIPManager manager{nullptr};
};

// Checks which clean-up components a filter process gets, in which order, and with which values.
TEST_F(RecognitionTest, CleanUpComponentsGoAheadOfTheFilterText) {
    struct Case {
        const char* pszWhat;
        std::int32_t lDeskew, lFill, lDirection, lBorder;
        const char* pszListing;
    };
    // Direction is not passed on as it stands: 0 becomes 29=2, 1 becomes 29=1, 2 becomes 29=3, and
    // 7 leaves entry 29 out. Fill 0 gives 27=16777215 and fill 1 gives 27=0.
    const Case cases[] = {
        {"deskew, white fill, direction 0", 1, 0, 0, 0, "deskew 22=1 27=16777215 29=2\ntext sharpen"},
        {"deskew, black fill, direction 1", 1, 1, 1, 0, "deskew 22=1 27=0 29=1\ntext sharpen"},
        {"deskew, direction 2", 1, 0, 2, 0, "deskew 22=1 27=16777215 29=3\ntext sharpen"},
        {"deskew, another direction", 1, 0, 7, 0, "deskew 22=1 27=16777215\ntext sharpen"},
        {"border alone", 0, 0, 0, 1, "border 25=97 27=70 29=100 31=100 23=0\ntext sharpen"},
        {"both", 1, 0, 0, 1,
         "deskew 22=1 27=16777215 29=2\nborder 25=97 27=70 29=100 31=100 23=0\ntext sharpen"},
        {"none", 0, 0, 0, 0, "text sharpen"},
    };
    manager.SetFilterParameters("sharpen");
    for (const Case& c : cases) {
        // All four settings are set again for each case, so none is left over from the case
        // before. The filter text is set once and serves them all.
        Cleanup(c.lDeskew, c.lFill, c.lDirection, c.lBorder);
        KelComPtr<IKelEngineProcess> process = manager.BuildFilterProcess(false);
        ASSERT_TRUE(process) << c.pszWhat;
        EXPECT_EQ(Listing(process.Get()), c.pszListing) << c.pszWhat;
    }
    // The deskew component goes in at 1, the border after it.
    EXPECT_TRUE(journal.Has("process op 11 (deskew, 1) = 0"));
    // The journal covers all the builds above, so these lines come from different cases: border at
    // 2 from the case with both components, border at 1 from the case with the border alone.
    EXPECT_TRUE(journal.Has("process op 11 (border, 2) = 0"));
    EXPECT_TRUE(journal.Has("process op 11 (border, 1) = 0"));
    // The clean-up process leaves the text out.
    Cleanup(1, 0, 0, 0);
    // The filter text is still set at this point, so it is the true argument that leaves it out.
    // The temporary process lives until the whole expression is done, long enough for Listing to
    // read it.
    EXPECT_EQ(Listing(manager.BuildFilterProcess(true).Get()), "deskew 22=1 27=16777215 29=2");
}

// Each block has its own switch, which ends with the block. The filter text and the border setting
// stay in force until a later Cleanup call changes them.
TEST_F(RecognitionTest, RefusalsLeaveOutWhatTheEngineRefused) {
    manager.SetFilterParameters("sharpen");
    Cleanup(0, 0, 0, 1);
    {
        // A refused text: the build goes on without it.
        ScopedSwitch fail(journal::kFailVariable, L"process:17=0x80004005");
        EXPECT_EQ(Listing(manager.BuildFilterProcess(false).Get()), "border 25=97 27=70 29=100 31=100 23=0");
    }
    {
        // A refused border value: the border is used with what it took.
        ScopedSwitch fail(journal::kFailVariable, L"border:27=0x80070057");
        // Only entry 27 is missing; the values set after it and the filter text still arrive, so
        // one refusal does not end the build.
        EXPECT_EQ(Listing(manager.BuildFilterProcess(false).Get()),
                  "border 25=97 29=100 31=100 23=0\ntext sharpen");
    }
    {
        // No border class: the border is left out.
        ScopedSwitch fail(journal::kFailVariable, L"border:0=0x80040154");
        EXPECT_EQ(Listing(manager.BuildFilterProcess(false).Get()), "text sharpen");
    }
    {
        // No deskew class: the caller learns it.
        Cleanup(1, 0, 0, 0);
        ScopedSwitch fail(journal::kFailVariable, L"deskew:0=0x80040154");
        try {
            manager.BuildFilterProcess(false);
            // Reached only when the build returns normally. Without it, a build that did not throw
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const KelComError& e) {
            // The caller does not see the refusal's own code, 0x80040154, but E_POINTER, with the
            // interface telling which component was missing.
            EXPECT_EQ(e.Code(), E_POINTER);
            EXPECT_TRUE(IsEqualIID(e.Interface(), IID_Deskew));
        }
    }
    {
        // No process class: nothing to build on.
        Cleanup(0, 0, 0, 0);
        // Deskew was switched off just before, so its error cannot get in the way. Here both
        // builders answer with an empty pointer instead of throwing.
        ScopedSwitch fail(journal::kFailVariable, L"process:0=0x80040154");
        EXPECT_FALSE(manager.BuildFilterProcess(false));
        EXPECT_FALSE(manager.BuildRecognitionProcess());
    }
}

// Checks which code components end up in the process and with which text. A component that refuses
// its text is left out whole, while the other one stays.
TEST_F(RecognitionTest, TheRecognitionProcessTakesTheCodeComponentsThatAcceptTheirTexts) {
    struct Case {
        const char* pszWhat;
        std::int32_t lVersion;
        const char* pszBarcode;
        bool bPatch;
        const char* pszPatch;
        const wchar_t* pszFail;
        const char* pszListing;
    };
    // Only version 2 selects barcode2; 1 and 7 both give barcode1. With no bar-code text the patch
    // component is used although its flag is false, and its empty text becomes the default list.
    // With a bar-code text the flag decides.
    const Case cases[] = {
        {"first version", 1, "codes", false, nullptr, nullptr, "barcode1 10=codes"},
        {"another version", 7, "codes", false, nullptr, nullptr, "barcode1 10=codes"},
        {"second version", 2, "codes", false, nullptr, nullptr, "barcode2 10=codes"},
        {"patch default", 1, nullptr, true, "", nullptr, "patchcode 10=Patch2 Patch3 PatchT"},
        {"both", 1, "a b", true, "p", nullptr, "barcode1 10=a b\npatchcode 10=p"},
        {"patch off", 1, "codes", false, "", nullptr, "barcode1 10=codes"},
        {"bar-code text refused", 1, "codes", true, "p", L"barcode1:10=0x80070057", "patchcode 10=p"},
        {"patch text refused", 2, "codes", true, "p", L"patchcode:10=0x80070057", "barcode2 10=codes"},
    };
    for (const Case& c : cases) {
        ScopedSwitch fail(journal::kFailVariable, c.pszFail);
        // Each setter is called in every round, so a case does not depend on the ones before it.
        manager.SetModeValue(c.lVersion);
        manager.SetBarcodeParameters(c.pszBarcode);
        manager.SetPatchcodeParameters(c.bPatch, c.pszPatch);
        KelComPtr<IKelEngineProcess> process = manager.BuildRecognitionProcess();
        ASSERT_TRUE(process) << c.pszWhat;
        EXPECT_EQ(Listing(process.Get()), c.pszListing) << c.pszWhat;
    }
}

// Compares the full list of messages, so a missing, extra or reordered one fails the case.
TEST_F(RecognitionTest, EachResultBecomesItsTagsAndOneBarcodeReady) {
    struct Case {
        const wchar_t* pszResults;
        std::vector<std::string> calls;
    };
    // The order is 1731, 1732, 1734, 1733, unlike the rising order a bar code uses below. The
    // comparison depends on it.
    const std::vector<std::string> zeros = {"801 (1731, 0)", "801 (1732, 0)", "801 (1734, 0)",
                                            "801 (1733, 0)"};
    // A patch code sends the four zeros first, then its type, its name and the closing 1585. For
    // "T" that is type 11 and PATCHT.
    auto patch = [&](int iType, const char* pszName) {
        std::vector<std::string> v = zeros;
        v.push_back("801 (1730, " + std::to_string(iType) + ")");
        v.push_back(std::string("800 (1735, \"") + pszName + "\")");
        v.push_back("1585 (0, 0)");
        return v;
    };
    const std::vector<std::string> hello = {"801 (1730, 1)", "800 (1735, \"HELLO\")", "801 (1731, 1)",
                                            "801 (1732, 2)", "801 (1733, 3)",         "801 (1734, 4)",
                                            "1585 (0, 0)"};
    // The item name is matched without regard to case for a patch code but exactly for a bar code:
    // "PATCHCODE" is taken, "barcode" sends nothing. Of the patch value only the first character
    // counts, so "3x" is read as 3. A bar-code type with no matching row, such as 0x40000000,
    // leaves out message 1730 but sends the rest.
    const Case cases[] = {
        {L"Patchcode=T", patch(11, "PATCHT")},
        {L"patchcode=2", patch(9, "PATCH2")},
        {L"PATCHCODE=3x", patch(10, "PATCH3")},
        // Only an upper-case T: the zeros went before the first character was looked at.
        {L"Patchcode=t", zeros},
        {L"barcode=#0x20,HELLO,1,2,3,4", {}},
        // 0x800 | 0x20: the first row with a bit set is code 1's.
        {L"Barcode=#0x820,HELLO,1,2,3,4", hello},
        {L"Barcode=#0x40000000,X,5,6,7,8",
         {"800 (1735, \"X\")", "801 (1731, 5)", "801 (1732, 6)", "801 (1733, 7)", "801 (1734, 8)",
          "1585 (0, 0)"}},
        {L"Barcode=#0x1,~,0,0,0,0",
         {"801 (1730, 4)", "800 (1735, null)", "801 (1731, 0)", "801 (1732, 0)", "801 (1733, 0)",
          "801 (1734, 0)", "1585 (0, 0)"}},
        // Values that cannot be read, names that cannot be read, and other items send nothing.
        {L"Barcode=!|Patchcode=!|!Patchcode=T|Other=hello|Barcode=text", {}},
        {L"Patchcode=3|Barcode=#0x820,HELLO,1,2,3,4",
         [&] {
             // Two results in one page give two complete groups in item order, each with its own
             // 1585 at the end.
             std::vector<std::string> v = patch(10, "PATCH3");
             v.insert(v.end(), hello.begin(), hello.end());
             return v;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Report(c.pszResults), c.calls) << journal::kResultsVariable;
}

TEST_F(RecognitionTest, ItemsThatCannotBeFetchedAreSkippedAndEachObjectIsReleasedOnce) {
    auto live = reinterpret_cast<LONG(__stdcall*)()>(
        GetProcAddress(GetModuleHandleW(L"ipengine.dll"), "IpengineLiveObjects"));
    // One report runs before the count is taken, so that objects made once and then kept are
    // already in lBefore.
    Report(L"");
    ASSERT_NE(live, nullptr);
    const LONG lBefore = live();
    Report(L"Patchcode=T|Barcode=#0x820,HELLO,1,2,3,4|Patchcode=x|Barcode=!");
    // Equality catches both mistakes: a missed release leaves the count higher, a release too many
    // leaves it lower.
    EXPECT_EQ(live(), lBefore);
    {
        // Here the collection is there but its items cannot be fetched. That gives no messages and
        // no error, unlike the refusal of the collection itself further down.
        ScopedSwitch fail(journal::kFailVariable, L"results:8=0x80004005");
        EXPECT_TRUE(Report(L"Patchcode=T|Barcode=#0x820,HELLO,1,2,3,4").empty());
    }
    // A results collection that cannot be had is the caller's error.
    ScopedSwitch fail(journal::kFailVariable, L"result:15=0x80004005");
    EXPECT_THROW(Report(L"Patchcode=T"), KelComError);
}

} // namespace
