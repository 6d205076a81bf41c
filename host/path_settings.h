// The program's settings that hold a path, and the check at the start that each is one the
// system takes. A path is bytes here: any value is used as it stands (there is nothing to refuse
// for its encoding); only one too long for the system, or for the part of the program that
// keeps it, is refused, with one line per setting, and the start ends there: otherwise it would
// fail later as a missing or unwritable file, or land somewhere else. Main thread, start-up.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/crash/crash_state.h"
#include "runtime/log/setting_path.h"

namespace zarn::platform {

// The crash handler keeps its folder, with the "/" it adds, in a buffer of kCrashPathMax.
inline constexpr size_t kLongestCrashFolder = kCrashPathMax - 2;
// SQLite (the caches of the data folder) opens no path longer than its file system layer's
// limit (mxPathname, 512 bytes), which must also hold the journal's name, on the absolute form.
inline constexpr size_t kLongestDatabasePath = 512;
inline constexpr size_t kDatabaseRoom = sizeof("/pipeline_cache.db-journal") - 1;

struct PathSetting {
  const char* name;
  size_t room;         // the longest name the program forms in it (for a folder, or a file's ".tmp")
  bool made_absolute;  // the program uses its absolute form
  size_t longest = kLongestPath;
  const char* taker = "this system";
};

// Every path setting the program reads, in one table.
std::span<const PathSetting> path_settings();

// Why `value` cannot be the setting (empty when it can), as the rest of the refusal line; the
// path checked is `checked` (the absolute form where the program uses that).
std::string path_setting_problem(const PathSetting& setting, std::string_view value, std::string* checked);

// Each path setting that is set is checked; one refusal line for each that is refused ("setting
// NAME: \"VALUE\" is too long: ...: the start ends"). False when any was refused.
bool path_settings_usable();

// Why the data folder `folder` cannot hold the caches (empty when it can), as for a setting.
std::string data_folder_problem(const std::string& folder);

// The disc root the start-up uses (from --disc, beside the executable or the build's default,
// named by `source`): false after the line "zarn: the disc root \"P\" (SOURCE) is too long: ..."
// on stderr when its files' paths would be too long for the system.
bool disc_root_usable(const std::string& root, const char* source);

}  // namespace zarn::platform
