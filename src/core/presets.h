// Presets: named sets of saved settings, one INI file each in a folder per driver module and scanner.
#pragma once

#include <string>

inline constexpr const char* KEL_PRESET_SECTION = "Preset";
inline constexpr const char* KEL_PRESET_EXTENSION = ".ZDP";
inline constexpr const char* KEL_PRESET_DEFAULT_NAME = "[Default]";
inline constexpr const char* KEL_PRESET_DEFAULT_DESCRIPTION = "Default settings.";
inline constexpr const char* KEL_PRESET_CAPTION = "ZENT Driver Presets";
inline constexpr const char* KEL_PRESET_SNAPSHOT_PREFIX = "KELPRETMP";
inline constexpr const char* KEL_PRESET_KEY_DESCRIPTION = "Preset Description";
inline constexpr const char* KEL_PRESET_KEY_DRIVER = "Preset Driver";
// The folder and the file name of a preset fit a Windows path.
inline constexpr int KEL_PRESET_PATH_MAX = 260;
inline constexpr int KEL_PRESET_FOLDER_BUFFER = 1024;
inline constexpr int KEL_PRESET_DESCRIPTION_MAX = 1023;
// The most numbered names tried for a unique preset name.
inline constexpr int KEL_PRESET_UNIQUE_MAX = 1000;

// Parts of ProfileSave; 0 means all.
enum KelPresetPart : unsigned {
    KEL_PRESET_PART_TAGS = 1,
    KEL_PRESET_PART_DRIVER = 2,
    KEL_PRESET_PART_DESCRIPTION = 4,
};

// The preset tags, looked up by name.
inline constexpr const char* KEL_PRESET_TAG_NAME_SELECT = "ProfileNameSelect";
inline constexpr const char* KEL_PRESET_TAG_NAME_SELECT_UPDATE = "ProfileNameSelectUpdate";
inline constexpr const char* KEL_PRESET_TAG_NEW_DESCRIPTION = "ProfileNewDescription";
inline constexpr const char* KEL_PRESET_TAG_NEW_NAME = "ProfileNewName";
inline constexpr const char* KEL_PRESET_TAG_SETUP_NAME = "ProfileSetupName";
inline constexpr const char* KEL_PRESET_TAG_DIALOG_UPDATE = "ProfileDialogUpdate";

// A description on one line: a carriage return stored as 0x01, a line feed as 0x02; at most 1023 characters.
std::string EncodePresetDescription(const char* pszText);
std::string DecodePresetDescription(const char* pszText);

// Deletes the files of a folder, and only of the preset folder given or of a snapshot folder of the
// temporary folder; a path of 10 characters or fewer, or one that begins or ends with a backslash, is
// left alone.
void DeleteFolderFiles(const char* pszFolder, const char* pszPresetFolder);
