// The filter configuration file seen from a host: this model builds its filter chain from its fixed list,
// so a valid file in the folder the host would name changes nothing and the folder is never asked for.
#include "scan_fixture.h"

#include <fstream>

namespace {

using hosttest::HostPage;
using hosttest::ScanHostTest;

// Answers tag 2324 with a folder, as a host that keeps the file would.
class FolderAnswer : public zent::CallObserver {
public:
    explicit FolderAnswer(std::string folder) : m_Folder(std::move(folder)) {}
    void OnCall(const zent::ChainCall& call) override {
        if ((call.dwMessage & KEL_MESSAGE_CODE_MASK) != KEL_TAG_GET_ASCII) return;
        if ((call.lParam1 & 0xFFFF) != keltag::FilterFolder) return;
        ++asked;
        if (auto* psz = reinterpret_cast<char*>(call.lParam2))
            lstrcpynA(psz, m_Folder.c_str(), static_cast<int>((call.lParam1 >> 16) & 0xFFFF));
    }
    int asked = 0;

private:
    std::string m_Folder;
};

TEST_F(ScanHostTest, AFilterFileInTheHostsFolderChangesNothing) {
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    const std::string folder = std::string(szTemp) + "kel_host_filters";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string file = folder + "\\yrfilters.xml";
    // An inverting filter would turn every byte of the page.
    std::ofstream(file, std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<yrfilters>\n<yrfilter type=\"Invert Image\" displayname=\"Invert\"/>\n"
           "<yrfilter type=\"Dilation\"/>\n</yrfilters>\n";
    Scenario("[Feeder]\nSheets=1\n");
    StartVirtual();
    FolderAnswer answer(folder);
    host->SetObserver(&answer);
    ASSERT_EQ(Set(keltag::ScanType, kelscantype::Feeder), 0);
    const HostPage page = ReadPage();
    host->SetObserver(nullptr);
    ASSERT_EQ(page.result, 0);
    const auto expected = ScanHostTest::OneBitFace(page.Tag(256), page.Tag(257), 1, 0);
    EXPECT_TRUE(page.bytes == expected);
    EXPECT_EQ(answer.asked, 0);
    for (const zent::ChainCall& call : host->Calls())
        EXPECT_FALSE((call.dwMessage & KEL_MESSAGE_CODE_MASK) == KEL_TAG_GET_ASCII &&
                     (call.lParam1 & 0xFFFF) == keltag::FilterFolder);
    EXPECT_EQ(host->DestroyDriver(), 0);
    Finish();
    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
