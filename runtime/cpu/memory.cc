// Slow paths of guest memory: physical RAM, the locked cache, the host's hardware-register
// handlers, region statistics and the unhandled-access report.
#include "runtime/cpu/memory.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/cpu/run_loop.h"
#include "runtime/ppc/big_endian.h"

// Serves the accesses that the inline memory functions cannot take from the RAM mirrors. They
// arrive through zarn_mem_read_slow or zarn_mem_write_slow, go to the context's hook, and by
// default end in bus_read or bus_write. Those try physical RAM and the locked cache first, then
// count the access by region, offer it to the host's handler and report it when no handler takes
// it. Counters, handlers and the stop reason live in the context; the write watch is the one
// process-wide state.
WriteWatch zarn_write_watch{nullptr, nullptr};

void zarn_cpu_set_write_watch(WriteWatchFn watch, void* user) {
  zarn_write_watch = WriteWatch{watch, watch ? user : nullptr};
}

namespace {

// The width of an access: 1, 2, 4 or 8 bytes, any other taken as 8.
uint8_t access_width(uint8_t width) { return width == 1 || width == 2 || width == 4 ? width : 8; }

}  // namespace

// The result is zero-extended: bytes 11 22 read with width 2 give 0x1122.
uint64_t zarn_cpu_load_be(const uint8_t* bytes, uint8_t width) {
  switch (access_width(width)) {
    case 1: return bytes[0];
    case 2: return zarn::be::load16(bytes);
    case 4: return zarn::be::load32(bytes);
    default: return zarn::be::load64(bytes);
  }
}

void zarn_cpu_store_be(uint8_t* bytes, uint8_t width, uint64_t value) {
  switch (access_width(width)) {
    case 1: bytes[0] = uint8_t(value); break;
    case 2: zarn::be::store16(bytes, uint16_t(value)); break;
    case 4: zarn::be::store32(bytes, uint32_t(value)); break;
    default: zarn::be::store64(bytes, value); break;
  }
}

namespace {

// Physical RAM (address < ram_size with the whole span inside) or the locked cache: the host
// pointer, else null.
uint8_t* direct_pointer(CpuContext* ctx, uint32_t address, uint8_t width) {
  const PpcState& s = ctx->state;
  // The width is compared with the bytes left after the address, not added to it, so nothing can
  // wrap; the first test keeps the subtraction from going below zero. With 0x1900000 bytes of RAM,
  // 4 bytes at 0x18FFFFE have only 2 left and are refused.
  if (address < s.ram_size && width <= s.ram_size - address) return s.ram_base + address;
  // Relies on a width already folded to 1, 2, 4 or 8, as both callers do.
  if (address >= kLockedCacheBase && address - kLockedCacheBase <= kLockedCacheSize - width) {
    return ctx->locked_cache + (address - kLockedCacheBase);
  }
  return nullptr;
}

// Charges one handler call's host time to the context when it goes out of scope. The callers give
// it an inner block, so the time spent printing an unhandled access is left out.
struct MmioTimer {
  CpuContext* ctx;
  uint64_t start = 0;
  explicit MmioTimer(CpuContext* c) : ctx(c) {
    if (ctx->profile) start = zarn_host_ticks();
  }
  ~MmioTimer() {
    if (!ctx->profile) return;
    uint64_t elapsed = zarn_host_ticks() - start;
    ctx->prof_mmio_time += elapsed;
    ctx->prof_mmio_calls++;
    if (ctx->in_code) ctx->mmio_time_in_code += elapsed;
  }
};

}  // namespace

uint64_t bus_read(CpuContext* ctx, uint32_t address, uint8_t width) {
  width = access_width(width);
  if (uint8_t* p = direct_pointer(ctx, address, width)) return zarn_cpu_load_be(p, width);
  // Counted before the handler is asked, so declined accesses appear in the statistics too; RAM
  // and locked cache accesses have returned already and do not.
  zarn_cpu_count_mmio(ctx, address, false);
  if (ctx->mmio_read) {
    uint64_t value = 0;
    bool handled;
    {
      MmioTimer timer(ctx);
      handled = ctx->mmio_read(ctx->mmio_user, address, width, &value);
    }
    if (handled) return value;
  }
  zarn_cpu_report_unhandled(ctx, address, width, false, 0);
  return 0;
}

// A store to physical RAM ends here without calling the write watch or breaking a reservation;
// only the mirror path does those.
void bus_write(CpuContext* ctx, uint32_t address, uint64_t value, uint8_t width) {
  width = access_width(width);
  if (uint8_t* p = direct_pointer(ctx, address, width)) {
    zarn_cpu_store_be(p, width, value);
    return;
  }
  zarn_cpu_count_mmio(ctx, address, true);
  if (ctx->mmio_write) {
    bool handled;
    {
      MmioTimer timer(ctx);
      handled = ctx->mmio_write(ctx->mmio_user, address, width, value);
    }
    if (handled) return;
  }
  zarn_cpu_report_unhandled(ctx, address, width, true, value);
}

