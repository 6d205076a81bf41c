/*
 * Escapes in one pass; reading each byte as unsigned keeps those from 0x80 up out of the
 * control-byte branch, where signed ones would land.
 */
#include "portable/json_escape.h"

namespace zarn::sys {

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const unsigned char c : text) {
    if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += char(c);
  }
  return out;
}

}  // namespace zarn::sys
