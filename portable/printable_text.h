// Text from outside the program (a file's bytes, a device's name, a setting's value) made safe
// to quote in a log line: it can neither forge a line nor drive the terminal. Pure; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// How a backslash and the quotation marks are shown. Escaped in a log line, where every escape
// must read back as one; as they stand in a line whose readers take a name as it stands
// (ostrum's output lines, whose Windows paths hold backslashes): only the bytes that could break
// the line or drive the terminal are escaped there.
enum class Quoting : uint8_t { escaped, as_they_stand };

// Control characters (a bare CR, ESC, NUL, ..., and the C1 controls of U+0080 to U+009F, which
// a terminal may obey when UTF-8 carries them) and bytes that are not UTF-8 escaped (\xNN, every
// byte of such a character), and with `Quoting::escaped` backslashes and both quotation marks
// too (\\, \', \"); everything else as it stands.
std::string printable_text(std::string_view text, Quoting quoting = Quoting::escaped);

}  // namespace zarn
