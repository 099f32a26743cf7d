// The settings copy against the platform: every read of a file answered from the module's copy must be what
// the profile functions answer for the same file, byte for byte, for hand-written files of one construct
// each and for random ones.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "host/settings_files.h"

namespace {

// Two defaults for reading one number. An absent key gives back whichever default it was offered,
// first 203 and then 175, while a key that really holds 203 gives 203 both times.
constexpr const char* kSentinelFirst = "203";
constexpr const char* kSentinelSecond = "175";

// Bytes outside printable ASCII are written as \xNN, and so is the backslash, so two different
// byte strings never print alike. The loop variable is unsigned because a signed char such as E9
// would be negative and print with more than two digits.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02X", c);
            out += sz;
        }
    }
    return out;
}

// A file that each case rewrites; every version gets a last-write time of its own, so that neither the
// module's copy nor the platform's own cache can take one version for another.
class ProfileFile {
public:
    explicit ProfileFile(std::wstring path) : m_path(std::move(path)) {}
    ~ProfileFile() {
        // Flushes the platform's cached profile before the file is deleted, so that nothing of it
        // is answered to a later test.
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, m_path.c_str());
        DeleteFileW(m_path.c_str());
    }
    // Each object deletes its file when it ends, so a copy would delete the file while the other
    // object still uses it.
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    // Returns nothing because the ASSERT macros leave the function with a plain return. They end
    // only this function; the calling test goes on with the failure recorded.
    void Write(const std::string& bytes) {
        // The stream closes at the end of the statement, before the time is set; a later write
        // would replace that time with the current one.
        std::ofstream(std::filesystem::path(m_path), std::ios::binary | std::ios::trunc) << bytes;
        HANDLE h = CreateFileW(m_path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Whole seconds in 2020, long enough ago for the platform to keep its cache by the time alone.
        ULARGE_INTEGER time;
        // A file time counts in units of 100 nanoseconds, so 10000000 of them are one second. The
        // counter is raised before it is used: the first version lies one second after the base,
        // the second two, and no two versions written by one object share a time.
        time.QuadPart = 132223104000000000ull + 10000000ull * ++m_uVersion;
        FILETIME ft{time.LowPart, time.HighPart};
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    }
    // Narrows the path one character at a time, so the result names the same file only when the
    // path is all ASCII.
    std::string PathA() const { return std::string(m_path.begin(), m_path.end()); }

private:
    std::wstring m_path;
    unsigned m_uVersion = 0;
};

// The process id in the name keeps two test processes running at once from rewriting each other's
// file.
std::wstring TempFile(const wchar_t* pszName) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp) + pszName + std::to_wstring(GetCurrentProcessId()) + L".ini";
}

// One question to a profile. cch is the whole buffer with room for the terminating NUL, so a text
// of at most cch - 1 bytes fits.
struct Read {
    std::string section;
    std::string key;
    std::string dflt;
    int cch;
};

std::string Describe(const std::string& file, const Read& r) {
    return "file \"" + Printable(file) + "\" [" + Printable(r.section) + "] \"" + Printable(r.key) +
           "\" default \"" + Printable(r.dflt) + "\" buffer " + std::to_string(r.cch);
}

// The copy's answer and the platform's for one read; true when they agree in length and text.
bool SameAnswer(const std::string& file, const std::string& path, const Read& r, std::string& why) {
    // Both buffers have one byte more than the functions are told of and are filled with 7F. A
    // terminator that was never written therefore shows up as 7F, and the index nOwn stays inside
    // the buffer even if the count equals cch.
    std::vector<char> own(static_cast<std::size_t>(r.cch) + 1, '\x7F'), platform(own);
    const int nOwn =
        ProfileGetString(r.section.c_str(), r.key.c_str(), r.dflt.c_str(), own.data(), r.cch, path.c_str());
    const int nPlatform =
        static_cast<int>(GetPrivateProfileStringA(r.section.c_str(), r.key.c_str(), r.dflt.c_str(),
                                                  platform.data(), static_cast<DWORD>(r.cch), path.c_str()));
    // A negative count would turn into a huge length, so it is read as an empty text. It cannot
    // equal the platform's count either, so the comparison below stops before it uses the count as
    // an index.
    const std::string textOwn(own.data(), static_cast<std::size_t>(std::max(nOwn, 0)));
    const std::string textPlatform(platform.data(), static_cast<std::size_t>(std::max(nPlatform, 0)));
    if (nOwn == nPlatform && textOwn == textPlatform && own[static_cast<std::size_t>(nOwn)] == '\0')
        return true;
    why = Describe(file, r) + ": copy " + std::to_string(nOwn) + " \"" + Printable(textOwn) +
          "\", platform " + std::to_string(nPlatform) + " \"" + Printable(textPlatform) + "\"";
    return false;
}

