/*
 * Builds the guest memory and register state a game starts from. One function unpacks the DOL into
 * RAM and records its entry point and the end of its highest range. The other then writes the low
 * memory words, places the file table and bi2.bin below the top of console RAM, and fills the CPU
 * state. The DOL has to go first, because the second step takes the start address from its result
 * and uses the recorded end to keep the disc's tables off the executable.
 */
#include "runtime/boot/dol_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "portable/disc_header.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/boot/disc_root_files.h"
#include "runtime/boot/file_table.h"
#include "runtime/boot/game_files.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/ppc/big_endian.h"

namespace {

using namespace zarn::portable::disc_layout;

void put32(const GuestRam& ram, uint32_t address, uint32_t value) { ram.write32(address, value); }

}  // namespace

// The header holds three parallel tables of 18 big-endian words: file offsets at 0, addresses at
// 0x48 and lengths at 0x90, followed by the BSS range and the entry point. A false return can
// leave RAM partly written, since the BSS and the sections before the refused one are already in
// place.
bool zarn_boot_load_dol(const GuestRam& ram, const uint8_t* dol, size_t size, DolLoadInfo* info) {
  if (!dol || size < kDolHeaderSize) {
    std::fprintf(stderr, "zarn: DOL too small (%zu bytes)\n", dol ? size : size_t(0));
    return false;
  }
  *info = DolLoadInfo{};
  info->entry = zarn::be::load32(dol + 0xE0);
  info->bss_address = zarn::be::load32(dol + 0xD8);
  info->bss_size = zarn::be::load32(dol + 0xDC);
  // The BSS is cleared before any section is copied, because a section may lie inside it. Clearing
  // it afterwards would wipe initialised data.
  if (info->bss_size != 0) {
    // The cached mirror is the only one the DOL and the boot files are loaded through.
    uint8_t* bss = ram.cached_bytes(info->bss_address, info->bss_size);
    if (!bss) {
      std::fprintf(stderr, "zarn: DOL BSS outside RAM (%08X + %X)\n", info->bss_address, info->bss_size);
      return false;
    }
    std::memset(bss, 0, info->bss_size);
    info->lowest = info->bss_address;
    info->end = info->bss_address + info->bss_size;
  }
  for (uint32_t i = 0; i < 18; ++i) {
    uint32_t offset = zarn::be::load32(dol + 4 * i);
    uint32_t address = zarn::be::load32(dol + 0x48 + 4 * i);
    uint32_t length = zarn::be::load32(dol + 0x90 + 4 * i);
    // An unused slot has length 0 and is skipped before its offset and address are looked at, so
    // it cannot fail a check or move `lowest`.
    if (length == 0) continue;
    // The check runs in 64 bits: an offset of 0xFFFFFFF0 with length 0x40 would wrap to 0x30 in 32
    // bits and seem to fit.
    if (!zarn_range_inside(offset, length, size)) {
      std::fprintf(stderr, "zarn: DOL section %u outside the file\n", i);
      return false;
    }
    uint8_t* section = ram.cached_bytes(address, length);
    if (!section) {
      std::fprintf(stderr, "zarn: DOL section %u outside RAM (%08X + %X)\n", i, address, length);
      return false;
    }
    std::memcpy(section, dol + offset, length);
    // The first seven slots are the text sections, and the info arrays have room for just those.
    if (i < 7) {
      info->text_address[i] = address;
      info->text_size[i] = length;
    }
    // Sections come in any order and can sit inside the BSS, so both bounds are merged, not
    // overwritten. A BSS ending at 0x80005100 keeps `end` there when a section inside it ends at
    // 0x80005030.
    info->lowest = std::min(info->lowest, address);
    info->end = std::max(info->end, address + length);
  }
  return true;
}

