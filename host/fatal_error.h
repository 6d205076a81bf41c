// The one routine that reports a fatal start-up error to the player and ends the process
// with exit code 1 (or lets its caller end it with another), and the launch kind it depends on.
// The error goes to stderr (and to the log when that is a file); a modal dialog is shown in
// ZARN_FATAL_DIALOG mode "show", and in mode "auto" only for a player's launch: automated
// launches (tests, scripted runs) never show one. Mode "log" describes the dialog on stderr
// instead. A process that has used up its open-file limit when the error is reported is told so
// first: that, not the file the step failed at, is then what to mend. Main thread.
#pragma once
#include <string>

#include "runtime/log/fatal_line.h"

namespace zarn::platform {

[[noreturn]] void fatal_error(const char* title, const char* message);
// All of fatal_error but the end of the process: the error on stderr and in the log, the dialog
// as the mode and the launch kind decide (returning once the player closed it), and the log
// line that says how it went with `exit_code`, the code the caller then ends the process with.
// For a start-up that ends with another code than 1 (a game whose SDK OS is not recognized: 2).
void report_fatal_error(const char* title, const char* message, int exit_code);

// Any of ZARN_WINDOW, ZARN_USER_DIR, ZARN_INPUT, ZARN_INPUT_FRAMES, ZARN_STOP_AT,
// ZARN_STOP_FRAME, ZARN_CAPTURE_DIR, ZARN_RTC set (empty counts as set).
bool is_automated_launch();
// The first of those that is set, which makes the launch automated; null for none.
const char* automated_launch_setting();
// ZARN_NO_FOCUS set, not empty and not exactly "0".
bool no_focus_requested();
// Neither automated nor without focus, and ZARN_SETUP_MENU_AUTO unset or empty.
bool is_player_launch();

enum class FatalDialogMode { automatic = 0, log = 1, off = 2, show = 3 };
// From a ZARN_FATAL_DIALOG value (null: unset); `recognised` false for a value outside the set,
// which gives automatic.
FatalDialogMode fatal_dialog_mode(const char* value, bool* recognised);
const char* fatal_dialog_mode_name(FatalDialogMode mode);

// The text of the stderr line and of the log's line: one line (runtime/log/fatal_line.h).
using zarn::collapse_newlines;
// The modal error dialog (SDL's message box); returns when the player closes it: true, or
// false at once when no dialog could be shown, with SDL's reason in `why`.
bool show_error_dialog(const char* title, const char* text, std::string* why = nullptr);

}  // namespace zarn::platform