uint64_t zarn_mem_read_slow(CpuContext* ctx, uint32_t address, uint8_t width) {
  if (ctx->state.slow_read) return ctx->state.slow_read(ctx, address, width);
  std::fprintf(stderr, "warn: read%u from unmapped 0x%08X\n", unsigned(width) * 8, address);
  return 0;
}

void zarn_mem_write_slow(CpuContext* ctx, uint32_t address, uint64_t value, uint8_t width) {
  if (ctx->state.slow_write) {
    ctx->state.slow_write(ctx, address, value, width);
    return;
  }
  std::fprintf(stderr, "warn: write%u to unmapped 0x%08X\n", unsigned(width) * 8, address);
}

// On a 25 MiB RAM, 4 bytes at 0x81800000 give null here although mem_read32 serves them.
uint8_t* resolve_addr(CpuContext* ctx, uint32_t address, uint32_t length) {
  // Bulk transfers stay inside the console's 24 MiB whatever the RAM size.
  const auto offset =
      zarn::cpu::mirror_or_physical_offset(address, length, zarn::cpu::console_ram(ctx->state.ram_size));
  return offset ? ctx->state.ram_base + *offset : nullptr;
}

void zarn_cpu_set_mmio_handler(CpuContext* ctx, MmioReadFn read, MmioWriteFn write, void* user) {
  ctx->mmio_read = read;
  ctx->mmio_write = write;
  ctx->mmio_user = user;
}

int zarn_cpu_mmio_region(uint32_t address) {
  uint32_t high = address & 0xFFFF0000u;
  if (high == 0xCC000000u || high == 0x0C000000u) {
    uint32_t low = address & 0xFFFFu;
    if (low < 0x5000) return int(low >> 12);
    // The window 0x5010 to 0x502F is a region of its own inside the 0x5000 page.
    if (low < 0x6000) return (low >= 0x5010 && low <= 0x502F) ? 6 : 5;
    if (low < 0x6400) return 7;
    if (low < 0x6800) return 8;
    if (low < 0x6C00) return 9;
    if (low < 0x7000) return 10;
    if ((low >> 12) == 0x8) return 11;
    return kHwRegionOther;
  }
  uint32_t top = address >> 24;
  if (top == 0xC8 || top == 0x08) return 12;
  return -1;
}

void zarn_cpu_count_region(CpuContext* ctx, int region, uint32_t address, bool is_write) {
  if (region < 0 || region >= kHwRegionCount) return;
  HwRegionStats& r = ctx->hw_stats[region];
  // Tested before either counter rises, so the first access alone fills the first_ fields.
  if (r.reads + r.writes == 0) {
    r.first_pc = ctx->state.pc;
    r.first_lr = ctx->state.lr;
    r.first_address = address;
    r.first_is_write = is_write;
  }
  if (is_write) r.writes++;
  else r.reads++;
}

void zarn_cpu_count_mmio(CpuContext* ctx, uint32_t address, bool is_write) {
  int region = zarn_cpu_mmio_region(address);
  zarn_cpu_count_region(ctx, region < 0 ? kHwRegionOther : region, address, is_write);
}

void zarn_cpu_report_unhandled(CpuContext* ctx, uint32_t address, uint8_t width, bool is_write,
                               uint64_t value) {
  const PpcState& s = ctx->state;
  if (ctx->unhandled_count == 0) {
    ctx->first_unhandled_addr = address;
    ctx->first_unhandled_pc = s.pc;
    ctx->first_unhandled_is_write = is_write;
  }
  if (ctx->unhandled_count < ctx->unhandled_print_limit) {
    unsigned bits = unsigned(width) * 8;
    if (is_write) {
      std::fprintf(stderr, "zarn: unhandled write%u %08X <- %08" PRIX64 " (pc=%08X lr=%08X)\n",
                   bits, address, value, s.pc, s.lr);
    } else {
      std::fprintf(stderr, "zarn: unhandled read%u %08X (pc=%08X lr=%08X)\n", bits, address,
                   s.pc, s.lr);
    }
  }
  // Raised after the two tests above, which need the count before this access; accesses past the
  // print limit still count.
  ctx->unhandled_count++;
  if (zarn_cpu_mmio_region(address) < 0) ctx->unhandled_outside_count++;
  if (ctx->stop_on_io) zarn_cpu_set_stop(ctx, StopReason::unhandled_io);
}
