// The process's own address space, in place of the system's memory queries, process memory
// reads and module enumeration: the regions of /proc/self/maps, reads that fail instead of
// faulting, and the loaded ELF modules with their build IDs. Nothing here allocates, so a crash
// report may use it after heap corruption. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zarn::sys {

// Copies n bytes at `address` of this process into `out`; false (nothing or part copied) when
// any of it is not readable. Never faults.
bool safe_read(uint64_t address, void* out, size_t n);

struct MemoryRegion {
  uint64_t start = 0, end = 0;
  bool read = false, write = false, execute = false, shared = false;
  uint64_t offset = 0;  // in the mapped file
  uint64_t inode = 0;   // 0: not backed by a file
  const char* path = "";  // the file, "[stack]", "[heap]" ...; "" for anonymous memory; valid in the callback only
  char perms[5] = {};   // as the system writes them ("rw-p")
};

// Calls fn for every region in address order until it returns false. False when the list could
// not be read.
bool for_each_region(bool (*fn)(const MemoryRegion& region, void* user), void* user);
// The region that holds `address` (its path is not kept); false when none does.
bool find_region(uint64_t address, MemoryRegion* out);

struct ModuleInfo {
  uint64_t base = 0;  // where its first mapping (file offset 0) starts
  uint64_t size = 0;  // to the end of its last mapping
  char name[64] = {};  // the file's last path component
  char build_id[41] = {};  // GNU build ID in hexadecimal (at most 20 bytes shown), "" without one
  // Its unwind table as mapped (PT_GNU_EH_FRAME, the .eh_frame_hdr section): found here from
  // the image's own headers, so that an unwinder needs no list of the dynamic loader (whose
  // lock may be held by a thread that faulted inside dlopen). 0 without one.
  uint64_t unwind_table = 0;
  uint64_t unwind_table_size = 0;
};

// The mapped files with executable code, in address order, into out[0..capacity); returns how
// many were stored.
size_t list_modules(ModuleInfo* out, size_t capacity);

// The system's vDSO, the code that the kernel maps into every process without a file: false
// when there is none or its headers cannot be read.
bool vdso_module(ModuleInfo* out);

}  // namespace zarn::sys
