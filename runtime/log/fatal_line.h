// The one stderr line of a fatal start-up error, "zarn: fatal error: TITLE: TEXT", whoever ends
// the start: the host's fatal-error routine, or the boot checks' own end when no host set one.
// Any thread (one fprintf).
#pragma once
#include <string>

namespace zarn {

// Every run of CR and LF becomes one blank, a run at either end is dropped; at most 4095 bytes.
std::string collapse_newlines(const char* text);

// Writes "zarn: fatal error: TITLE: TEXT\n" on stderr with the text collapsed to one line (a
// null title reads "Error", a null text is empty) and returns that one-line text.
std::string print_fatal_error_line(const char* title, const char* text);

}  // namespace zarn
