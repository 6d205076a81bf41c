/*
 * Rewrites a copy of the name byte by byte, keeping its length, then may refuse the result.
 */
#include "platform/input/device_name.h"

#include <cstdint>

namespace corvane::input {
namespace {

// Unsigned, so UTF-8 bytes from 0x80 up never compare as negative.
bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::optional<std::string> file_name_part(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || control(static_cast<unsigned char>(c))) c = '_';
  if (out.find("..") != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace corvane::input
