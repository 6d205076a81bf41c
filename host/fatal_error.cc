#include "host/fatal_error.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/log/log.h"
#include "runtime/user/user.h"

#if ZARN_HAVE_SDL
#include <SDL.h>
#endif

namespace zarn::platform {

namespace {

bool is_set(const char* name) { return std::getenv(name) != nullptr; }

size_t utf16_units(const char* text) {
  auto wide = zarn_utf8_to_wide(text);
  return wide ? wide->size() : std::strlen(text);
}

bool show_dialog(const char* title, const char* text) {
#if ZARN_HAVE_SDL
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
#else
  (void)title, (void)text;
  return false;
#endif
}

}  // namespace

FatalDialogMode fatal_dialog_mode(const char* value, bool* recognised) {
  if (recognised) *recognised = true;
  if (!value || !*value || strcasecmp(value, "auto") == 0) return FatalDialogMode::automatic;
  if (strcasecmp(value, "log") == 0) return FatalDialogMode::log;
  if (strcasecmp(value, "off") == 0 || std::strcmp(value, "0") == 0) return FatalDialogMode::off;
  if (strcasecmp(value, "show") == 0 || std::strcmp(value, "1") == 0) return FatalDialogMode::show;
  if (recognised) *recognised = false;
  return FatalDialogMode::automatic;
}

const char* fatal_dialog_mode_name(FatalDialogMode mode) {
  switch (mode) {
    case FatalDialogMode::log: return "log";
    case FatalDialogMode::off: return "off";
    case FatalDialogMode::show: return "show";
    default: return "auto";
  }
}

bool launch_is_automated() {
  for (const char* name : {"ZARN_WINDOW", "ZARN_USER_DIR", "ZARN_INPUT", "ZARN_INPUT_FRAMES", "ZARN_STOP_AT",
                           "ZARN_STOP_FRAME", "ZARN_CAPTURE_DIR", "ZARN_RTC"}) {
    if (is_set(name)) return true;
  }
  const char* no_focus = std::getenv("ZARN_NO_FOCUS");
  if (no_focus && *no_focus && std::strcmp(no_focus, "0") != 0) return true;
  const char* menu = std::getenv("ZARN_SETUP_MENU_AUTO");
  return menu && *menu;
}

std::string flatten_for_log(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p && out.size() < 4095;) {
    if (*p == '\r' || *p == '\n') {
      while (*p == '\r' || *p == '\n') ++p;
      out += ' ';
    } else {
      out += *p++;
    }
  }
  return out;
}

void fatal_error(const char* title, const char* text) {
  if (!title) title = "Error";
  if (!text) text = "";
  std::string flat = flatten_for_log(text);
  std::fprintf(stderr, "zarn: fatal error: %s: %s\n", title, flat.c_str());
  if (zarn_log_file() != stderr) zarn_log(LogKind::platform, "fatal error: %s: %s", title, flat.c_str());

  const char* value = std::getenv("ZARN_FATAL_DIALOG");
  bool recognised = true;
  FatalDialogMode mode = fatal_dialog_mode(value, &recognised);
  if (!recognised) std::fprintf(stderr, "zarn: ZARN_FATAL_DIALOG=%s ignored (auto, log, off or show)\n", value);
  bool automated = launch_is_automated();
  bool automatic_would_show = !automated;
  bool show = mode == FatalDialogMode::show || (mode == FatalDialogMode::automatic && automatic_would_show);
  if (mode == FatalDialogMode::log) {
    std::string escaped;
    for (const char* p = text; *p; ++p) {
      if (*p == '\n') {
        escaped += "\\n";
      } else {
        escaped += *p;
      }
    }
    std::fprintf(stderr,
                 "zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would %s it): title "
                 "\"%s\", %zu UTF-16 units of text \"%s\"\n",
                 automatic_would_show ? "show" : "not show", title, utf16_units(text), escaped.c_str());
  }
  zarn_log(LogKind::platform, "fatal error: dialog %s (ZARN_FATAL_DIALOG %s, %s launch); exit code 1",
           show ? "shown" : "not shown", fatal_dialog_mode_name(mode), automated ? "automated" : "player");
  std::fflush(stdout);
  std::fflush(stderr);
  if (show) show_dialog(title, text);
  std::exit(1);
}

}  // namespace zarn::platform
