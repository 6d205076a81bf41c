// The rules a file or folder name must meet to be created alike on every host file system the
// programs run on (Windows' are the strictest): no control or reserved characters, not "." or
// "..", no trailing dot or space, no device name; and the ASCII case folding such a file system
// compares names with. Both the extractor (names from the user's disc) and the test title's
// disc writer check names with these. Pure functions, any thread.
#pragma once
#include <string>
#include <string_view>

namespace zarn::sys {

// Why `name` cannot be a file name, or nullptr when it can: "empty name", "control character
// in a name", "forbidden character in a name" (one of "*/:<>?\|), "relative name", "name
// ending with a dot or a space", "reserved device name". Bytes from 0x80 on pass, unless
// `ascii_only` refuses them as "name that is not ASCII". The characters are tested in order,
// each for all three character rules.
const char* file_name_problem(std::string_view name, bool ascii_only);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 in any letter case, alone or
// before a dot.
bool is_reserved_device_name(std::string_view name);

// `text` with its ASCII letters lower-cased.
std::string fold_ascii_case(std::string_view text);

}  // namespace zarn::sys
