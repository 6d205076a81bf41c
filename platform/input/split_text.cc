/*
 * Walks the text once from delimiter to delimiter, copying out each part.
 */
#include "platform/input/split_text.h"

std::vector<std::string> zarn_split_text(std::string_view text, std::string_view delimiters, EmptyParts empty) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t at = text.find_first_of(delimiters, start);
    const size_t end = at == std::string_view::npos ? text.size() : at;
    if (end > start || empty == EmptyParts::keep) parts.emplace_back(text.substr(start, end - start));
    // Checked after the push, so that "b;" still yields its last, empty part.
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}
