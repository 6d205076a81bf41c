/*
 * Turns arbitrary bytes into text fit for a message: well-formed UTF-8 and ordinary ASCII pass
 * through, control bytes and stray high bytes become \xNN, and quotes and backslashes gain a
 * backslash.
 */
#include "runtime/log/printable_text.h"

#include <cstdint>

namespace zarn {
namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

// The length of the well-formed UTF-8 sequence at `s`, 0 when there is none.
size_t utf8_length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = 0;
  uint32_t min = 0, cp = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000, cp = c & 0x07;
  else return 0;
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The lead byte alone still admits bad values: E0 80 80 decodes to 0, below min 0x800; ED A0 80
  // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string printable_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      if (const size_t n = utf8_length(name.substr(i))) {
        out.append(name.substr(i, n));
        i += n;
        continue;
      }
      // Only this byte is escaped; the scan resumes at the next one, so valid text after a broken
      // sequence survives.
      append_hex(out, c);
    } else if (control(c)) {
      append_hex(out, c);
    } else if (c == '\\' || c == '\'' || c == '"') {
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
