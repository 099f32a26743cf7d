// The SAX reading layer through the platform's reader: which notifications a handler gets for a document,
// what the bridges answer, the error recorder, the parse forms' log lines, COM on a thread without it.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/log_capture.h"
#include "host/settings_files.h"
#include "imaging/saxreader.h"

namespace {

// Writes each notification as "start r", "attr a=1", "chars abc ", "end r", "doc", "enddoc".
class RecordingHandler : public SAXContentHandlerC {
public:
    // The name this handler reports for itself.
    const char* ClassName() const override { return "RecordingHandler"; }
    std::int32_t StartDocument() override {
        events.push_back("doc");
        return lStartDocument;
    }
    std::int32_t EndDocument() override {
        events.push_back("enddoc");
        return SAX_CONTINUE;
    }
    // The event is recorded before the answer is looked up, so a refused element still shows its
    // "start" line. Names not in startAnswers are accepted.
    std::int32_t StartElement(const char* pszName) override {
        events.push_back(std::string("start ") + pszName);
        const auto it = startAnswers.find(pszName);
        return it == startAnswers.end() ? SAX_CONTINUE : it->second;
    }
    std::int32_t Attribute(const char* pszName, const char* pszValue) override {
        events.push_back(std::string("attr ") + pszName + "=" + pszValue);
        return SAX_CONTINUE;
    }
    std::int32_t Characters(const char* pszText) override {
        events.push_back(std::string("chars ") + pszText);
        return SAX_CONTINUE;
    }
    std::int32_t EndElement(const char* pszName) override {
        events.push_back(std::string("end ") + pszName);
        return SAX_CONTINUE;
    }

    std::vector<std::string> events;
    std::map<std::string, std::int32_t> startAnswers;
    // Returned by StartDocument after "doc" is recorded; a test changes it to refuse the whole
    // document.
    std::int32_t lStartDocument = SAX_CONTINUE;
};

// Counts what the reader reports.
class CountingErrors : public SAXErrorHandlerC {
public:
    // The three kinds share one counter. The comma expression counts the call and then returns 0.
    std::int32_t Error(ISAXLocator*, const wchar_t*, HRESULT) override { return ++calls, 0; }
    std::int32_t FatalError(ISAXLocator*, const wchar_t*, HRESULT) override { return ++calls, 0; }
    std::int32_t Warning(ISAXLocator*, const wchar_t*, HRESULT) override { return ++calls, 0; }
    int calls = 0;
};

// GetTempPathA ends its path with a backslash, so callers append a file name directly.
std::string TempFolder() {
    char sz[MAX_PATH];
    GetTempPathA(MAX_PATH, sz);
    return sz;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::string path = TempFolder() + name;
    // Binary mode keeps the bytes as given, with no line-end translation. The temporary stream
    // closes at the end of the statement, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Raw log lines since a mark, prefix included, so that their category shows.
std::vector<std::string> RawLinesSince(std::size_t mark) {
    // A log that cannot be read counts as empty, and the caller then gets no lines.
    const std::string text = settingsfiles::ReadFile(logcapture::LogFile()).value_or(std::string());
    std::vector<std::string> lines;
    // The mark is a position in the file's text. Each step skips the two characters of the line
    // end: in "ab\r\ncd\r\n" the lines start at 0 and 4, and the loop ends at 8.
    for (std::size_t i = mark, j; i < text.size(); i = j + 2) {
        j = text.find("\r\n", i);
        // A last line without its line end is still incomplete and is left out.
        if (j == std::string::npos) break;
        lines.push_back(text.substr(i, j - i));
    }
    return lines;
}

// Category and text must be on the same line; finding them on two different lines does not count.
bool LoggedUnder(const std::vector<std::string>& lines, const std::string& category,
                 const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(category) != std::string::npos && line.find(text) != std::string::npos) return true;
    return false;
}

// Gives the test's thread a COM apartment for the platform's reader. The bridge test further down
// needs no reader, and the thread test must start without COM, so neither uses this fixture.
class SaxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(com.Ok()); }
    KelComApartment com;
};

