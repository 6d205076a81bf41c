// Text from outside the program (a file's bytes, a device's name, a setting's value) made safe
// to quote in a log line: it can neither forge a line nor drive the terminal. Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace zarn {

// Control characters (a bare CR, ESC, NUL, ...), bytes that are not UTF-8, backslashes and
// both quotation marks escaped (\xNN, \\, \', \"); everything else as it stands.
std::string printable_text(std::string_view text);

}  // namespace zarn
