// zenthost pictures OUTDIR: the driver's dialogs, boxes and controls in each state a scenario puts them in,
// pictured by the robot into "<template>-<state>.png" files.
#pragma once

#include <string>
#include <vector>

#include "robot.h"

namespace zent {

struct PictureRun {
    std::vector<PictureCheck> pictures;
    std::vector<std::string> failures; // a scenario's failed step, a failed check, a message that failed
};

// Runs every scenario against the module of the folder with the thread's robot, writing into the output
// folder; the dialogs' owner is the given window.
PictureRun RunPictureScenarios(Robot& robot, HWND hParent, const std::wstring& moduleFolder,
                               const std::wstring& outFolder);
// The names of the scenarios' pictures, in the order they are taken.
std::vector<std::wstring> PictureNames();

} // namespace zent
