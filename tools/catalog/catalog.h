// The SDK signature catalog generator: from a PowerPC ELF with symbols, the size, first word,
// first-word mask and masked CRC-32 of every function of the SDK name list, in list order.
// A name the input lacks (or whose bytes are not in the file) is marked absent (size 0).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/elf/elf32.h"

namespace zarn::catalog {

struct Entry {
  std::string name;
  uint32_t size = 0, hash = 0, first_word = 0, first_mask = 0;
};

std::vector<Entry> build(const zarn::elf::File& file, const std::vector<std::string>& names);
// The C++ source of the runtime's constant catalog (zarn_sdk_catalog, zarn_sdk_catalog_count).
std::string emit_source(const std::vector<Entry>& entries, const std::string& input_name);
// One name a line; blank lines and lines starting with '#' are skipped.
std::vector<std::string> parse_names(const std::string& text);

}  // namespace zarn::catalog
