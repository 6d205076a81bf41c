/*
 * Formats numbers as C definitions, returned as text that callers join into one source file. Array
 * lengths come from the input, so they match the initialisers. Names go in unchecked and must be
 * valid C identifiers.
 */
#include "tools/audio_data/c_source.h"

#include <cstdio>

namespace zarn::audio_data {

std::string c_byte_array(const std::string& name, std::span<const uint8_t> bytes) {
  std::string out = "const unsigned char " + name + "[" + std::to_string(bytes.size()) +
                    "] __attribute__((aligned(32))) = {";
  char item[16];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof item, "%s0x%02X,", i % 16 ? " " : "\n  ", bytes[i]);
    out += item;
  }
  // The comma left after the last item is legal in a C initialiser.
  out += "\n};\n" + c_unsigned(name + "_size", uint32_t(bytes.size()));
  return out;
}

std::string c_short_array(const std::string& name, std::span<const int16_t> values) {
  std::string out = "const short " + name + "[" + std::to_string(values.size()) + "] = {";
  for (size_t i = 0; i < values.size(); ++i) out += (i % 8 ? " " : "\n  ") + std::to_string(values[i]) + ",";
  return out + "\n};\n";
}

std::string c_unsigned(const std::string& name, uint32_t value) {
  return "const unsigned int " + name + " = " + std::to_string(value) + "u;\n";
}

}  // namespace zarn::audio_data