TEST_F(SaxTest, DocumentsBecomeTheirNotifications) {
    struct Case {
        const char* pszWhat;
        const char* pszXml;
        std::vector<std::string> events;
    };
    // Each list is the whole expected sequence. Attributes come as calls of their own after their
    // element's start, and an empty element such as <s/> still gets both a start and an end.
    const Case cases[] = {
        {"three root attributes in order, before the text",
         "<r a=\"1\" b=\"2\" c=\"3\">t</r>",
         {"doc", "start r", "attr a=1", "attr b=2", "attr c=3", "chars t", "end r", "enddoc"}},
        {"leading blanks dropped, the trailing one kept",
         "<r>   abc </r>",
         {"doc", "start r", "chars abc ", "end r", "enddoc"}},
        {"white space alone makes no call",
         "<r>\r\n  \t <s/>\n</r>",
         {"doc", "start r", "start s", "end s", "end r", "enddoc"}},
        {"white space between elements",
         "<r>\n  <s>x</s>\n  <t>y</t>\n</r>",
         {"doc", "start r", "start s", "chars x", "end s", "start t", "chars y", "end t", "end r", "enddoc"}},
    };
    // A new handler for each case, so that the events start out empty.
    for (const Case& c : cases) {
        RecordingHandler handler;
        EXPECT_EQ(handler.ParseUtf8(c.pszXml), S_OK) << c.pszWhat;
        EXPECT_EQ(handler.events, c.events) << c.pszWhat;
    }
}

