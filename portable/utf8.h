// Well-formed UTF-8: what a JSON file, the system's wide-character calls and the log's escaping
// need to tell apart from other bytes. Overlong forms, surrogates and code points past U+10FFFF
// are not well formed. Pure; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn::sys {

// The length of the well-formed sequence at the start of `text` (1 to 4), 0 when there is none
// or `text` is empty; `code_point`, when not null, receives its value.
size_t decode_utf8(std::string_view text, uint32_t* code_point = nullptr);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace zarn::sys
