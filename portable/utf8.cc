/*
 * Decodes one UTF-8 sequence at a time and checks whole texts by stepping from one sequence to the
 * next.
 */
#include "portable/utf8.h"

#include "portable/utf16.h"

namespace zarn::sys {

size_t decode_utf8(std::string_view text, uint32_t* code_point) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t least = 0, value = 0;
  if (lead < 0x80) length = 1, value = lead;
  else if (lead >= 0xC2 && lead <= 0xDF) length = 2, least = 0x80, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, least = 0x800, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, least = 0x10000, value = lead & 0x07;
  else return 0;
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (byte(i) & 0x3F);
  }
  // The lead byte alone cannot rule out overlong forms: F0 82 82 AC also yields 0x20AC, below the
  // least value for four bytes.
  if (value < least || value > 0x10FFFF || is_surrogate(value)) return 0;
  if (code_point) *code_point = value;
  return length;
}

bool is_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = decode_utf8(text.substr(i));
    // Length 0 must end the loop, which would otherwise stand still; empty text never enters it
    // and is valid.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zarn::sys
