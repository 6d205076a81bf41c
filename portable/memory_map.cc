/*
 * Turns the text of /proc/self/maps into regions, one line at a time, and hands each to a
 * callback. The region lookup and the module list are both callbacks over that walk, with their
 * state behind the user pointer. Modules are gathered from neighbouring mappings of the same
 * inode, and only after the walk are their ELF headers read for the build ID and the unwind table.
 * The vDSO takes the same header step, but its base comes from the auxiliary vector and its size
 * from its segments.
 */
#include "portable/memory_map.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

namespace zarn::sys {
namespace {

constexpr size_t kLineMax = 4096 + 128;

// Leaves p at the first character that is no hexadecimal digit, so the caller can check the
// separator: "7f10-" gives 0x7f10 with p at the dash. No digits give 0.
uint64_t parse_hex(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + uint64_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = v * 16 + uint64_t(c - 'A' + 10);
    else return v;
  }
}

uint64_t parse_decimal(const char*& p) {
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint64_t(*p - '0');
  return v;
}

void skip_blanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parse_line(char* line, MemoryRegion* r) {
  const char* p = line;
  r->start = parse_hex(p);
  if (*p++ != '-') return false;
  r->end = parse_hex(p);
  skip_blanks(p);
  // The four permission characters must exist before they are copied and indexed.
  if (std::strlen(p) < 4) return false;
  std::memcpy(r->perms, p, 4);
  r->perms[4] = 0;
  r->read = p[0] == 'r';
  r->write = p[1] == 'w';
  r->execute = p[2] == 'x';
  r->shared = p[3] == 's';
  p += 4;
  skip_blanks(p);
  r->offset = parse_hex(p);
  skip_blanks(p);
  while (*p && *p != ' ') ++p;  // device
  skip_blanks(p);
  r->inode = parse_decimal(p);
  skip_blanks(p);
  // Points into the caller's line buffer, which the next line overwrites.
  r->path = p;
  return true;
}

const char* last_component(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/') name = c + 1;
  return name;
}

// The GNU build ID and the unwind table of the ELF image mapped at `base`, read through safe
// reads; with `whole_size`, the image's size too (from its loadable segments).
void read_image_headers(uint64_t base, ModuleInfo* m, bool whole_size) {
  char* out = m->build_id;
  const size_t capacity = sizeof m->build_id;
  out[0] = 0;
  // Cleared before any check, so every early return leaves the module without a build ID or table.
  m->unwind_table = m->unwind_table_size = 0;
  Elf64_Ehdr eh;
  if (!safe_read(base, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 64)
    return;
  Elf64_Phdr ph[64];
  // The file offset of the program headers serves as a memory offset here because base is where
  // file offset 0 is mapped. The limit of 64 headers above is the size of ph.
  if (!safe_read(base + eh.e_phoff, ph, sizeof(Elf64_Phdr) * eh.e_phnum)) return;
  // The image's load bias: where the segment that holds file offset 0 was placed.
  uint64_t bias = base;
  for (int i = 0; i < eh.e_phnum; ++i)
    if (ph[i].p_type == PT_LOAD) {
      // An image linked at address 0 gets bias == base; one linked and mapped at 0x400000, with
      // offset 0, gets bias 0, so its p_vaddr values are already addresses.
      bias = base - (ph[i].p_vaddr - ph[i].p_offset);
      break;
    }
  for (int i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type == PT_GNU_EH_FRAME) {
      m->unwind_table = bias + ph[i].p_vaddr;
      m->unwind_table_size = ph[i].p_memsz;
    }
    // Grows the size to the farthest segment end. The module list passes false, since its sizes
    // come from the mappings.
    if (whole_size && ph[i].p_type == PT_LOAD && bias + ph[i].p_vaddr + ph[i].p_memsz > base + m->size)
      m->size = bias + ph[i].p_vaddr + ph[i].p_memsz - base;
  }
  for (int i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    uint8_t notes[512];
    const uint64_t size = ph[i].p_memsz < sizeof notes ? ph[i].p_memsz : sizeof notes;
    if (!safe_read(bias + ph[i].p_vaddr, notes, size)) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, notes + at, sizeof nh);
      const uint64_t name_at = at + sizeof nh;
      // Name and descriptor are each padded to a multiple of four: a 5-byte name takes 8 bytes.
      const uint64_t desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
      const uint64_t next = desc_at + ((nh.n_descsz + 3) & ~3u);
      if (next > size) break;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
        static const char kHex[] = "0123456789abcdef";
        size_t n = 0;
        // Leaves room for the final zero: with 41 bytes, the last pair goes in at n = 38 and the
        // zero at 40.
        for (uint32_t b = 0; b < nh.n_descsz && n + 2 < capacity; ++b) {
          out[n++] = kHex[notes[desc_at + b] >> 4];
          out[n++] = kHex[notes[desc_at + b] & 15];
        }
        out[n] = 0;
        return;
      }
      at = next;
    }
  }
}