// Both checks that can return false come before the first write to RAM or `cpu`. From there on,
// trouble with bi2.bin or fst.bin costs only that file and the start goes on.
bool zarn_boot_load_disc_files(const GuestRam& ram, const char* disc_root, const DolLoadInfo& info,
                               uint64_t rtc_seconds, BootCpuState* cpu) {
  const std::string root = disc_root ? disc_root : "";
  const std::string boot_path = root + "/sys/boot.bin";
  if (!ram.base() || ram.size() < 0x3100) {
    std::fprintf(stderr, "zarn: guest RAM of %u bytes cannot hold the console's low memory\n", ram.size());
    return false;
  }
  std::string problem;
  const auto boot = zarn::boot::read_disc_header(boot_path, &problem);
  // `problem` is tested instead of `boot`, because a file shorter than a header is also a refusal
  // but may still come back with its bytes.
  if (!problem.empty()) return false;
  // These are the files' one use, so the place to say once that a file holds more.
  zarn::boot::say_when_longer(boot_path, *boot);
  const uint8_t* header = boot->bytes.data();
  const std::string bi2_path = root + "/sys/bi2.bin";
  int bi2_code = 0;
  const auto bi2 = zarn::boot::read_file_prefix(bi2_path, kBi2Size, &problem, &bi2_code);
  if (bi2) zarn::boot::say_when_longer(bi2_path, *bi2);
  // The file is optional: one that is not there goes unsaid, one there that cannot be read is
  // said as what it is.
  if (!bi2 && !zarn::sys::is_absent(bi2_code)) {
    std::fprintf(stderr, "zarn: %s cannot be used: %s: the game starts without it\n",
                 zarn::printable_text(bi2_path).c_str(), problem.c_str());
  }
  // Copying needs the whole file, while the TV mode needs only the country word. A shortened
  // bi2.bin that still reaches that word therefore selects the mode without being placed.
  const bool full_bi2 = bi2 && bi2->bytes.size() == kBi2Size;
  const bool pal = bi2 && bi2->bytes.size() >= kBi2CountryField + 4 &&
                   zarn::be::load32(bi2->bytes.data() + kBi2CountryField) == kCountryPal;
  const uint32_t tv_mode = pal ? 1 : 0;

  *cpu = BootCpuState{};
  cpu->msr = 0x2032;
  const BootCpuState::Spr sprs[10] = {
      {kSprHid0, 0x0011C464},   {kSprHid1, 0x80000000},   {kSprHid2, 0xE0000000}, {kSprIbat0u, 0x80001FFF},
      {kSprIbat0l, 0x00000002}, {kSprDbat0u, 0x80001FFF}, {kSprDbat0l, 0x00000002}, {kSprDbat1u, 0xC0001FFF},
      {kSprDbat1l, 0x0000002A}, {0, 0},
  };
  std::copy(std::begin(sprs), std::end(sprs), cpu->sprs);

  std::memcpy(ram.base(), header, kDiscIdSize);
  put32(ram, zarn::lowmem::kBootMagic, 0x0D15EA5E);
  // This is the console's size, not the size of the view: a 25 MiB view still reports 0x01800000.
  put32(ram, zarn::lowmem::kMemorySize, zarn::cpu::kConsoleRamSize);
  put32(ram, zarn::lowmem::kConsoleType, 3);
  put32(ram, zarn::lowmem::kTvFormat, tv_mode);
  put32(ram, zarn::lowmem::kAramSize, 0x01000000);
  put32(ram, zarn::lowmem::kBusClock, 162000000);
  put32(ram, zarn::lowmem::kCoreClock, 486000000);
  for (uint32_t vector : {0x80000300u, 0x80000800u, 0x80000C00u}) put32(ram, vector, 0x4C000064);

  // The same 64-bit tick count goes to the register and, high word first, to low memory, so the
  // two agree. 1000 seconds give 40500000000 ticks, whose high word is 9.
  cpu->time_base = rtc_seconds * kTicksPerSecond;
  put32(ram, zarn::lowmem::kSystemTimeOffset, uint32_t(cpu->time_base >> 32));
  put32(ram, zarn::lowmem::kSystemTimeOffset + 4, uint32_t(cpu->time_base));

  const std::string fst_path = root + "/sys/fst.bin";
  const zarn::boot::FileTableFile fst = zarn::boot::read_file_table_file(fst_path, header);
  uint8_t* fst_bytes = nullptr;
  // Room is kept for the size the header gives, not for the file's length, and the start is
  // rounded down to 32 bytes. With a size of 0x41 below 0x81800000 the table starts at 0x817FFFA0.
  const uint32_t address = (zarn::cpu::kConsoleRamEnd - fst.size) & ~31u;
  if (fst.placed && address < info.end) {
    std::fprintf(stderr, "zarn: the FST (%08X) would overlap the DOL (end %08X)\n", address, info.end);
  } else if (fst.placed && (fst_bytes = ram.cached_bytes(address, uint32_t(fst.bytes.size())))) {
    std::memcpy(fst_bytes, fst.bytes.data(), fst.bytes.size());
    put32(ram, zarn::lowmem::kFstAddress, address);
    put32(ram, zarn::lowmem::kFstMaxSize, fst.size);
    put32(ram, zarn::lowmem::kArenaHigh, address);
    uint8_t* bi2_bytes = ram.cached_bytes(address - kBi2Size, kBi2Size);
    // bi2.bin goes directly below the table, and only if it is complete and clear of the DOL.
    // Otherwise its address word is left unwritten.
    if (full_bi2 && address - kBi2Size >= info.end && bi2_bytes) {
      std::memcpy(bi2_bytes, bi2->bytes.data(), kBi2Size);
      put32(ram, zarn::lowmem::kBi2Address, address - kBi2Size);
    }
  } else {
    char outside[64];
    // This text is used only for a table that passed the size rule but got no RAM; in the other
    // cases `fst.problem` holds the reason.
    std::snprintf(outside, sizeof outside, "no guest RAM at %08X to hold it", address);
    std::fprintf(stderr, "zarn: FST missing or inconsistent (%s): %s: the disc reader will not find any file\n",
                 zarn::printable_text(fst_path).c_str(), fst.placed ? outside : fst.problem.c_str());
  }

  // From here on the writes are the same whether or not a file table was placed.
  put32(ram, zarn::lowmem::kArenaLow, 0);
  put32(ram, zarn::lowmem::kSimulatedMemorySize, zarn::cpu::kConsoleRamSize);
  put32(ram, zarn::lowmem::kBootVersion, 1);
  put32(ram, zarn::lowmem::kDebuggerTop, zarn::cpu::kConsoleRamEnd);
  cpu->r1 = 0x816FFFF0;
  cpu->pc = info.entry;
  return true;
}
