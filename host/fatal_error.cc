/*
 * Turns a fatal start-up error into a line on stderr, a log entry and, when allowed, a modal
 * dialog. report_fatal_error puts an exhausted descriptor limit ahead of the message, prints it,
 * and then combines the ZARN_FATAL_DIALOG mode with the launch kind to decide on the dialog. The
 * launch kind comes from environment variables, read afresh at each call. fatal_error adds the
 * exit with code 1; other callers of report_fatal_error end the process themselves.
 */
#include "host/fatal_error.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portable/ascii_case.h"
#include "portable/open_file_limit.h"
#include "portable/printable_text.h"
#include "runtime/log/fatal_line.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {

namespace {

// In the environment at all: for the launch kind an empty value counts too.
bool in_environment(const char* name) { return std::getenv(name) != nullptr; }

// A start-up step that found no descriptor left failed at whatever it meant to open: the player
// must raise the limit, not mend that file, so the limit comes first.
std::string with_cause(const char* message) {
  if (!sys::out_of_descriptors()) return message;
  return "The game cannot open the files it needs: " + sys::open_file_limit_problem() +
         ". Raise the limit (for example with \"ulimit -n 4096\" in the shell that starts the game) and start "
         "again.\n\n" +
         message;
}

// The length of the text in UTF-16 units, or -1 when the conversion gives no result.
long utf16_units(const char* text) {
  auto wide = zarn_utf8_to_wide(text);
  return wide ? long(wide->size()) : -1;
}

}  // namespace

const char* automated_launch_setting() {
  // The order matters when several are set: the first one in this list is the name returned.
  for (const char* name : {"ZARN_WINDOW", "ZARN_USER_DIR", "ZARN_INPUT", "ZARN_INPUT_FRAMES", "ZARN_STOP_AT",
                           "ZARN_STOP_FRAME", "ZARN_CAPTURE_DIR", "ZARN_RTC"}) {
    if (in_environment(name)) return name;
  }
  return nullptr;
}

bool is_automated_launch() { return automated_launch_setting() != nullptr; }

bool no_focus_requested() {
  const char* v = std::getenv("ZARN_NO_FOCUS");
  // Only the exact text "0" switches it off; "00" still requests no focus.
  return v && *v && std::strcmp(v, "0") != 0;
}

bool is_player_launch() {
  if (is_automated_launch() || no_focus_requested()) return false;
  const char* menu = std::getenv("ZARN_SETUP_MENU_AUTO");
  return !(menu && *menu);
}

FatalDialogMode fatal_dialog_mode(const char* value, bool* recognised) {
  if (recognised) *recognised = true;
  // Unset and empty are accepted as automatic, so `recognised` stays true for them; only a value
  // that passes all four tests is reported as unknown.
  if (!value || !*value || sys::equals_ignoring_ascii_case(value, "auto")) return FatalDialogMode::automatic;
  if (sys::equals_ignoring_ascii_case(value, "log")) return FatalDialogMode::log;
  if (sys::equals_ignoring_ascii_case(value, "off") || std::strcmp(value, "0") == 0) return FatalDialogMode::off;
  if (sys::equals_ignoring_ascii_case(value, "show") || std::strcmp(value, "1") == 0) return FatalDialogMode::show;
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

bool show_error_dialog(const char* title, const char* text, std::string* why) {
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0) return true;
  // Fetched right after the failure, since a later SDL call may replace the error text.
  if (why) *why = SDL_GetError();
  return false;
}

void report_fatal_error(const char* title, const char* message, int exit_code) {
  if (!title) title = "Error";
  const std::string text = with_cause(message ? message : "");
  // `message` now points into `text`, which must therefore stay alive and unchanged until the
  // function returns.
  message = text.c_str();
  const std::string flat = print_fatal_error_line(title, message);
  // When the log goes to stderr the line above is already there, and logging it would print it
  // twice.
  if (zarn_log_file() != stderr) zarn_log(LogKind::platform, "fatal error: %s: %s", title, flat.c_str());

  const char* value = std::getenv("ZARN_FATAL_DIALOG");
  bool recognised = true;
  const FatalDialogMode mode = fatal_dialog_mode(value, &recognised);
  // `value` cannot be null here, because null counts as recognised.
  if (!recognised)
    std::fprintf(stderr, "zarn: ZARN_FATAL_DIALOG=%s ignored (auto, log, off or show)\n", printable_text(value).c_str());
  const bool player = is_player_launch();
  if (mode == FatalDialogMode::log) {
    std::string escaped;
    // Each newline becomes a backslash and an n, which keeps the description of a multi-line
    // dialog on one stderr line.
    for (const char* p = message; *p; ++p) escaped += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    std::fprintf(stderr,
                 "zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would %s it): title "
                 "\"%s\", %ld UTF-16 units, text \"%s\"\n",
                 player ? "show" : "not show", title, utf16_units(message), escaped.c_str());
  }
  // "show" overrides the launch kind, while "log" and "off" suppress the dialog even for a player.
  const bool show = mode == FatalDialogMode::show || (mode == FatalDialogMode::automatic && player);
  // The dialog blocks until it is closed, so buffered output is written out first and can be read
  // meanwhile.
  zarn_flush_stdout();
  std::fflush(stderr);
  // Logged once the dialog is over, as it went: a dialog that SDL cannot show (no display, no
  // video driver) leaves the message on stderr alone.
  std::string why;
  // The dialog is tried only if `show` holds; `why` is filled only when that attempt fails.
  const bool shown = show && show_error_dialog(title, message, &why);
  const std::string outcome = shown ? "shown" : show ? "could not be shown (" + why + ")" : "not shown";
  zarn_log(LogKind::platform, "fatal error: dialog %s (ZARN_FATAL_DIALOG %s, %s launch); exit code %d",
           outcome.c_str(), fatal_dialog_mode_name(mode), player ? "player" : "automated", exit_code);
  if (show && !shown)
    std::fprintf(stderr, "zarn: the error dialog could not be shown: %s\n",
                 why.c_str());
  std::fflush(stderr);
}

void fatal_error(const char* title, const char* message) {
  report_fatal_error(title, message, 1);
  // std::exit runs the atexit handlers and destroys static objects, but not the locals of the
  // calling functions.
  std::exit(1);
}

}  // namespace zarn::platform