struct ModuleScan {
  ModuleInfo* out;
  size_t capacity, count;
  uint64_t inode;     // of the file being gathered
  bool executable;    // it has a code mapping
  ModuleInfo current;
};

// Stores the gathered file if it has code and there is room, then clears the inode, so a second
// call stores nothing.
void finish_module(ModuleScan& s) {
  if (s.inode && s.executable && s.count < s.capacity) s.out[s.count++] = s.current;
  s.inode = 0;
  s.executable = false;
}

// Relies on address order: a region with the current inode extends the module, and any other
// region closes it. With base 0x1000, a further mapping that ends at 0x5000 makes the size 0x4000.
bool gather_module(const MemoryRegion& r, void* user) {
  ModuleScan& s = *static_cast<ModuleScan*>(user);
  const bool file = r.inode != 0 && r.path[0] == '/';
  if (file && r.inode == s.inode) {
    s.current.size = r.end - s.current.base;
    s.executable |= r.execute;
    return true;
  }
  finish_module(s);
  // Only a mapping of file offset 0 starts a module, because the ELF header is later read at its
  // base.
  if (file && r.offset == 0) {
    s.inode = r.inode;
    s.executable = r.execute;
    s.current = ModuleInfo{};
    s.current.base = r.start;
    s.current.size = r.end - r.start;
    const char* name = last_component(r.path);
    // The fresh ModuleInfo is all zeros, so a name cut to 63 bytes still ends in a zero.
    std::strncpy(s.current.name, name, sizeof s.current.name - 1);
  }
  return true;
}

}  // namespace

bool safe_read(uint64_t address, void* out, size_t n) {
  if (n == 0) return true;
  iovec local{out, n};
  iovec remote{reinterpret_cast<void*>(address), n};
  // The kernel does the copy, so an unreadable source gives an error or a short count instead of a
  // signal; both differ from n.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool for_each_region(bool (*fn)(const MemoryRegion& region, void* user), void* user) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  char line[kLineMax];
  // Kept across reads, since a line may begin in one buffer and end in the next.
  size_t line_length = 0;
  bool go_on = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && go_on; ++i) {
      if (buffer[i] != '\n') {
        if (line_length + 1 < sizeof line) line[line_length++] = buffer[i];
        continue;
      }
      line[line_length] = 0;
      line_length = 0;
      MemoryRegion r;
      if (parse_line(line, &r)) go_on = fn(r, user);
    }
    if (!go_on) break;
  }
  close(fd);
  return true;
}

bool find_region(uint64_t address, MemoryRegion* out) {
  struct Find {
    uint64_t address;
    MemoryRegion* out;
    bool found;
  } find{address, out, false};
  for_each_region(
      [](const MemoryRegion& r, void* user) {
        Find& f = *static_cast<Find*>(user);
        // Goes on only while the address lies past this region; a region that starts above it
        // means the address is in a gap.
        if (f.address < r.start || f.address >= r.end) return f.address >= r.end;
        *f.out = r;
        f.out->path = "";
        f.found = true;
        return false;
      },
      &find);
  return find.found;
}

size_t list_modules(ModuleInfo* out, size_t capacity) {
  ModuleScan scan{out, capacity, 0, 0, false, {}};
  for_each_region(gather_module, &scan);
  // The last file has no region after it to close it.
  finish_module(scan);
  for (size_t i = 0; i < scan.count; ++i) read_image_headers(out[i].base, &out[i], false);
  return scan.count;
}

bool vdso_module(ModuleInfo* out) {
  const uint64_t base = getauxval(AT_SYSINFO_EHDR);
  if (!base) return false;
  *out = ModuleInfo{};
  out->base = base;
  std::memcpy(out->name, "[vdso]", sizeof "[vdso]");
  read_image_headers(base, out, true);
  // The size stays 0 when the headers were refused, which makes it the test for failure.
  return out->size != 0;
}

}  // namespace zarn::sys
