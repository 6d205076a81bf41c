/*
 * Turns the launcher choices into "key=value" text and back, around one record per process. A load
 * reads the bytes, parses them line by line into the record, forces size and scale into what the
 * menu offers, and settles the console box last, from the command line or the parsed value. A save
 * validates the same record, formats it and replaces the file. A load that fails on an existing
 * file sets keep_file, which makes later saves of that record refuse, so the load has to come
 * before the save.
 */
#include "host/game_config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "host/backend_choice.h"
#include "host/console_capture.h"
#include "host/settings.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {
namespace {

constexpr const char* kFileName = "game_config.ini";

// Strips line ends only, which lets CRLF files read. Blanks around "=" stay in the key or the
// value, so "width = 1600" has the key "width " and matches nothing.
bool trailing_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool one_char(std::string_view value, char c) { return value.size() == 1 && value[0] == c; }

// The keys in the writer's order.
constexpr const char* kKeys[] = {"width", "height", "fullscreen", "renderScale", "skipMenu", "console", "backend"};

// A 0/1 key: "1" is true, "0" false, and any other value gives `otherwise` with a line that
// names the key.
bool read_flag(const char* key, std::string_view value, bool otherwise) {
  if (one_char(value, '1') || one_char(value, '0')) return one_char(value, '1');
  const std::string name = std::string(kFileName) + " " + key;
  zarn::note_refused_setting(name.c_str(), value, "is not 0 or 1", otherwise ? "1 used" : "0 used");
  return otherwise;
}

// The value the writer writes for `key` in the start values.
std::string start_value(std::string_view key) {
  // Cuts the value out of the writer's own text, so the log names exactly what a save would write.
  // For "height" the prefix is found at 11, after "width=1280\n", and the cut runs from 18 to the
  // newline at 21: "960". `key` must be one the writer emits, since `at` is not checked.
  const std::string text = format_game_config(GameConfig());
  const std::string prefix = std::string(key) + "=";
  const size_t at = text.find(prefix);
  return text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
}

// An unknown name (negative index) and a known one that this build lacks both end at auto, with
// different wording. A refused line also undoes an earlier good backend line.
void apply_backend(std::string_view value, GameConfig* config) {
  const std::string text(value);
  const int index = parse_offered_backend_name(text.c_str());
  if (index >= 0 && backend_available(uint32_t(index))) {
    config->backend = uint32_t(index);
    return;
  }
  config->backend = kBackendAuto;
  const bool unknown = index < 0;
  const std::string names = offered_backend_names("|");
  const std::string listed = offered_backend_names(", ");
  const std::string shown = printable_text(value);
  zarn_log(LogKind::platform, "graphics backend: game_config.ini has backend=%s, %s: auto used", shown.c_str(),
           unknown ? ("unknown name (" + names + ")").c_str() : "not available in this build");
  std::fprintf(stderr, "zarn: game_config.ini: graphics backend \"%s\" %s, using auto\n", shown.c_str(),
               unknown ? ("is unknown (" + listed + ")").c_str() : "is not available in this build");
}

}  // namespace

// Width and height must match the same preset: 1280x720 matches none and gives index 1, the
// 1280x960 entry.
int window_preset_index(uint32_t width, uint32_t height) {
  for (int i = 0; i < int(std::size(kWindowPresets)); ++i)
    if (kWindowPresets[i].width == width && kWindowPresets[i].height == height) return i;
  return kStartPreset;
}

GameConfig& game_config() {
  static GameConfig config;
  return config;
}

std::filesystem::path game_config_path(const std::string& user_folder) {
  return std::filesystem::path(user_folder) / kFileName;
}

// Writes only the keys it finds and resets nothing, so `config` must hold the start values on
// entry. When a key repeats, the last line decides. The result counts refused values and repeats
// too, so 0 means that no line had a known key.
int parse_game_config(std::string_view text, GameConfig* config) {
  int known = 0;
  bool seen[std::size(kKeys)] = {};
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text moves past the line before anything can `continue`, so each pass consumes input and
    // the loop ends. A last line without a newline is still read, because substr takes the rest
    // for npos.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && trailing_blank(line.back())) line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    const auto found = std::find(std::begin(kKeys), std::end(kKeys), key);
    if (found == std::end(kKeys)) continue;
    // Set even when the value is refused below: that key gets its refusal line and is not reported
    // as missing as well.
    seen[found - std::begin(kKeys)] = true;
    ++known;
    if (key == "width") {
      // The value is bounded to 32 bits before the cast, because 4294968256 (2^32 + 960) would
      // otherwise become 960 and pass as an offered width.
      config->width = uint32_t(setting_unsigned("game_config.ini width", value, 0, UINT32_MAX, "the start size is used")
                                   .value_or(GameConfig().width));
    } else if (key == "height") {
      config->height = uint32_t(setting_unsigned("game_config.ini height", value, 0, UINT32_MAX, "the start size is used")
                                    .value_or(GameConfig().height));
    } else if (key == "fullscreen") {
      config->fullscreen = read_flag("fullscreen", value, false);
    } else if (key == "renderScale") {
      // Any number here: the range check below says what the menu takes.
      config->render_scale = float(setting_real("game_config.ini renderScale", value, -1e30, 1e30, "1 used")
                                       .value_or(GameConfig().render_scale));
    } else if (key == "skipMenu") {
      config->skip_menu = read_flag("skipMenu", value, false);
    } else if (key == "console") {
      // Goes to the kept value, not to `console`, which the load works out after parsing.
      config->console_in_file = read_flag("console", value, true);
    } else {
      // Reached by "backend" alone, the last key of kKeys without a branch. A key added to that
      // list needs its own branch above, or its value would be taken for a backend name.
      apply_backend(value, config);
    }
  }
  // A file with settings that lacks some (a line damaged past reading, or cut short) keeps the
  // start values for those, which the menu's save then writes: each is named once.
  for (size_t i = 0; known > 0 && i < std::size(kKeys); ++i)
    if (!seen[i])
      zarn_log(LogKind::platform, "%s: no line \"%s=\" could be read: the start value %s is used", kFileName, kKeys[i],
               start_value(kKeys[i]).c_str());
  return known;
}