// ---- hand-written files, one construct each ----

struct Construct {
    const char* pszName;
    // Held as a string with a length and not as a C string, because some of the files contain NUL
    // bytes.
    std::string file;
    // The first pair is the read that expected belongs to. The other pairs have no answer of their
    // own and are only compared with the platform.
    std::vector<std::pair<std::string, std::string>> names; // section, key
    // What the platform answers for the first read (default "dflt", a buffer of 64), worked out by hand.
    std::string expected;
};

// Files with a NUL inside need the s suffix on their literal; without it the text would end at the
// first NUL and the case would test something else. The expected bytes fit the Windows code page
// 1252, where E9 is an accented e and 80 is the euro sign.
std::vector<Construct> Constructs() {
    using namespace std::string_literals;
    // With a UTF-8 mark the text is converted to the code page: C3 A9 is answered as E9, and a
    // letter the code page lacks becomes "?". Without the mark the bytes stay as they are. Of two
    // sections with one name only the first is searched, so b=2 under [S] is not found through "s"
    // and the default comes back. A matching pair of quotes around a value is removed, and a lone
    // CR ends a line.
    return {
        {"plain", "[s]\r\nk=v\r\n", {{"s", "k"}, {"S", "K"}, {"s", "x"}}, "v"},
        {"UTF-8 mark",
         "\xEF\xBB\xBF[s]\r\nk=caf\xC3\xA9\r\n\xC3\xA9t\xC3\xA9=summer\r\n",
         {{"s", "k"}, {"s", "\xE9t\xE9"}, {"s", "\xC3\xA9t\xC3\xA9"}, {"s", "\xE9T\xE9"}},
         "caf\xE9"},
        {"UTF-8 text outside the code page",
         "\xEF\xBB\xBF[s]\r\nk=\xE2\x82\xAC \xD0\x96 \xE4\xB8\xAD\r\n",
         {{"s", "k"}},
         "\x80 ? ?"},
        {"ANSI text",
         "[s]\r\nk=caf\xE9\r\n\xE9t\xE9=summer\r\n",
         {{"s", "k"}, {"S", "\xE9T\xE9"}},
         "caf\xE9"},
        {"key line without =", "[s]\r\nk\r\nj=1\r\n", {{"s", "k"}, {"s", "j"}}, "dflt"},
        {"NUL inside a value", "[s]\r\nk=ab\0cd\r\n"s, {{"s", "k"}}, "ab"},
        {"NUL inside a key", "[s]\r\nab\0cd=v\r\n"s, {{"s", "ab"}, {"s", "abcd"}}, "v"},
        {"section line without ]",
         "[t]\r\nk=before\r\n[s\r\nk=after\r\n",
         {{"s", "k"}, {"t", "k"}, {"t", "[s"}},
         "dflt"},
        {"section without a name", "k=top\r\n[]\r\nk=v\r\n", {{"", "k"}, {" ", "k"}}, "top"},
        {"blanks around the asked names", "[s]\r\nk=v\r\n", {{" s\t", "  k "}, {"\ts", "k\t"}}, "v"},
        {"blanks inside the file", " [ s ] \r\n\t k \t=\t v \t\r\n", {{"s", "k"}}, "v"},
        {"the last ] ends the name", "[a]b]\r\nk=v\r\n", {{"a]b", "k"}, {"a", "k"}}, "v"},
        {"only the first section of a name",
         "[s]\r\na=1\r\n[S]\r\nb=2\r\n",
         {{"s", "b"}, {"s", "a"}},
         "dflt"},
        {"the first key of a name", "[s]\r\nk=1\r\nK=2\r\n", {{"s", "k"}}, "1"},
        {"quotes",
         "[s]\r\na=\"q\"\r\nb='q'\r\nc=\"q'\r\nd=\"\r\ne=\"\"\r\n",
         {{"s", "a"}, {"s", "b"}, {"s", "c"}, {"s", "d"}, {"s", "e"}},
         "q"},
        {"comment lines are keys", "[s]\r\n;k=v\r\n", {{"s", ";k"}, {"s", "k"}}, "v"},
        {"line ends", "[s]\rk=cr\n\n\rj=lf\r\r\n", {{"s", "k"}, {"s", "j"}}, "cr"},
        {"end-of-file mark and vertical tab are blanks", "[s]\r\n\x1Ak\x0B=\x0Cv\x1A\r\n", {{"s", "k"}}, "v"},
        {"empty key names", "[s]\r\n=a\r\n=b\r\nx=1\r\n=c\r\n", {{"s", ""}, {"s", " "}}, "a"},
        {"keys above the first section", "k=top\r\n[s]\r\nk=v\r\n", {{"", "k"}, {"s", "k"}}, "top"},
        {"empty file", "", {{"s", "k"}, {"", ""}}, "dflt"},
        {"only a UTF-8 mark", "\xEF\xBB\xBF", {{"s", "k"}}, "dflt"},
        {"letters outside ASCII have no case",
         "[\xC0]\r\n\xDE=v\r\n\xC5\xA0=upper\r\n",
         {{"\xE0", "\xFE"}, {"\xC0", "\xDE"}, {"\xC0", "\x9A"}, {"\xC0", "\xC5\xA0"}},
         "dflt"},
    };
}

