// Cutting a text at delimiter characters, for the lists and scripts read from the environment.
// The caller says what becomes of the empty parts (between two delimiters and at either end):
// the scripted-input lists and the host's number lists drop them; the key scripts keep them, so
// that an entry with an empty field is refused. Pure.
#pragma once
#include <string>
#include <string_view>
#include <vector>

enum class EmptyParts { drop, keep };

// Cuts `text` at every character of `delimiters`. With keep, "a;;b;" gives "a", "", "b", ""
// and "" gives one empty part; with drop, "a;;b;" gives "a", "b" and "" gives none.
std::vector<std::string> zarn_split_text(std::string_view text, std::string_view delimiters, EmptyParts empty);

// The two cuts by the names their callers know them by: tokens drop the empty parts (the
// host's lists, the scripted-input entries); the input split keeps them (the key scripts).
inline std::vector<std::string> zarn_split_tokens(std::string_view text, std::string_view delimiters) {
  return zarn_split_text(text, delimiters, EmptyParts::drop);
}
inline std::vector<std::string> zarn_input_split(std::string_view text, char delimiter) {
  return zarn_split_text(text, std::string_view(&delimiter, 1), EmptyParts::keep);
}
