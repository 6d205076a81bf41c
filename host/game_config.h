// game_config.ini: the player's launcher choices kept between runs (window size, full screen,
// render scale, skipping the setup menu, the console box and the graphics backend), as
// "key=value" lines in the user folder. The window start-up reads it when the setup menu is on;
// the setup menu edits the one process-wide record and saves it when the player starts the
// game. With the setup menu off the file is neither read nor written.
// Main thread only. A missing file gives the start values; one that is there but cannot be
// read (a folder, a FIFO, a device, no permission, over 64 KiB) gives them too, with a warning,
// and is then never saved over. Values that cannot be right (a number that is none, a 0/1 key
// with another value, a window size the menu does not offer, a render scale outside 0.5-4, a
// key missing from a file that has others, a file with no setting at all) fall back to the
// start values with a log line, before the menu's save writes them; saving replaces the file
// whole (written to game_config.ini.tmp, flushed, renamed) and a failure logs one warning,
// leaving the old one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::platform {

struct GameConfig {
  uint32_t width = 1280;
  uint32_t height = 960;
  bool fullscreen = false;
  float render_scale = 1.0f;
  bool skip_menu = false;
  bool console = true;           // the console box of this launch (effective value)
  uint32_t backend = 0;          // backend index (backend_choice.h)
  bool console_in_file = true;   // the console value kept in the file
  bool keep_file = false;        // the file is there but could not be read: never overwritten
};

// Longer than any file the menu writes by far: a longer one is no game_config.ini.
inline constexpr uint64_t kMaxGameConfigBytes = 64 * 1024;

inline constexpr float kMinRenderScale = 0.5f;
inline constexpr float kMaxRenderScale = 4.0f;

// The window sizes the setup menu offers, in its order; any other size falls back to the start
// size, 1280x960.
struct WindowPreset {
  const char* label;
  uint32_t width, height;
};
inline constexpr WindowPreset kWindowPresets[] = {
    {"960x720 (4:3)", 960, 720},
    {"1280x960 (4:3)", 1280, 960},
    {"1600x1200 (4:3)", 1600, 1200},
    {"1920x1080 (16:9)", 1920, 1080},
};
inline constexpr int kStartPreset = 1;
// The preset of a size; every size the menu does not offer gives the start preset.
int window_preset_index(uint32_t width, uint32_t height);

// The process-wide record, with the start values until it is loaded.
GameConfig& game_config();

// `user_folder` (UTF-8, ending with a separator as zarn_user_dir gives it) joined with
// "game_config.ini".
std::filesystem::path game_config_path(const std::string& user_folder);

// Reads the file of the user folder into game_config() and validates it; the console box
// follows --console / --no-console when one was given. An empty user folder reads nothing.
void load_game_config();
// The same on explicit inputs (tests): `console_request` -1 none, 0 --no-console, 1 --console.
void load_game_config_from(const std::filesystem::path& path, int console_request, GameConfig* config);

// Keys of `text` applied to `config` (unknown keys and lines without "=" are ignored); returns
// how many lines held a known key. A value read otherwise than the writer writes it, and each
// key missing when some were found, is logged once.
int parse_game_config(std::string_view text, GameConfig* config);
// The window size and render scale forced into what the menu offers; `log_source` non-null
// logs each change with that file name.
void validate_game_config(GameConfig* config, const char* log_source);
// The file's text, keys in the writer's order.
std::string format_game_config(const GameConfig& config);

// Validates `config` and replaces the file of `user_folder` with it; nothing for an empty
// folder. False after one logged warning when the file could not be replaced.
bool save_game_config(const std::string& user_folder, GameConfig* config);

}  // namespace zarn::platform
