// Places the game's executable (main.dol) and the disc's boot files into guest RAM and gives
// the register state the console's boot ROM leaves behind. Works on a view of guest RAM
// (GuestRam) so that it needs nothing else of the CPU context; the runtime main applies the
// registers.
// Main thread, start-up only. Every offset and size from a file is checked before use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/ppc_state.h"

struct DolLoadInfo {
  uint32_t entry = 0;
  uint32_t bss_address = 0;
  uint32_t bss_size = 0;
  uint32_t lowest = 0xFFFFFFFF;  // lowest loaded address
  uint32_t end = 0;              // end of the highest loaded range
  uint32_t text_address[7] = {};
  uint32_t text_size[7] = {};
};

inline constexpr size_t kDolHeaderSize = 0x100;

// The CPU state after boot; special-purpose registers by their SPR number.
struct BootCpuState {
  uint32_t msr = 0, pc = 0, r1 = 0;
  uint64_t time_base = 0;
  struct Spr {
    uint32_t number, value;
  } sprs[10] = {};
};

// Copies the DOL's BSS (zeroed) and sections into RAM. False with a line on stderr when the
// file is too small or a range lies outside the file or outside RAM.
bool zarn_boot_load_dol(const GuestRam& ram, const uint8_t* dol, size_t size, DolLoadInfo* info);

// Low memory words, boot.bin, bi2.bin and fst.bin; fills `cpu`. `rtc_seconds` counts from
// 2000-01-01. False (nothing written) when boot.bin is unreadable.
bool zarn_boot_load_disc_files(const GuestRam& ram, const char* disc_root, const DolLoadInfo& info,
                               uint64_t rtc_seconds, BootCpuState* cpu);

// True when [offset, offset + size) lies inside a buffer of `limit` bytes, without overflow.
inline bool zarn_range_inside(uint64_t offset, uint64_t size, uint64_t limit) {
  return size <= limit && offset <= limit - size;
}
