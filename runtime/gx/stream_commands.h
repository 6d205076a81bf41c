// Test support, header only: the GX stream as a list of readable commands.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "portable/byte_order.h"

namespace zarn::gx::testing {

// The register writes of a stream, one line each: "BP 61000123", "CP 50 00000600",
// "XF 1006 00000000" (one line per word of a longer load), "INVAL", "CALL 80001000 00000020",
// "DRAW 90 0003" (its vertex bytes are skipped when `vertex_size` is given, else the rest is
// listed as "BYTES n"). Keeps tests readable where a native writes many words.
inline std::vector<std::string> commands(const std::vector<uint8_t>& b, uint32_t vertex_size = 0) {
  std::vector<std::string> out;
  char line[64];
  auto be32 = [&](size_t at) { return portable::load_be32(&b[at]); };
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t op = b[i];
    if (op == 0x61 && i + 5 <= b.size()) {
      std::snprintf(line, sizeof line, "BP %08X", be32(i + 1));
      i += 5;
    } else if (op == 0x08 && i + 6 <= b.size()) {
      std::snprintf(line, sizeof line, "CP %02X %08X", b[i + 1], be32(i + 2));
      i += 6;
    } else if (op == 0x10 && i + 5 <= b.size()) {
      const uint32_t header = be32(i + 1), count = (header >> 16) + 1;
      if (i + 5 + 4 * count > b.size()) break;
      for (uint32_t k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "XF %04X %08X", (header + k) & 0xFFFF, be32(i + 5 + 4 * k));
        out.push_back(line);
      }
      i += 5 + 4 * count;
      continue;
    } else if (op == 0x48) {
      std::snprintf(line, sizeof line, "INVAL");
      i += 1;
    } else if (op == 0x40 && i + 9 <= b.size()) {
      std::snprintf(line, sizeof line, "CALL %08X %08X", be32(i + 1), be32(i + 5));
      i += 9;
    } else if (op >= 0x80 && op < 0xC0 && i + 3 <= b.size()) {
      const uint32_t count = portable::load_be16(&b[i + 1]);
      std::snprintf(line, sizeof line, "DRAW %02X %04X", op, count);
      i += 3;
      if (vertex_size) {
        i += size_t(vertex_size) * count;
      } else if (i < b.size()) {
        out.push_back(line);
        std::snprintf(line, sizeof line, "BYTES %zu", b.size() - i);
        i = b.size();
      }
    } else {
      std::snprintf(line, sizeof line, "BYTES %zu", b.size() - i);
      i = b.size();
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace zarn::gx::testing