// Attributes as a reader hands them over: local names and values by index.
class FakeAttributes : public ISAXAttributes {
public:
    // The getters hand out pointers into these strings, which stay valid only as long as this
    // object lives and its list is unchanged.
    explicit FakeAttributes(std::vector<std::pair<std::wstring, std::wstring>> items)
        : m_Items(std::move(items)) {}
    HRESULT WINAPI QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the counts are fixed and Release deletes nothing.
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    // Length, local name and value by index are the only calls answered with data; the others
    // return E_NOTIMPL. A bridge that began to use another one would fail the test below.
    HRESULT WINAPI getLength(int* pn) override {
        *pn = static_cast<int>(m_Items.size());
        return S_OK;
    }
    HRESULT WINAPI getURI(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    // The index is not checked, so it must be below what getLength gave.
    HRESULT WINAPI getLocalName(int i, const wchar_t** pp, int* pcch) override {
        *pp = m_Items[i].first.c_str();
        *pcch = static_cast<int>(m_Items[i].first.size());
        return S_OK;
    }
    HRESULT WINAPI getQName(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    HRESULT WINAPI getName(int, const wchar_t**, int*, const wchar_t**, int*, const wchar_t**,
                           int*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getIndexFromName(const wchar_t*, int, const wchar_t*, int, int*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getIndexFromQName(const wchar_t*, int, int*) override { return E_NOTIMPL; }
    HRESULT WINAPI getType(int, const wchar_t**, int*) override { return E_NOTIMPL; }
    HRESULT WINAPI getTypeFromName(const wchar_t*, int, const wchar_t*, int, const wchar_t**, int*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getTypeFromQName(const wchar_t*, int, const wchar_t**, int*) override { return E_NOTIMPL; }
    HRESULT WINAPI getValue(int i, const wchar_t** pp, int* pcch) override {
        *pp = m_Items[i].second.c_str();
        *pcch = static_cast<int>(m_Items[i].second.size());
        return S_OK;
    }
    HRESULT WINAPI getValueFromName(const wchar_t*, int, const wchar_t*, int, const wchar_t**,
                                    int*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI getValueFromQName(const wchar_t*, int, const wchar_t**, int*) override {
        return E_NOTIMPL;
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_Items;
};

// The bridge's state, driven as a reader drives it.
TEST(SaxBridge, ARefusedStartGetsNoAttributesAndNoTextUntilTheNextAcceptedStart) {
    RecordingHandler handler;
    // 0 is the refusing answer; elements not named here are accepted.
    handler.startAnswers["skip"] = 0;
    SAXContentHandlerBaseC bridge;
    // SetTarget returns the target that was set before, so the first call gives null and the last
    // one in this test gives the handler back.
    EXPECT_EQ(bridge.SetTarget(&handler), nullptr);
    // The middle attribute has a value but an empty name. It must not reach the handler, so only x
    // and y show up in the events.
    FakeAttributes attributes({{L"x", L"1"}, {L"", L"nameless"}, {L"y", L"2"}});
    FakeAttributes none({});
    // Local and qualified name are the same text here, and lengths are passed separately as SAX
    // does. The namespace stays empty.
    auto start = [&](const wchar_t* psz, ISAXAttributes* p) {
        return bridge.startElement(L"", 0, psz, static_cast<int>(wcslen(psz)), psz,
                                   static_cast<int>(wcslen(psz)), p);
    };
    auto end = [&](const wchar_t* psz) {
        return bridge.endElement(L"", 0, psz, static_cast<int>(wcslen(psz)), psz,
                                 static_cast<int>(wcslen(psz)));
    };
    EXPECT_EQ(start(L"r", &attributes), S_OK);
    EXPECT_EQ(bridge.characters(L"a", 1), S_OK);
    // The handler's 0 becomes S_FALSE for the reader. The attributes passed along with this start
    // are not forwarded.
    EXPECT_EQ(start(L"skip", &attributes), S_FALSE);
    bridge.characters(L"lost", 4);
    // An end still reaches the handler after a refused start, but it does not let text through
    // again, so "lost too" is dropped as well.
    EXPECT_EQ(end(L"inner"), S_OK);
    bridge.characters(L"lost too", 8);
    // An accepted start is what lifts the block, and "yes" arrives.
    EXPECT_EQ(start(L"ok", &none), S_OK);
    bridge.characters(L"yes", 3);
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"start r", "attr x=1", "attr y=2", "chars a",
                                                        "start skip", "end inner", "start ok", "chars yes"}));
    EXPECT_EQ(bridge.SetTarget(nullptr), &handler);
}

// The platform's reader stops at a start it is answered S_FALSE for; the parse answers S_FALSE.
TEST_F(SaxTest, TheReaderStopsAtARefusedStart) {
    RecordingHandler handler;
    handler.startAnswers["skip"] = 0;
    EXPECT_EQ(handler.ParseUtf8("<r><skip x=\"1\" y=\"2\">lost<in>kept</in></skip></r>"), S_FALSE);
    // Nothing follows the refused start: no attributes, no text, no inner element, and neither
    // "end" nor "enddoc". A handler must not count on them for its own tidying up.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"doc", "start r", "start skip"}));
}

// A refused document is a failure, 0x80004005, while a refused element above gives S_FALSE, which
// SUCCEEDED would let pass. Callers have to tell the two apart.
TEST_F(SaxTest, AStartDocumentAnswerOtherThanContinueStopsTheParse) {
    // Nonzero and negative answers are tried too, because every value here other than SAX_CONTINUE
    // has to stop the parse, not just 0.
    for (const std::int32_t lAnswer : {0, 1, 2, 4, -1}) {
        RecordingHandler handler;
        handler.lStartDocument = lAnswer;
        EXPECT_EQ(handler.ParseUtf8("<r a=\"1\">t</r>"), static_cast<HRESULT>(0x80004005)) << lAnswer;
        EXPECT_EQ(handler.events, std::vector<std::string>{"doc"}) << lAnswer;
    }
}

TEST_F(SaxTest, NamesAndValuesAreCutOnAWholeCharacter) {
    // Names and values keep at most 1023 bytes, so this name is the longest that arrives whole.
    const std::string fits(1023, 'n');
    const std::string kept(1022, 'x');
    // "\xC3\xA9" is one character of two bytes: at 1022 it would end at byte 1024.
    const std::string xml = "<" + fits + " v=\"" + kept + "\xC3\xA9\" w=\"" + kept + "z\xC3\xA9\"/>";
    RecordingHandler handler;
    EXPECT_EQ(handler.ParseUtf8(xml.c_str()), S_OK);
    // The six are doc, start, two attributes, end and enddoc. The check is fatal because the lines
    // below index into the list.
    ASSERT_EQ(handler.events.size(), 6u);
    EXPECT_EQ(handler.events[1], "start " + fits);
    EXPECT_EQ(handler.events[2], "attr v=" + kept);
    EXPECT_EQ(handler.events[3], "attr w=" + kept + "z");
}

TEST_F(SaxTest, AFatalErrorIsRecordedWithItsPlace) {
    RecordingHandler handler;
    EXPECT_EQ(handler.ParseUtf8("<a><b></a>"), E_FAIL);
    EXPECT_EQ(handler.Errors().GetLine(), 1);
    // Columns count from 1: <a> takes 1 to 3 and <b> takes 4 to 6, so 7 is where the end tag that
    // does not match <b> begins.
    EXPECT_EQ(handler.Errors().GetColumn(), 7);
    EXPECT_EQ(handler.Errors().GetResultCode(), E_FAIL);
    EXPECT_NE(handler.Errors().GetErrorText(), nullptr);
    // A handler of the caller's gets the error instead.
    RecordingHandler other;
    CountingErrors errors;
    EXPECT_EQ(other.ParseUtf8("<a><b></a>", &errors), E_FAIL);
    // How often the reader reports a single fault is left to the reader, so the test asks for one
    // call or more.
    EXPECT_GE(errors.calls, 1);
    // With the caller's handler in place the built-in recorder is not told, and its line stays 0.
    // Code that passes its own handler cannot read the place from Errors().
    EXPECT_EQ(other.Errors().GetLine(), 0);
}

TEST_F(SaxTest, FilesAreReadByPathWithEitherSeparator) {
    const std::string path = WriteTemp("kel_sax_file.xml", "<r k=\"v\"/>");
    // The same file is named twice, once with the platform's backslashes and once with forward
    // slashes, and both must give the same events.
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    for (const std::string& p : {path, slashed}) {
        RecordingHandler handler;
        EXPECT_EQ(handler.ParseFile(p.c_str()), S_OK) << p;
        EXPECT_EQ(handler.events, (std::vector<std::string>{"doc", "start r", "attr k=v", "end r", "enddoc"}))
            << p;
    }
    DeleteFileA(path.c_str());
}

TEST_F(SaxTest, AMissingFileFailsWithoutAnErrorCall) {
    RecordingHandler handler;
    CountingErrors errors;
    const std::string path = TempFolder() + "kel_sax_no_such_file.xml";
    // The failure shows in the return value alone. Neither the error handler nor StartDocument is
    // called, so a caller who watches only the callbacks would miss it.
    EXPECT_EQ(handler.ParseFile(path.c_str(), &errors), static_cast<HRESULT>(0x800C0005));
    EXPECT_EQ(errors.calls, 0);
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(SaxTest, APathThatDoesNotFitIsRefusedNotCut) {
    // Cut to 999 characters this would name the short file beside it.
    const std::string shortPath = WriteTemp("kel_sax_cut.xml", "<r/>");
    std::string longPath = shortPath;
    while (longPath.size() < 999)
        longPath += "x";
    // All three lengths are above 999; 1000 and 1001 sit right at the limit, and 1200 is well past
    // it.
    for (const std::size_t n : {std::size_t{1000}, std::size_t{1001}, std::size_t{1200}}) {
        std::string p = longPath;
        p.resize(n, 'x');
        RecordingHandler handler;
        // The refusal comes before any reading: the handler does not even get "doc".
        EXPECT_EQ(handler.ParseFile(p.c_str()), E_INVALIDARG) << n;
        EXPECT_TRUE(handler.events.empty()) << n;
    }
    DeleteFileA(shortPath.c_str());
}

TEST_F(SaxTest, AnExternalEntityIsNotLoaded) {
    const std::string secret = WriteTemp("kel_sax_secret.txt", "SECRET");
    std::string url = "file:///" + secret;
    // A file URL needs forward slashes, so the Windows path is converted before it goes into the
    // entity declaration.
    for (char& c : url)
        if (c == '\\') c = '/';
    const std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "\">]><r>&e;</r>";
    RecordingHandler handler;
    // The return value is left unchecked on purpose: the parse may fail or pass over the entity.
    // What counts is that the file's text appears in none of the events.
    handler.ParseUtf8(xml.c_str());
    for (const std::string& e : handler.events)
        EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
    DeleteFileA(secret.c_str());
}

TEST_F(SaxTest, EachFormLogsItsLine) {
    const char* pszXml = "<r>t</r>";
    {
        // The mark is taken before the parse, so only lines written from here on are looked at.
        const std::size_t mark = logcapture::Mark();
        RecordingHandler handler;
        EXPECT_EQ(handler.ParseUtf8(pszXml), S_OK);
        EXPECT_TRUE(LoggedUnder(RawLinesSince(mark), "XML_STRM", "<!-- SAXParserC::Parse(LPCSTR, ...) -->"));
    }
    {
        const std::size_t mark = logcapture::Mark();
        RecordingHandler handler;
        EXPECT_EQ(handler.Parse(L"<r>t</r>"), S_OK);
        EXPECT_TRUE(
            LoggedUnder(RawLinesSince(mark), "XML_STRM", "<!-- SAXParserC::Parse(OLECHAR*, ...) -->"));
    }
    {
        // The caller's bytes end where its length says, with a byte of its own right after them.
        std::vector<char> bytes(pszXml, pszXml + 8);
        bytes.push_back('Z');
        const std::vector<char> before = bytes;
        const std::size_t mark = logcapture::Mark();
        RecordingHandler handler;
        EXPECT_EQ(handler.Parse(bytes.data(), 8, nullptr), S_OK);
        // The parse must not write into the caller's buffer, for instance to put a terminator at
        // its end.
        EXPECT_EQ(bytes, before);
        EXPECT_EQ(handler.events, (std::vector<std::string>{"doc", "start r", "chars t", "end r", "enddoc"}));
        char szLine[128];
        // The line holds the low 32 bits of the buffer, handler and error handler addresses, with
        // the length between the first two. Null was passed for the error handler, yet the
        // handler's own recorder is what gets logged, so the default is filled in before the line
        // is written.
        std::snprintf(szLine, sizeof szLine, "<!-- SAXParserC::Parse(0x%x, %d, 0x%x, 0x%x) -->",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(bytes.data())), 8,
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&handler)),
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&handler.Errors())));
        const std::vector<std::string> lines = RawLinesSince(mark);
        ASSERT_GE(lines.size(), 2u);
        // One line at a time is passed in to pin the order: the byte form logs first and then goes
        // through the wide-text form, which logs its own line.
        EXPECT_TRUE(LoggedUnder({lines[0]}, "XML_STRM", szLine)) << lines[0];
        EXPECT_TRUE(LoggedUnder({lines[1]}, "XML_STRM", "<!-- SAXParserC::Parse(OLECHAR*, ...) -->"))
            << lines[1];
    }
}

