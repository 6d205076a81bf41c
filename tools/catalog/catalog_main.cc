// zarn_catalog ELF NAMES OUTPUT.cc: writes the SDK signature catalog of the ELF's functions.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "portable/files.h"
#include "tools/catalog/catalog.h"

// Exit status is 2 for a wrong argument count and 1 for a failed read, parse or write. Names that
// the ELF lacks do not fail the run; they only lower the printed count.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zarn_catalog ELF NAMES OUTPUT.cc\n");
    return 2;
  }
  auto elf_bytes = zarn::sys::read_file(argv[1]);
  auto names_bytes = zarn::sys::read_file(argv[2]);
  if (!elf_bytes || !names_bytes) {
    // When both reads fail the message names the ELF, because elf_bytes is the one tested here.
    std::fprintf(stderr, "zarn_catalog: cannot read %s\n", elf_bytes ? argv[2] : argv[1]);
    return 1;
  }
  zarn::elf::File file;
  std::string error;
  if (!zarn::elf::parse(std::move(*elf_bytes), &file, &error)) {
    std::fprintf(stderr, "zarn_catalog: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  auto names = zarn::catalog::parse_names(std::string(names_bytes->begin(), names_bytes->end()));
  auto entries = zarn::catalog::build(file, names);
  std::string source = zarn::catalog::emit_source(entries, argv[1]);
  std::string err;
  // The source is complete in memory before this call, so an earlier failure leaves the output
  // path untouched.
  if (!zarn::sys::replace_file(argv[3], std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(source.data()), source.size()), &err)) {
    std::fprintf(stderr, "zarn_catalog: cannot write %s: %s\n", argv[3], err.c_str());
    return 1;
  }
  size_t present = 0;
  for (const auto& e : entries) present += e.size ? 1 : 0;
  std::printf("zarn_catalog: %zu of %zu SDK functions found in %s\n", present, entries.size(), argv[1]);
  return 0;
}
