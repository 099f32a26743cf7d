// Imprinter templates: finding codes, replacing them, and the example text built from the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/imprint.h"
#include "core/tag_driver_fixture.h"

namespace {

using tagtest::AsciiTag;
using tagtest::LongTag;

TEST(ImprinterCodes, NextCode) {
    tagtest::TestMessageDriver d;
    struct Case {
        const char* text;
        const char* code; // null: none
        int iAfter;       // position after the code
    };
    // The search takes whichever code starts first. A "%" without a partner ends the search, so
    // the "#" in "a%b#" is not found, and "%%" counts as a code with nothing between its signs.
    const Case cases[] = {
        {"ab#c%D%", "#", 3},   {"%D%#", "%D%", 3},  {"x#%D%", "#", 2},
        {"a%C1%b", "%C1%", 5}, {"a%b", nullptr, 0}, {"a%b#", nullptr, 0},
        {"abc", nullptr, 0},   {"", nullptr, 0},    {"%%", "%%", 2},
    };
    for (const Case& c : cases) {
        // A leftover value shows whether the function really stores the code. When no code is
        // found, only the null result is checked.
        std::string code = "stale";
        const char* p = d.GetNextCode(c.text, code);
        if (!c.code) {
            EXPECT_EQ(p, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(p - c.text, c.iAfter) << c.text;
    }
    std::string code;
    EXPECT_EQ(d.GetNextCode(nullptr, code), nullptr);
}

TEST(ImprinterCodes, ReplaceTextNeverGrowsPastTheTemplate) {
    tagtest::TestMessageDriver d;
    std::vector<char> text(KEL_IMPRINTER_TEXT_MAX + 1, '\0');
    std::strcpy(text.data(), "a#b#");
    // Only the first match is replaced. The result is the number of replacement characters that
    // went in: 3 for "XYZ", and 0 when the code doesn't occur.
    EXPECT_EQ(d.ReplaceText(text.data(), "#", "XYZ"), 3);
    EXPECT_STREQ(text.data(), "aXYZb#");
    EXPECT_EQ(d.ReplaceText(text.data(), "%D%", "x"), 0);
    EXPECT_STREQ(text.data(), "aXYZb#");
    // Removing the "#" leaves room for exactly three characters below the maximum, so "12345" is
    // cut to "123" and the result is 3. The buffer has one more byte for the terminator.
    const std::string filled(KEL_IMPRINTER_TEXT_MAX - 3, 'f');
    std::strcpy(text.data(), (filled + "#").c_str());
    EXPECT_EQ(d.ReplaceText(text.data(), "#", "12345"), 3);
    EXPECT_EQ(std::strlen(text.data()), static_cast<std::size_t>(KEL_IMPRINTER_TEXT_MAX));
    EXPECT_EQ(std::string(text.data()), filled + "123");
}

// The example setting shows "N" for "#", and "[X]" for a code "%X%", a counter code with the counter.
class ExampleTag : public AsciiTag {
public:
    ExampleTag(SDKDriverBaseC* pDriver, AsciiTag* pCode, LongTag* pCounter)
        : AsciiTag(pDriver, "ImprinterExample", keltag::ImprinterExample), m_pCode(pCode),
          m_pCounter(pCounter) {}
    // The text is worked out from the current code and counter on every call, so both have to be
    // set before it is read. "%C1%" with the counter at 0 gives "[C1", then "0", then "]", which
    // is "[C10]". The returned pointer refers to m_text and holds only until the next call.
    const char* GetAscii() override {
        const std::string code = m_pCode->GetAscii();
        // The example contains the code it replaces, so each replacement brings in a new one and
        // the text would grow without end if nothing limited it.
        if (m_bEcho)
            m_text = code + code;
        else if (code == "#")
            m_text = "N";
        else
            m_text = "[" + code.substr(1, code.size() - 2) +
                     (code[1] == 'C' ? std::to_string(m_pCounter->GetLong(0)) : "") + "]";
        return m_text.c_str();
    }
    bool m_bEcho = false;

private:
    AsciiTag* m_pCode;
    LongTag* m_pCounter;
    std::string m_text;
};

class ImprinterDriver : public tagtest::TestMessageDriver {
public:
    ImprinterDriver() {
        // The choices come from the codes vector, so a test can make the driver refuse a code by
        // removing it there.
        code.m_MakeChoice = [this](AsciiTag* t) {
            return std::make_unique<SDKChoiceListAsciiC>(static_cast<int>(codes.size()), codes.data(),
                                                         SDKAsciiChoiceItemC("%D%"), t->GetChoiceManager());
        };
        StartTags();
        // A value the examples never use, so a counter that isn't put back afterwards is noticed.
        counter.SetLong(0, 77);
    }
    std::string Example(const char* pszTemplate) {
        templ.SetAscii(pszTemplate);
        // The filler keeps the buffer from looking terminated unless the driver ends the text
        // itself.
        std::vector<char> out(KEL_IMPRINTER_TEXT_MAX + 1, '?');
        GetImprinterExampleString(out.data(), static_cast<int>(out.size()));
        return out.data();
    }
    std::vector<SDKAsciiChoiceItemC> codes{SDKAsciiChoiceItemC("#"), SDKAsciiChoiceItemC("%D%"),
                                           SDKAsciiChoiceItemC("%C1%")};
    AsciiTag templ{this, "ImprinterTemplate", keltag::ImprinterTemplate};
    AsciiTag code{this, "ImprinterCode", keltag::ImprinterCode};
    LongTag counter{this, "ImprinterCounter", keltag::ImprinterCounter};
    ExampleTag example{this, &code, &counter};
};

TEST(ImprinterExample, CodesAreReplacedByTheirExamples) {
    ImprinterDriver d;
    // Building the example has to switch this setting from code to code, so each case checks that
    // the earlier choice is back afterwards.
    d.code.SetAscii("%C1%");
    struct Case {
        const char* templ;
        const char* want;
    };
    // Counter codes are numbered from 0 within one template, whatever the counter setting holds.
    // That is why the two codes give "[C10]" and "[C11]" and not 77.
    const Case cases[] = {
        {"No. #, %D% and %C1%/%C1%", "No. N, [D] and [C10]/[C11]"},
        {"a%X%D%b", "a%X[D]b"}, // a refused code's closing "%" opens the next
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.Example(c.templ), c.want) << c.templ;
        EXPECT_STREQ(d.code.GetAscii(), "%C1%") << c.templ;
        EXPECT_EQ(d.counter.GetLong(0), 77) << c.templ;
    }
    // A refused "#" is passed over.
    d.codes.erase(d.codes.begin());
    // With "#" no longer a choice, both signs stay in the text and the search goes on behind them
    // to find "%D%".
    EXPECT_EQ(d.Example("#%D%#"), "#[D]#");
    // An example that holds its own code ends, within the template's length.
    d.example.m_bEcho = true;
    EXPECT_LE(d.Example("%D%").size(), static_cast<std::size_t>(KEL_IMPRINTER_TEXT_MAX));
}

TEST(ImprinterExample, EmptyWithoutTheSettings) {
    tagtest::TestMessageDriver d;
    d.StartTags();
    char sz[8] = "stale";
    // Without the imprinter settings the old contents must be cleared, not left for the caller to
    // show.
    d.GetImprinterExampleString(sz, sizeof sz);
    EXPECT_STREQ(sz, "");
}

} // namespace