class SettingsPlatformTest : public ::testing::Test {
protected:
    ProfileFile file{TempFile(L"kel_settings_platform_")};
};

TEST_F(SettingsPlatformTest, OneConstructFilesReadAsThePlatformReadsThem) {
    const std::string path = file.PathA();
    // A default takes the same way out as a value, so some have blanks at the end or quotes around
    // them, where the copy has to trim or keep just as the platform does.
    const char* defaults[] = {"dflt", "", "d  ", "   ", "'q'", "\"dq\""};
    // A buffer of 1 has room for the NUL alone. The default "dflt" just fits in 5 and is cut to
    // "dfl" in 4, so the small sizes test both the cut text and the length returned for it.
    const int buffers[] = {64, 1, 2, 3, 4, 5};
    for (const Construct& c : Constructs()) {
        SCOPED_TRACE(c.pszName);
        file.Write(c.file);
        char szFirst[64] = "";
        ProfileGetString(c.names[0].first.c_str(), c.names[0].second.c_str(), "dflt", szFirst, sizeof szFirst,
                         path.c_str());
        // Checked against the answer worked out by hand, not against the platform. The loops below
        // repeat the same read on both sides, so the platform is held to that answer too.
        EXPECT_EQ(Printable(szFirst), Printable(c.expected));
        // Every name is read with six defaults and six buffer sizes, 36 reads in all; a file with
        // three names gets 108.
        for (const auto& [section, key] : c.names)
            for (const char* pszDefault : defaults)
                for (int cch : buffers) {
                    std::string why;
                    EXPECT_TRUE(SameAnswer(c.file, path, {section, key, pszDefault, cch}, why)) << why;
                }
    }
}

// ---- random files ----

// Texts made of the pieces that profile files and their faults are made of.
class RandomProfile {
public:
    // A fixed seed gives the same files and questions each time the same build runs, so a reported
    // difference can be repeated.
    explicit RandomProfile(std::uint32_t uSeed) : m_random(uSeed) {}

    std::string File() {
        std::string text;
        if (Chance(8)) text += "\xEF\xBB\xBF";
        // Between 0 and 11 lines, so an empty file, or one with nothing but the mark, comes up as
        // well.
        const int nLines = Below(12);
        for (int i = 0; i < nLines; ++i) {
            // Of six equal chances one makes a section line, one a line without "=", and the other
            // four make a key with a value. One section line in six lacks its closing bracket.
            switch (Below(6)) {
            case 0:
                text += Blanks() + "[" + Name() + (Chance(6) ? "" : "]") + Blanks();
                break;
            case 1:
                text += Blanks() + Name() + Blanks();
                break;
            default:
                text += Blanks() + Name() + Blanks() + "=" + Blanks() + Value() + Blanks();
                break;
            }
            // The line end can be empty, which runs two lines together, or a double one, which
            // leaves a blank line between them.
            text += LineEnd();
        }
        return text;
    }

