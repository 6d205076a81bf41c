// The one JSON string escaping of the programs' own files (the manifest that ostrum and the
// disc-image writer leave beside an extraction): the inside of a JSON string, without its
// quotes. Pure; any thread.
#pragma once
#include <string>
#include <string_view>

namespace zarn::sys {

// Each byte 0x00 to 0x1F becomes \u and four lower-case hexadecimal digits (0x0A gives \u000a);
// the double quote and the backslash get a backslash before them; every other byte (0x7F and
// every byte from 0x80 up included) is copied as it is, so UTF-8 text stays UTF-8. No short
// escapes, and the slash is not escaped.
std::string json_escape(std::string_view text);

}  // namespace zarn::sys
