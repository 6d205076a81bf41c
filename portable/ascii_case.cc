/*
 * Compares and folds text byte by byte through lower_ascii, with no locale involved.
 */
#include "portable/ascii_case.h"

namespace zarn::sys {

std::string fold_ascii_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = lower_ascii(c);
  return folded;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view end) {
  // The size test comes first, as the unsigned subtraction would wrap for a longer ending.
  return text.size() >= end.size() && equals_ignoring_ascii_case(text.substr(text.size() - end.size()), end);
}

}  // namespace zarn::sys