    // Names the file holds, as asked by a host: sometimes with another case, blanks or another name.
    std::vector<std::string> NamesIn(const std::string& file) {
        // The list starts with one entry, so it is never empty; Asked picks from it with Below,
        // which would divide by zero for an empty list.
        std::vector<std::string> names{""};
        std::size_t i = 0;
        while (i < file.size()) {
            // CR and LF each end a line here, so a CR LF pair yields an empty piece between them,
            // and the test for blank lines below skips it.
            std::size_t j = file.find_first_of("\r\n", i);
            if (j == std::string::npos) j = file.size();
            std::string line = file.substr(i, j - i);
            i = j + 1;
            // Names are handed over as C strings, so nothing behind a NUL could be asked for.
            // Without a NUL, find gives npos and the line stays whole.
            line = line.substr(0, line.find('\0'));
            const std::size_t b = line.find_first_not_of(" \t\x0B\x0C\x1A\xEF\xBB\xBF");
            if (b == std::string::npos) continue;
            line = line.substr(b);
            // Takes the text up to the first "]": in "[Sec]" it stands at index 4, so 3 characters
            // from index 1 give "Sec". This only has to yield likely names, since the answers are
            // judged against the platform and not against this reading.
            if (line[0] == '[')
                line = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                          : line.find(']') - 1);
            // The part before "=", or the whole text if there is none. Section and key names go
            // into one list, so a key is sometimes asked for as a section and the other way round.
            names.push_back(line.substr(0, line.find('=')));
        }
        return names;
    }
    // Starts from a name in the file so that many reads find something. One time in five another
    // random name replaces it, one in four the case of its letters is swapped, and one in five
    // blanks are put around it.
    std::string Asked(const std::vector<std::string>& names) {
        std::string name = names[static_cast<std::size_t>(Below(static_cast<int>(names.size())))];
        if (Chance(5)) name = Name();
        if (Chance(4))
            for (char& c : name)
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                                          ? std::tolower(static_cast<unsigned char>(c))
                                          : std::toupper(static_cast<unsigned char>(c)));
        if (Chance(5)) name = Blanks() + name + Blanks();
        // A random name can contain a NUL. It is cut here so that the name shown in a failure
        // message is the one the functions received.
        return name.substr(0, name.find('\0'));
    }
    std::string Default() {
        const char* defaults[] = {"", "dflt", "d  ", "  ", "'q'", "\"q\"", "x"};
        // The 7 is the number of entries above and has to change with the list; Buffer has the
        // same tie between its list and the 8.
        return defaults[Below(7)];
    }
    int Buffer() {
        const int buffers[] = {1, 2, 3, 4, 6, 9, 16, 300};
        return buffers[Below(8)];
    }
    // Gives 0 to n - 1; n must be above zero. The plain remainder is used in place of a library
    // distribution, whose results may differ from one library to another.
    int Below(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    // True about once in n calls, and always for n = 1.
    bool Chance(int n) { return Below(n) == 0; }

private:
    template <std::size_t N> std::string Pick(const std::string (&pieces)[N]) {
        // N is taken from the array itself, so pieces can be added to the lists below without
        // changing a count.
        return pieces[Below(static_cast<int>(N))];
    }
    std::string Blanks() {
        // The empty entry is repeated to make it more likely: three of the nine give no blank at
        // all.
        static const std::string blanks[] = {"", "", "", " ", "  ", "\t", "\x0B", "\x1A", "\x0C"};
        return Pick(blanks);
    }
    std::string LineEnd() {
        static const std::string ends[] = {"\r\n", "\r\n", "\n", "\r", "\n\r", "\r\n\r\n", ""};
        return Pick(ends);
    }
    std::string Name() {
        using namespace std::string_literals;
        // The NUL piece needs the s suffix, since a plain "\0" would make an empty string.
        // Brackets, "=" and quotes are included so that a name can break the line it stands in.
        static const std::string pieces[] = {"a",    "B",    "key",  "Sec",  "s",    "k",        "x y",
                                             ";",    "[",    "]",    "=",    "\"",   "'",        "\xE9",
                                             "\xC9", "\xFF", "\x9F", "\x8A", "\x9A", "\xC3\xA9", "\xC5\xA0",
                                             "\0"s,  "\x81", "0",    "1",    "-",    ""};
        std::string name;
        const int n = Below(4);
        for (int i = 0; i < n; ++i)
            name += Pick(pieces);
        return name;
    }
    std::string Value() {
        using namespace std::string_literals;
        // Besides quotes and bytes above ASCII there are number forms such as signs, prefixes and
        // a value too large for 32 bits, which matter when the same files are read as numbers.
        static const std::string pieces[] = {
            "v", "12",   "-7",           "0x1F", "0b101", "0o17", " ",  "\"",           "'",  "=",    "[",
            "]", "\xE9", "\xE2\x82\xAC", "\xC3", "\0"s,   "abc",  "+3", "999999999999", "\t", "0X1f", "  42"};
        std::string value;
        const int n = Below(5);
        for (int i = 0; i < n; ++i)
            value += Pick(pieces);
        return value;
    }

    std::mt19937 m_random;
};

