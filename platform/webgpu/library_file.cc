#include "platform/webgpu/library_file.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "portable/files.h"
#include "portable/read_at.h"

namespace corvane::webgpu {
namespace {

// The ELF identity of this program, which a library must share to be loaded into it.
static_assert(sizeof(void*) == 8, "the check reads 64-bit ELF headers");
#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = EM_X86_64;
constexpr const char* kOwnMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = EM_AARCH64;
constexpr const char* kOwnMachineName = "AArch64";
#else
#error "the ELF machine of this target is not known"
#endif
constexpr unsigned char kOwnData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

const char* data_name(unsigned char data) {
  return data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "unknown";
}

const char* type_name(uint16_t type) {
  switch (type) {
    case ET_REL: return "a relocatable object";
    case ET_EXEC: return "an executable";
    case ET_CORE: return "a core dump";
    default: return "unknown";
  }
}

// Reads exactly `n` bytes at `offset`; else why not, as a file's problem (EIO for a file that
// ended early).
bool read_exactly(int fd, const std::string& path, uint64_t offset, void* out, size_t n, std::string* problem) {
  int error = 0;
  if (zarn::sys::read_at(fd, offset, out, n, &error) == n) return true;
  *problem = zarn::sys::file_problem(path, error != 0 ? error : EIO, zarn::sys::FileUse::read);
  return false;
}

// The loader's search goes past a file of another class or machine: 32-bit and 64-bit
// libraries may share a folder.
LibraryFileCheck searched_past(std::string problem) { return {std::move(problem), true}; }

LibraryFileCheck problem_of(int fd, const std::string& path) {
  using zarn::sys::file_problem;
  using zarn::sys::FileUse;
  struct stat st {};
  if (fstat(fd, &st) != 0) return {file_problem(path, errno, FileUse::read)};
  const uint64_t size = uint64_t(st.st_size);

  Elf64_Ehdr eh{};
  const size_t head = size < sizeof eh ? size_t(size) : sizeof eh;
  std::string problem;
  if (!read_exactly(fd, path, 0, &eh, head, &problem)) return {problem};
  if (head < SELFMAG || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return {"not a shared library (no ELF header)"};
  if (head < sizeof eh) return {fmt::format("truncated: {} bytes, its ELF header needs {}", size, sizeof eh)};
  if (eh.e_ident[EI_CLASS] != ELFCLASS64)
    return searched_past(eh.e_ident[EI_CLASS] == ELFCLASS32
                             ? "not for this machine: a 32-bit ELF file, this program is 64-bit"
                             : fmt::format("not for this machine: ELF class {}, this program is 64-bit",
                                           unsigned(eh.e_ident[EI_CLASS])));
  if (eh.e_ident[EI_DATA] != kOwnData)
    return {fmt::format("not for this machine: {} ELF data ({}), this program is {}", data_name(eh.e_ident[EI_DATA]),
                        unsigned(eh.e_ident[EI_DATA]), data_name(kOwnData))};
  if (eh.e_machine != kOwnMachine)
    return searched_past(fmt::format("not for this machine: ELF machine {}, this program runs on {} ({})",
                                     unsigned(eh.e_machine), unsigned(kOwnMachine), kOwnMachineName));
  if (eh.e_type != ET_DYN)
    return {fmt::format("not a shared library: ELF type {} ({})", unsigned(eh.e_type), type_name(eh.e_type))};
  if (eh.e_phentsize != sizeof(Elf64_Phdr))
    return {fmt::format("damaged: program header entries of {} bytes, not {}", unsigned(eh.e_phentsize),
                        sizeof(Elf64_Phdr))};

  const uint64_t table = uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr);
  uint64_t table_end = 0;
  if (__builtin_add_overflow(eh.e_phoff, table, &table_end))
    return {fmt::format("damaged: its program headers start at 0x{:X}", eh.e_phoff)};
  if (table_end > size) return {fmt::format("truncated: {} bytes, its program headers need {}", size, table_end)};
  std::vector<Elf64_Phdr> headers(eh.e_phnum);
  if (!read_exactly(fd, path, eh.e_phoff, headers.data(), size_t(table), &problem)) return {problem};

  // The loader maps each loadable segment's file range; a page of it past the file's end is
  // the bus error.
  uint64_t needed = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    const Elf64_Phdr& ph = headers[i];
    if (ph.p_type != PT_LOAD) continue;
    uint64_t end = 0;
    if (__builtin_add_overflow(ph.p_offset, ph.p_filesz, &end))
      return {fmt::format("damaged: segment {}'s file range (offset 0x{:X}, 0x{:X} bytes) ends past any file", i,
                          ph.p_offset, ph.p_filesz)};
    if (end > needed) needed = end;
  }
  if (needed > size) return {fmt::format("truncated: {} bytes, its segments need {}", size, needed)};
  return {};
}

}  // namespace

LibraryFileCheck check_library_file(const std::string& path) {
  int code = 0;
  const int fd = zarn::sys::open_for_reading(path, nullptr, &code);
  if (fd < 0) {
    // A folder or a device the loader would open and fail to read, and a FIFO it would wait on
    // for ever: neither is gone past.
    const bool past = zarn::sys::is_absent(code) || code == EACCES;
    return {zarn::sys::file_problem(path, code, zarn::sys::FileUse::read), past};
  }
  LibraryFileCheck check = problem_of(fd, path);
  close(fd);
  return check;
}

std::string library_file_problem(const std::string& path) { return check_library_file(path).problem; }

}  // namespace corvane::webgpu
