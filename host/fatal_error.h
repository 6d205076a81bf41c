// The one routine that reports a fatal start-up error to the player and ends the process
// with exit code 1. Whether a dialog is shown depends on ZARN_FATAL_DIALOG and on whether the
// launch looks automated; "log" describes the dialog on stderr instead. Main thread.
#pragma once
#include <string>

namespace zarn::platform {

[[noreturn]] void fatal_error(const char* title, const char* text);

// The pieces of fatal_error, for tests.
enum class FatalDialogMode { automatic, log, off, show };
FatalDialogMode fatal_dialog_mode(const char* value, bool* recognised);
const char* fatal_dialog_mode_name(FatalDialogMode mode);
bool launch_is_automated();
// Each run of CR/LF becomes one blank; at most 4095 bytes.
std::string flatten_for_log(const char* text);

}  // namespace zarn::platform