TEST_F(SettingsPlatformTest, RandomFilesReadAsThePlatformReadsThem) {
    const std::string path = file.PathA();
    RandomProfile random(0x5E771265u);
    int iReads = 0, iDiffer = 0;
    for (int iFile = 0; iFile < 400; ++iFile) {
        const std::string text = random.File();
        file.Write(text);
        const std::vector<std::string> names = random.NamesIn(text);
        for (int i = 0; i < 12; ++i) {
            // The braces make the four calls run from left to right. As arguments in parentheses
            // they could run in any order, and the same seed could then ask other questions.
            const Read r{random.Asked(names), random.Asked(names), random.Default(), random.Buffer()};
            std::string why;
            ++iReads;
            if (SameAnswer(text, path, r, why)) continue;
            // Every difference is counted but only the first 20 are written out, so one broken
            // rule does not fill the log over 400 files with 12 reads each.
            if (++iDiffer <= 20) ADD_FAILURE() << why;
        }
    }
    EXPECT_EQ(iDiffer, 0) << "of " << iReads << " reads";
}

// The settings readers, which fall through to the next copy when a key is absent or has no value, against
// what the profile functions give for the same copy: whole texts, and numbers as the platform reads them.
TEST_F(SettingsPlatformTest, SettingsReadersAnswerAsThePlatformDoes) {
    settingsfiles::AllCopies copies;
    // Writes to the user's copy of the settings. It is declared after copies, so its file is
    // deleted before copies is destroyed.
    ProfileFile user(settingsfiles::UserCopy());
    const std::string userPath = user.PathA();
    const std::string plainPath = [] {
        const std::wstring w = settingsfiles::PlainCopy();
        return std::string(w.begin(), w.end());
    }();
    auto whole = [](const std::string& section, const std::string& key, const char* pszDefault,
                    const std::string& path) {
        // The buffer is far larger than any generated value, so the platform's text arrives uncut
        // and is shortened only in the comparison.
        std::vector<char> buffer(1 << 16);
        const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), pszDefault, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), path.c_str());
        return std::string(buffer.data(), n);
    };
    RandomProfile random(0x1B7E6A11u);
    int iDiffer = 0;
    for (int iFile = 0; iFile < 150; ++iFile) {
        const std::string text = random.File();
        user.Write(text);
        const std::vector<std::string> names = random.NamesIn(text);
        for (int i = 0; i < 8; ++i) {
            const std::string section = random.Asked(names), key = random.Asked(names),
                              dflt = random.Default();
            std::string expectedText = whole(section, key, "~absent~", userPath);
            // "~absent~" cannot be mistaken for a value, because no piece of the random files has
            // a tilde. When it comes back the key is missing from the user's copy, and the plain
            // copy is asked with the real default, the order the reader has to follow.
            if (expectedText == "~absent~") expectedText = whole(section, key, dflt.c_str(), plainPath);
            char szText[300] = "";
            SettingsGetString(section.c_str(), key.c_str(), dflt.c_str(), szText, sizeof szText);

            // As the readers read a number before they kept a copy: two defaults tell an absent key.
            auto number = [&](const char* pszDefault) {
                return static_cast<int>(GetPrivateProfileIntA(section.c_str(), key.c_str(),
                                                              std::atoi(pszDefault), userPath.c_str()));
            };
            int iExpected = number(kSentinelFirst);
            // A first answer other than 203 is a real value and stands. For 203 the second read
            // decides: an absent key now gives 175 and the expected number is -99, while a stored
            // 203 gives 203 again. A stored 175 never gets this far.
            if (iExpected == std::atoi(kSentinelFirst)) {
                const int iSecond = number(kSentinelSecond);
                iExpected = iSecond == std::atoi(kSentinelSecond) ? -99 : iSecond;
            }
            const int iNumber = SettingsGetInt(section.c_str(), key.c_str(), -99);

            const Read r{section, key, dflt, 300};
            // The reader's buffer takes 299 characters and the NUL, so the expected text is cut to
            // that length before the two are compared.
            if (szText == expectedText.substr(0, sizeof szText - 1) && iNumber == iExpected) continue;
            if (++iDiffer <= 20)
                ADD_FAILURE() << Describe(text, r) << ": text \"" << Printable(szText) << "\" against \""
                              << Printable(expectedText) << "\", number " << iNumber << " against "
                              << iExpected;
        }
    }
    EXPECT_EQ(iDiffer, 0);
}

} // namespace
