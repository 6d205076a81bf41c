// ASCII letter case, the one folding every part uses: file systems that compare names without
// regard to case (the extractor, the disc writer), and words a setting takes in any case.
// Only A-Z and a-z are folded; every other byte (UTF-8 and Shift-JIS bytes too) stays as it is.
// Free functions, any thread.
#pragma once
#include <string>
#include <string_view>

namespace zarn::sys {

// `c` lower-cased when it is an ASCII capital.
constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `text` with its ASCII letters lower-cased.
std::string fold_ascii_case(std::string_view text);

// The whole texts are equal once their ASCII letters are lower-cased.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// `text` ends with `end`, their ASCII letters lower-cased (a file name's suffix, say).
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view end);

}  // namespace zarn::sys
