// Test support: the headers of a small shared library as the dynamic loader reads them, written
// to a file: the ELF header, then two loadable segments whose file ranges end at 0x300, the
// file's own size. A test damages a field or cuts `size` before writing it.
#pragma once
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::webgpu::testing {

struct LibraryImage {
  Elf64_Ehdr eh{};
  Elf64_Phdr ph[2]{};
  size_t size = 0x300;

  LibraryImage() {
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    ph[0] = {PT_LOAD, PF_R, 0, 0, 0, 0x200, 0x200, 0x1000};
    ph[1] = {PT_LOAD, PF_R | PF_W, 0x200, 0x1200, 0x1200, 0x100, 0x800, 0x1000};
  }

  std::string write(const std::string& path) const {
    std::vector<char> bytes(size > sizeof eh + sizeof ph ? size : sizeof eh + sizeof ph);
    std::memcpy(bytes.data(), &eh, sizeof eh);
    std::memcpy(bytes.data() + sizeof eh, ph, sizeof ph);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
    return path;
  }
};

}  // namespace corvane::webgpu::testing