TEST_F(SaxTest, ASecondParseReusesTheReader) {
    RecordingHandler handler;
    EXPECT_EQ(handler.ParseUtf8("<r/>"), S_OK);
    ISAXXMLReader* pFirst = handler.Parser().GetReader();
    ASSERT_NE(pFirst, nullptr);
    // The handler does not clear its events between parses, so the first document's would still be
    // in the list.
    handler.events.clear();
    EXPECT_EQ(handler.ParseUtf8("<s/>"), S_OK);
    // The same pointer shows that the parser kept its reader and did not create a second one.
    EXPECT_EQ(handler.Parser().GetReader(), pFirst);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"doc", "start s", "end s", "enddoc"}));
}

TEST(SaxThread, AThreadWithoutComParsesAfterTheRetryAndTheParserUninitialisesIt) {
    // Both start as failures, so a thread that never set them could not pass.
    HRESULT hrParse = E_UNEXPECTED;
    HRESULT hrAfter = E_UNEXPECTED;
    std::vector<std::string> events;
    // Joined in the same statement, so the captured locals outlive the thread and its results can
    // be read afterwards without a lock.
    std::thread([&] {
        {
            // The inner block destroys the handler, and its parser with it, before COM is probed
            // on the same thread.
            RecordingHandler handler;
            hrParse = handler.ParseUtf8("<r>t</r>");
            events = handler.events;
        }
        // S_OK, not S_FALSE: the parser's apartment was closed with it.
        hrAfter = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Each successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize.
        if (SUCCEEDED(hrAfter)) CoUninitialize();
    }).join();
    EXPECT_EQ(hrParse, S_OK);
    EXPECT_EQ(events, (std::vector<std::string>{"doc", "start r", "chars t", "end r", "enddoc"}));
    EXPECT_EQ(hrAfter, S_OK);
}

} // namespace
