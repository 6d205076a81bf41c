// zarn_dol: converts a linked PowerPC executable (ELF) into a DOL.
// Usage: zarn_dol INPUT.elf OUTPUT.dol
#include <cstdio>

#include "portable/files.h"
#include "tools/dol/dol.h"
#include "tools/dol/dol_from_elf.h"

// Returns 2 for wrong usage, 1 when reading, converting or writing fails, and 0 on success. The
// DOL is built completely in memory first, so a failed conversion does not touch the output path.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zarn_dol INPUT.elf OUTPUT.dol\n");
    return 2;
  }
  auto bytes = zarn::sys::read_file(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "zarn_dol: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string error;
  zarn::elf::File elf;
  zarn::dol::Image image;
  std::vector<uint8_t> dol;
  // Evaluation stops at the first stage that fails, so `error` holds that stage's message.
  if (!zarn::elf::parse(std::move(*bytes), &elf, &error) ||
      !zarn::dol::image_from_elf(elf, &image, &error) || !zarn::dol::write_dol(image, &dol, &error)) {
    std::fprintf(stderr, "zarn_dol: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!zarn::sys::replace_file(argv[2], dol, &error)) {
    std::fprintf(stderr, "zarn_dol: cannot write %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  return 0;
}
