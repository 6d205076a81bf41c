#include "host/path_settings.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "portable/printable_text.h"
#include "runtime/boot/disc_image.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

// What the safe writes put beside a file while they write it ("<target>.tmp").
constexpr size_t kTemporaryRoom = sizeof(".tmp") - 1;
// The longest name the program writes in the capture folder: a capture of an image number
// made unique (capture_img, 20 digits, "_99", ".png") while it is written (".tmp").
constexpr size_t kCaptureFolderRoom = 48;
// The audio capture's files are named by the prefix and "-events.csv" and the like.
constexpr size_t kAudioCaptureRoom = sizeof("-events.csv.tmp") - 1;

constexpr PathSetting kPathSettings[] = {
    {"ZARN_USER_DIR", kUserFolderRoom, true},
    // Its texture dumps are longer than the caches' names, but the database's limit binds first.
    {"ZARN_DATA_DIR", kDatabaseRoom, true, kLongestDatabasePath, "the caches' database (SQLite)"},
    {"ZARN_DISC_IMAGE", 0, false, zarn::dvd::kMaxImageValueBytes, "the disc reader"},
    {"ZARN_CAPTURE_DIR", kCaptureFolderRoom, true},
    {"ZARN_CRASH_DIR", 0, false, kLongestCrashFolder, "the crash handler"},
    {"ZARN_AUDIO_WAV", kTemporaryRoom, false},
    {"ZARN_AUDIO_CAPTURE", kAudioCaptureRoom, false},
    {"ZARN_TIMING_LOG", 0, false},
    {"ZARN_HW_COUNT_FILE", 0, false},
    {"ZARN_GX_STREAM", kTemporaryRoom, false},
    {"ZARN_DSP_COEF", 0, false},
    {"ZARN_TRACE_FILE", 0, false},
    {"ZARN_TIMELINE", 0, false},
    {"ZARN_DAWN_LIBRARY", 0, false},
};

std::string absolute_form(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  char cwd[kLongestPath + 1];
  return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + std::string(path);
}

}  // namespace

std::span<const PathSetting> path_settings() { return kPathSettings; }

std::string path_setting_problem(const PathSetting& setting, std::string_view value, std::string* checked) {
  *checked = setting.made_absolute ? absolute_form(value) : std::string(value);
  return path_length_problem(*checked, setting.room, setting.longest, setting.taker);
}

std::string data_folder_problem(const std::string& folder) {
  for (const PathSetting& setting : kPathSettings) {
    if (std::string_view(setting.name) != "ZARN_DATA_DIR") continue;
    std::string checked;
    return path_setting_problem(setting, folder, &checked);
  }
  return {};
}

bool path_settings_usable() {
  bool usable = true;
  for (const PathSetting& setting : kPathSettings) {
    const std::optional<std::string> value = env_bytes(setting.name);
    // The stream dump's "0" and "1" are choices, not files.
    if (!value || (std::string_view(setting.name) == "ZARN_GX_STREAM" && (*value == "0" || *value == "1"))) continue;
    std::string checked;
    const std::string problem = path_setting_problem(setting, *value, &checked);
    if (problem.empty()) continue;
    note_refused_setting(setting.name, checked, problem, "the start ends");
    usable = false;
  }
  return usable;
}

bool disc_root_usable(const std::string& root, const char* source) {
  const std::string problem = path_length_problem(root, zarn::dvd::kDiscRootRoom);
  if (problem.empty()) return true;
  std::fprintf(stderr, "zarn: the disc root \"%s\" (%s) %s\n", printable_text(root).c_str(), source, problem.c_str());
  return false;
}

}  // namespace zarn::platform
