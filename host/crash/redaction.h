// Redaction of report text on its way out: absolute paths keep only their last component, and
// the user's home folder and name become "$HOME" and "$USER". Pure functions over caller
// memory; nothing allocates, so a crash report can redact after heap corruption. Any thread.
#pragma once
#include <cstddef>

namespace zarn::platform {

// What the redaction replaces; an empty text switches its rule off.
struct RedactionNames {
  const char* home = "";       // $HOME without trailing separators (at least 4 bytes)
  const char* real_home = "";  // the same folder with its links resolved, when that differs
  const char* user = "";       // $USER (at least 3 bytes)
};

// Redacts text[begin, end) into out (at most out_capacity bytes, the rest dropped) and returns
// the bytes written. The text before `begin` is consulted only for the byte right before it.
// Rules, the first that applies at a position winning:
//  1. An absolute path ("/x/y", "C:\x", "C:/x", "\\x") that does not continue a word (the byte
//     before it is not a letter, digit, byte of 0x80 or above, or one of - . / : \ _ ~) loses
//     everything up to its last separator: "<path>/" and the last component stay. A path ends
//     at a NUL, tab, line break, '"', '*', '<', '>', '?', '|' or a comma and blank, and at a
//     blank unless the word after it goes on to a separator (a name with a blank) without
//     being an option ('-') or another path: each path of a command line is redacted alone.
//  2. The home folder (letters compared without case, '/' and '\' alike), when no name byte
//     follows it, becomes "$HOME".
//  3. The user name right after a separator, when no name byte follows it, becomes "$USER".
size_t redact(const char* text, size_t begin, size_t end, const RedactionNames& names, char* out,
              size_t out_capacity);

}  // namespace zarn::platform
