/*
 * Walks the text once: a byte of 0x80 or more goes to the UTF-8 decoder, any other is judged
 * alone, and each is copied or escaped.
 */
#include "portable/printable_text.h"

#include <cstdint>

#include "portable/utf8.h"

namespace zarn {
namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool c1_control(uint32_t code_point) { return code_point >= 0x80 && code_point <= 0x9F; }

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

}  // namespace

std::string printable_text(std::string_view name, Quoting quoting) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      uint32_t code_point = 0;
      // A length of 0 means no valid sequence starts here, so only this byte is escaped and
      // decoding resumes at the next: E2 82 before a space gives two escapes.
      if (const size_t n = sys::decode_utf8(name.substr(i), &code_point)) {
        if (c1_control(code_point)) {
          // U+009B arrives as C2 9B and comes out as \xc2\x9b.
          for (size_t k = 0; k < n; ++k) append_hex(out, static_cast<unsigned char>(name[i + k]));
        } else {
          out.append(name.substr(i, n));
        }
        i += n;
        continue;
      }
      append_hex(out, c);
    } else if (control(c)) {
      append_hex(out, c);
    } else if (quoting == Quoting::escaped && (c == '\\' || c == '\'' || c == '"')) {
      out += '\\';
      out += char(c);
    } else {
      out += char(c);
    }
    ++i;
  }
  return out;
}

}  // namespace zarn
