// What the user-interface tests check of their robot, and the pictures they keep when KEL_PICTURE_DIR names a
// folder (scripts/pictures.sh sets it).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "robot.h"

namespace uitest {

// Every failed step, and every window no step waited for, fails the test.
inline void ExpectRobotClean(const zent::Robot& robot) {
    for (const std::string& f : robot.Failures())
        ADD_FAILURE() << f;
    for (const zent::RobotSeen& s : robot.Seen())
        ADD_FAILURE() << "unexpected window \"" << s.caption << "\" " << s.text;
}

// The picture's path in the folder; empty when no folder is named.
inline std::wstring PicturePath(const wchar_t* pszName) {
    wchar_t szFolder[MAX_PATH] = L"";
    if (!GetEnvironmentVariableW(L"KEL_PICTURE_DIR", szFolder, MAX_PATH)) return {};
    return std::wstring(szFolder) + L"\\" + pszName + L".png";
}

// Takes and writes the window's picture when a folder is named.
inline void Keep(HWND hWnd, const wchar_t* pszName) {
    const std::wstring path = PicturePath(pszName);
    if (path.empty()) return;
    const zent::PictureCheck check = zent::TakePicture(hWnd, path);
    EXPECT_TRUE(check.error.empty()) << check.error;
}

} // namespace uitest