// The size is judged as a pair: 1600x960 is refused although both numbers occur in presets, and
// both fields then go back to the start size. Each log call comes before its assignment because it
// prints the refused value.
void validate_game_config(GameConfig* config, const char* log_source) {
  bool offered = false;
  for (const WindowPreset& p : kWindowPresets) offered = offered || (p.width == config->width && p.height == config->height);
  const GameConfig start;
  if (!offered) {
    if (log_source)
      zarn_log(LogKind::platform, "%s: window size %ux%u is not one the menu offers: %ux%u used", log_source,
               config->width, config->height, start.width, start.height);
    config->width = start.width;
    config->height = start.height;
  }
  // The negated test also catches a scale that is not a number.
  if (!(config->render_scale >= kMinRenderScale && config->render_scale <= kMaxRenderScale)) {
    if (log_source)
      zarn_log(LogKind::platform, "%s: renderScale %g is outside %g-%g: %g used", log_source,
               double(config->render_scale), double(kMinRenderScale), double(kMaxRenderScale),
               double(start.render_scale));
    config->render_scale = start.render_scale;
  }
}

void load_game_config_from(const std::filesystem::path& path, int console_request, GameConfig* config) {
  std::string error;
  int code = 0;
  if (auto bytes = zarn::sys::read_file(path, kMaxGameConfigBytes, &error, &code)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // An empty file passes without a line. One with text but no known key gets this single line,
    // since the parser names missing keys only after finding at least one.
    if (parse_game_config(text, config) == 0 && !text.empty())
      zarn_log(LogKind::platform, "%s: no setting recognised (a damaged file?): the start values are used", kFileName);
    validate_game_config(config, kFileName);
  } else {
    // A missing file is the first run. One that is there but cannot be read (a folder, a FIFO,
    // a device, no permission, far too long) may still hold the player's settings: it is said,
    // and never replaced by the start values.
    if (code != ENOENT) {
      config->keep_file = true;
      zarn_log(LogKind::platform, "warning: %s cannot be read (%s): the start values are used and the file is kept",
               kFileName, error.c_str());
    }
    validate_game_config(config, nullptr);
  }
  // Has to follow the parse, which fills console_in_file. The command line changes only this
  // launch's value, so a later save still writes the player's own choice.
  config->console = console_request >= 0 ? console_request == 1 : config->console_in_file;
}

void load_game_config() {
  const std::string& folder = zarn_user_dir();
  GameConfig& config = game_config();
  if (folder.empty()) {
    validate_game_config(&config, nullptr);
    config.console = console_request() >= 0 ? console_request() == 1 : config.console_in_file;
    return;
  }
  load_game_config_from(game_config_path(folder), console_request(), &config);
}

// Must emit each name in kKeys and end each line, the last included, with a newline, because
// start_value searches this text. It writes console_in_file and leaves out `console` and
// keep_file.
std::string format_game_config(const GameConfig& c) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", double(c.render_scale));  // the stream's default form
  return "width=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height) +
         "\nfullscreen=" + (c.fullscreen ? "1" : "0") + "\nrenderScale=" + scale +
         "\nskipMenu=" + (c.skip_menu ? "1" : "0") + "\nconsole=" + (c.console_in_file ? "1" : "0") +
         "\nbackend=" + backend_name(c.backend) + "\n";
}

// True for an empty folder, where there is nothing to save. The keep_file test comes before
// validation, so a refused save leaves the record untouched; otherwise the caller's record is
// corrected in place and matches the text written.
bool save_game_config(const std::string& user_folder, GameConfig* config) {
  if (user_folder.empty()) return true;
  if (config->keep_file) {
    zarn_log(LogKind::platform, "warning: %s not saved (it could not be read at start-up): the file stays as it is",
             kFileName);
    return false;
  }
  validate_game_config(config, nullptr);
  const std::string text = format_game_config(*config);
  std::string error;
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (zarn::sys::replace_file(game_config_path(user_folder), bytes, &error)) return true;
  zarn_log(LogKind::platform, "warning: game_config.ini not saved (%s): the previous file stays", error.c_str());
  return false;
}

}  // namespace zarn::platform
