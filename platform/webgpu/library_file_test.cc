/*
 * Drives library_file_problem with small library files and compares the whole refusal text. Each
 * case starts from a well-formed image, damages one field or cuts the size, writes the image below
 * a temporary folder and lets the check read it back from disk. The check stops at the first
 * problem it meets, so each text also pins the order of the checks. A folder and a missing name
 * come last, as paths that no image stands behind.
 */
#include "platform/webgpu/library_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/webgpu/testing/library_image.h"
#include "portable/testing/temp_dir.h"

namespace {

using Image = corvane::webgpu::testing::LibraryImage;

// The texts name x86-64, the machine this program is built for.
TEST(LibraryFileTest, TheHeadersMustBeOfThisMachineAndTheFileHoldEverySegment) {
  zarn::testing::TempDir dir("library-file");
  // The sums behind the texts: program headers moved to 0x2F0 (752) need 752 + 2 * 56 = 864 bytes,
  // past the file's 768. Segment 0 stretched to 0x10000 ends at 65536, so the largest end counts,
  // not the last segment's. The two offsets near the top of 64 bits overflow once a length is
  // added, and the sum must be caught before it is compared with the size.
  const struct {
    const char* what;
    std::function<void(Image&)> damage;
    std::string problem;  // empty: the file passes
  } cases[] = {
      {"whole", [](Image&) {}, ""},
      // The bss of a segment (memory size past its file size) is no part of the file.
      {"a segment with zero fill", [](Image& i) { i.ph[1].p_memsz = 0x100000; }, ""},
      {"cut inside the last segment", [](Image& i) { i.size = 0x2C0; }, "truncated: 704 bytes, its segments need 768"},
      {"cut short of the first segment", [](Image& i) { i.size = 0x100; }, "truncated: 256 bytes, its segments need 768"},
      {"a segment that ends later than the others",
       [](Image& i) { i.ph[0].p_filesz = 0x10000; }, "truncated: 768 bytes, its segments need 65536"},
      {"program headers past the end", [](Image& i) { i.eh.e_phoff = 0x2F0; },
       "truncated: 768 bytes, its program headers need 864"},
      {"program headers at an offset that wraps", [](Image& i) { i.eh.e_phoff = ~uint64_t(0) - 8; },
       "damaged: its program headers start at 0xFFFFFFFFFFFFFFF7"},
      {"a segment range that wraps", [](Image& i) { i.ph[1].p_offset = ~uint64_t(0) - 0x10; },
       "damaged: segment 1's file range (offset 0xFFFFFFFFFFFFFFEF, 0x100 bytes) ends past any file"},
      {"cut inside the ELF header", [](Image& i) { i.size = 40; }, "truncated: 40 bytes, its ELF header needs 64"},
      {"empty", [](Image& i) { i.size = 0; }, "not a shared library (no ELF header)"},
      {"no ELF magic", [](Image& i) { i.eh.e_ident[EI_MAG1] = 'e'; }, "not a shared library (no ELF header)"},
      {"32-bit", [](Image& i) { i.eh.e_ident[EI_CLASS] = ELFCLASS32; },
       "not for this machine: a 32-bit ELF file, this program is 64-bit"},
      {"an unknown class", [](Image& i) { i.eh.e_ident[EI_CLASS] = 7; },
       "not for this machine: ELF class 7, this program is 64-bit"},
      {"big-endian", [](Image& i) { i.eh.e_ident[EI_DATA] = ELFDATA2MSB; },
       "not for this machine: big-endian ELF data (2), this program is little-endian"},
      {"another machine", [](Image& i) { i.eh.e_machine = EM_AARCH64; },
       "not for this machine: ELF machine 183, this program runs on 62 (x86-64)"},
      {"an executable", [](Image& i) { i.eh.e_type = ET_EXEC; }, "not a shared library: ELF type 2 (an executable)"},
      {"an object file", [](Image& i) { i.eh.e_type = ET_REL; },
       "not a shared library: ELF type 1 (a relocatable object)"},
      {"program header entries of another size", [](Image& i) { i.eh.e_phentsize = 32; },
       "damaged: program header entries of 32 bytes, not 56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one case's damage does not carry over into the next.
    Image image;
    c.damage(image);
    // `write` returns the path it was given once its stream is closed, so the check reads a
    // complete file. The cases overwrite the same lib.so.
    EXPECT_EQ(corvane::webgpu::library_file_problem(image.write(dir / "lib.so")), c.problem);
  }
  // What is not a regular file is worded as every refused input file is.
  EXPECT_EQ(corvane::webgpu::library_file_problem(dir.path()), "not a regular file (a folder)");
  EXPECT_EQ(corvane::webgpu::library_file_problem(dir / "none.so"), "not found (No such file or directory)");
}

}  // namespace
