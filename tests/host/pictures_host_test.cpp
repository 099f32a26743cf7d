// The picture scenarios as CI runs them: every picture is taken, whole, of more than a few colours, and
// shows every control that has a text.
#include "start_fixture.h"

#include "pictures.h"

namespace hosttest {
namespace {

class PicturesTest : public StartTest {};

TEST_F(PicturesTest, EveryScenarioPicturesItsDialogsWhole) {
    wchar_t szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    const std::wstring folder =
        std::wstring(szTemp) + L"kel_pictures_" + std::to_wstring(GetCurrentProcessId());
    const zent::PictureRun run =
        zent::RunPictureScenarios(answerer.GetRobot(), mainWindow.Handle(), ModuleFolder(), folder);
    for (const std::string& f : run.failures)
        ADD_FAILURE() << f;
    std::vector<std::wstring> taken;
    for (const zent::PictureCheck& p : run.pictures) {
        taken.push_back(p.path.substr(p.path.find_last_of(L'\\') + 1));
        EXPECT_TRUE(p.Ok()) << std::string(taken.back().begin(), taken.back().end());
        EXPECT_NE(GetFileAttributesW(p.path.c_str()), INVALID_FILE_ATTRIBUTES);
        DeleteFileW(p.path.c_str());
    }
    EXPECT_EQ(taken, zent::PictureNames());
    RemoveDirectoryW(folder.c_str());
}

} // namespace
} // namespace hosttest
