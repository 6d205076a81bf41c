// Guest addresses and the RAM offsets they name. Main RAM is seen through two mirrors, the cached
// one at 0x80000000 and the uncached one at 0xC0000000, and its bytes also have their physical
// addresses from 0. Three rules read an address, each for its own callers:
//   mirror_offset: either mirror only. What the memory functions and GuestRam serve from RAM;
//     a physical address is the slow path's (bus_read, bus_write) to decide.
//   mirror_or_physical_offset: either mirror, and a lower address taken as physical. For what
//     names RAM by any of its addresses without making a guest access: the natives' bulk
//     transfers (resolve_addr), the run loop's "PC in RAM" stop line, --dump and the crash
//     report's walk of the guest stack.
//   cached_offset: the cached mirror only, where the executable, the modules and the boot files
//     are addressed and the tables of one entry per word or area of code are kept.
// Each gives the offset when all `length` bytes from the address lie inside `ram_size` bytes of
// RAM, else nothing. Header only, any thread.
#pragma once
#include <cstdint>
#include <optional>

namespace zarn::cpu {

inline constexpr uint32_t kCachedBase = 0x80000000u;
inline constexpr uint32_t kUncachedBase = 0xC0000000u;
// The console's 24 MiB of main memory: the least RAM the runtime allocates, and all that the
// console's hardware (DVD, audio and graphics DMA) and the natives' bulk transfers reach.
inline constexpr uint32_t kConsoleRamSize = 0x1800000u;
// The cached address just past the console's RAM: the file table sits below it, the REL
// module slots begin at it.
inline constexpr uint32_t kConsoleRamEnd = kCachedBase + kConsoleRamSize;

// The bytes of a RAM of `ram_size` bytes that the console's hardware reaches.
constexpr uint32_t console_ram(uint32_t ram_size) { return ram_size < kConsoleRamSize ? ram_size : kConsoleRamSize; }

namespace detail {
constexpr uint32_t fold_mirrors(uint32_t address) {
  return address >= kUncachedBase ? address - kUncachedBase : address >= kCachedBase ? address - kCachedBase : address;
}
constexpr std::optional<uint32_t> inside(uint32_t offset, uint32_t length, uint32_t ram_size) {
  if (uint64_t{offset} + length > ram_size) return std::nullopt;
  return offset;
}
}  // namespace detail

constexpr std::optional<uint32_t> mirror_offset(uint32_t address, uint32_t length, uint32_t ram_size) {
  if (address < kCachedBase) return std::nullopt;
  return detail::inside(detail::fold_mirrors(address), length, ram_size);
}

constexpr std::optional<uint32_t> mirror_or_physical_offset(uint32_t address, uint32_t length, uint32_t ram_size) {
  return detail::inside(detail::fold_mirrors(address), length, ram_size);
}

constexpr std::optional<uint32_t> cached_offset(uint32_t address, uint32_t length, uint32_t ram_size) {
  if (address < kCachedBase || address >= kUncachedBase) return std::nullopt;
  return detail::inside(address - kCachedBase, length, ram_size);
}

}  // namespace zarn::cpu
