#include "runtime/card/card_natives.h"

#include <cstdlib>
#include <cstring>

#include "runtime/card/save_files.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::card {
namespace {

using os::call_guest;

constexpr uint32_t kNoCardFlag = 0x800030E3;
// Guest file info and stat offsets.
constexpr uint32_t kFiChannel = 0, kFiFile = 4, kFiOffset = 8, kFiLength = 12, kFiBlock = 16;
constexpr int kName = 8, kTime = 40, kIconAddr = 44, kIconFormats = 48, kIconSpeeds = 50, kPerm = 52,
              kFirstBlock = 54, kBlocks = 56, kComment = 60;

uint32_t arg(CpuContext* ctx, int i) { return ctx->state.gpr[3 + i]; }
int32_t sarg(CpuContext* ctx, int i) { return int32_t(ctx->state.gpr[3 + i]); }
bool ret(CpuContext* ctx, int32_t v) {
  zarn_native_return(ctx, uint32_t(v));
  return true;
}

struct Identity {
  uint8_t game[4], maker[2];
};
Identity read_identity(CpuContext* ctx) {
  Identity id;
  for (int i = 0; i < 4; ++i) id.game[i] = GuestRam(ctx).read8(0x80000000 + i);
  for (int i = 0; i < 2; ++i) id.maker[i] = GuestRam(ctx).read8(0x80000004 + i);
  return id;
}

bool no_card_flag(CpuContext* ctx) { return GuestRam(ctx).read8(kNoCardFlag) & 0x80; }

int32_t checks(const CpuContext* ctx, uint32_t channel) {
  const CardState& c = card_of(ctx);
  if (channel > 1 || !c.initialised) return kFatal;
  if (!c.mounted[channel]) return kNoCard;
  if (c.busy[channel]) return kBusy;
  return 0;
}

// A guest string of at most `max` bytes (the rest cut off).
std::string guest_string(CpuContext* ctx, uint32_t address, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    const char ch = char(GuestRam(ctx).read8(address + uint32_t(i)));
    if (!ch) break;
    s += ch;
  }
  return s;
}

// The SDK's name rule: equal up to 32 bytes, or 32 bytes equal and the given name ends there.
bool same_name(const uint8_t* entry_name, const std::string& name) {
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t a = entry_name[i], b = i < name.size() ? uint8_t(name[i]) : 0;
    if (a != b) return false;
    if (a == 0) return true;
  }
  return name.size() <= 32;
}

bool own(const CardSlotEntry& e, const Identity& id) {
  return std::memcmp(e.dir.data(), id.game, 4) == 0 && std::memcmp(e.dir.data() + 4, id.maker, 2) == 0;
}

int find_file(const CardImage& image, const Identity& id, const std::string& name) {
  for (int i = 0; i < kEntries; ++i) {
    const CardSlotEntry& e = image.entries[i];
    if (e.used && own(e, id) && same_name(e.dir.data() + kName, name)) return i;
  }
  return -1;
}

int32_t read_permission(const CardImage& image, uint32_t file, const Identity& id) {
  if (file >= uint32_t(kEntries) || !image.entries[file].used) return kNoFile;
  const CardSlotEntry& e = image.entries[file];
  return own(e, id) || (e.dir[kPerm] & 0x04) ? 0 : kNoPerm;
}
int32_t write_permission(const CardImage& image, uint32_t file, const Identity& id) {
  if (file >= uint32_t(kEntries) || !image.entries[file].used) return kNoFile;
  return own(image.entries[file], id) ? 0 : kNoPerm;
}

bool valid_block(const CardImage& image, uint32_t block) { return block >= kSystemBlocks && block < image.total_blocks; }

// A file's time is the guest's clock, which starts at the real-time clock: emulated ticks
// count from the start of the process and would date every save in January 2000.
uint32_t now_seconds(CpuContext* ctx) { return card_time(ctx->state.tb, GuestRam(ctx).read32(lowmem::kBusClock)); }

// One call: synchronous, or asynchronous with its completion reserved at acceptance.
struct Call {
  CpuContext* ctx;
  bool async;
  uint32_t channel;
  uint32_t callback;
  bool accepted = false, refused = false;

  bool accept() {
    if (!async || accepted) return accepted = true;
    CardState& c = card_of(ctx);
    const uint32_t number = channel * 3 + 10;
    c.busy[channel] = true;
    c.pending[channel] = {int32_t(channel), 0, callback};
    ++c.async_calls;
    if (const uint32_t unmask = os::os_function_address(ctx, os::kOSUnmaskInterrupts)) {
      const os::KeptRegisters saved(ctx);
      ctx->state.gpr[3] = 0x80000000u >> number;
      call_guest(ctx, unmask);
      saved.restore(ctx);
    } else {
      os::unmask_interrupts(ctx, 0x80000000u >> number);
    }
    if (!os::post_native_interrupt(ctx, number, ctx->ticks + kCompletionDelay, async_completion, channel)) {
      c.busy[channel] = false;
      refused = true;
      return false;
    }
    return accepted = true;
  }
  // The native's result: an accepted asynchronous call hands `result` to its completion.
  int32_t finish(int32_t result) {
    if (refused) return kFatal;
    if (async && accepted) {
      card_of(ctx).pending[channel].result = result;
      return 0;
    }
    return result;
  }
};

int32_t logged(CpuContext* ctx, const char* family, int32_t result) {
  zarn_log(LogKind::card, "%s -> %d", family, result);
  return result;
}

// ---- mount, probe, check ----------------------------------------------------------------

void configure_card(CardState& c) {
  if (c.configured) return;
  c.configured = true;
  // A value that is no number of the size's type keeps the size (a wrapped 4294967300 gave 4).
  if (const char* mbit = std::getenv("ZARN_CARD_MBIT"); mbit && *mbit) {
    check_card_size(c, uint32_t(setting_unsigned_or("ZARN_CARD_MBIT", mbit, 0, UINT32_MAX, c.mbit, 10)));
  }
  setup_card_image(c.image, int(c.mbit));
  const std::string& folder = c.folder_override.empty() ? save_folder() : c.folder_override;
  zarn_log(LogKind::native, "native CARD: %u Mbit card (%u blocks) always inserted in slot A, folder %s", c.mbit,
           c.image.total_blocks - kSystemBlocks, folder.empty() ? "(unavailable)" : folder.c_str());
}

int32_t mount_card(CpuContext* ctx, uint32_t channel, bool check_busy = true) {
  CardState& c = card_of(ctx);
  if (channel > 1) return kFatal;
  if (no_card_flag(ctx)) return kNoCard;
  if (check_busy && c.busy[channel]) return kBusy;
  if (channel != 0 || c.absent) return kNoCard;
  configure_card(c);
  const Identity id = read_identity(ctx);
  const std::string& folder = c.folder_override.empty() ? save_folder() : c.folder_override;
  if (folder.empty()) return kIoError;
  const int32_t r = load_card_folder(c.image, folder, id.game, id.maker);
  if (r < 0) {
    c.mounted[channel] = false;
    return r;
  }
  c.mounted[channel] = true;
  return 0;
}

bool probe(CpuContext* ctx, uint32_t channel) { return channel == 0 && !card_of(ctx).absent && !no_card_flag(ctx); }

bool n_init(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  CardState& c = card_of(ctx);
  if (!c.initialised) {
    c.initialised = true;
    const os::KeptRegisters saved(ctx);
    for (uint32_t f : {c.font_encode, c.dsp_init, c.init_alarm}) {
      if (f) call_guest(ctx, f);
    }
    saved.restore(ctx);
    const Identity id = read_identity(ctx);
    zarn_log(LogKind::card, "native CARDInit (game %.4s%.2s)", reinterpret_cast<const char*>(id.game),
             reinterpret_cast<const char*>(id.maker));
  }
  return ret(ctx, 0);
}

bool n_probe(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).probes;
  return ret(ctx, probe(ctx, arg(ctx, 0)) ? 1 : 0);
}

bool n_probe_ex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).probes;
  const uint32_t channel = arg(ctx, 0), size_word = arg(ctx, 1), sector_word = arg(ctx, 2);
  if (channel > 1) return ret(ctx, kFatal);
  int32_t result = kNoCard;
  if (probe(ctx, channel)) {
    if (size_word) GuestRam(ctx).write32(size_word, card_of(ctx).mbit);
    if (sector_word) GuestRam(ctx).write32(sector_word, kBlockSize);
    result = 0;
  }
  if (result != card_of(ctx).last_probe[channel]) {
    card_of(ctx).last_probe[channel] = result;
    zarn_log(LogKind::card, "CARDProbeEx(%d) -> %d%s", int(channel), result, result == 0 ? " (card present)" : " (no card)");
  }
  return ret(ctx, result);
}

bool mount(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), attach = async ? arg(ctx, 3) : 0;
  CardState& c = card_of(ctx);
  ++c.mounts;
  if (!async || channel > 1 || no_card_flag(ctx) || c.busy[channel] || channel != 0 || c.absent) {
    return ret(ctx, logged(ctx, "CARDMount", mount_card(ctx, channel)));
  }
  Call call{ctx, true, channel, attach};
  if (!call.accept()) return ret(ctx, logged(ctx, "CARDMount", kFatal));
  return ret(ctx, logged(ctx, "CARDMount", call.finish(mount_card(ctx, channel, false))));
}

bool n_mount(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return mount(ctx, false);
}
bool n_mount_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return mount(ctx, true);
}

bool n_unmount(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0);
  int32_t r = checks(ctx, channel);
  if (r == 0) card_of(ctx).mounted[channel] = false;
  return ret(ctx, logged(ctx, "CARDUnmount", r));
}

bool check(CpuContext* ctx, bool async, bool ex) {
  const uint32_t channel = arg(ctx, 0);
  const uint32_t word = ex ? arg(ctx, 1) : 0;
  const uint32_t callback = async ? arg(ctx, ex ? 2 : 1) : 0;
  int32_t r = checks(ctx, channel);
  if (r == 0 && word) GuestRam(ctx).write32(word, 0);
  if (r == 0 && async) {
    Call call{ctx, true, channel, callback};
    call.accept();
    r = call.finish(0);
  }
  return ret(ctx, logged(ctx, "CARDCheck", r));
}
bool n_check_ex_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, true, true);
}
bool n_check_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, true, false);
}
bool n_check_ex(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, false, true);
}
bool n_check(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return check(ctx, false, false);
}

bool format(CpuContext* ctx, bool async, int callback_arg) {
  const uint32_t channel = arg(ctx, 0);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    Call call{ctx, async, channel, async ? arg(ctx, callback_arg) : 0};
    r = call.accept() ? call.finish(format_card(card_of(ctx).image)) : call.finish(0);
  }
  return ret(ctx, logged(ctx, "CARDFormat", r));
}
bool n_format_region_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return format(ctx, true, 2);
}
bool n_format_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return format(ctx, true, 1);
}
bool n_format(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return format(ctx, false, 0);
}

bool n_free_blocks(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), bytes_word = arg(ctx, 1), entries_word = arg(ctx, 2);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    uint64_t bytes = 0;
    uint32_t entries = 0;
    free_block_count(card_of(ctx).image, &bytes, &entries);
    if (bytes_word) GuestRam(ctx).write32(bytes_word, uint32_t(bytes));
    if (entries_word) GuestRam(ctx).write32(entries_word, entries);
    zarn_log(LogKind::card, "CARDFreeBlocks: %d bytes (%d blocks), %d free entries", int(bytes), int(bytes / kBlockSize),
             int(entries));
  }
  return ret(ctx, logged(ctx, "CARDFreeBlocks", r));
}

bool n_sector_size(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), word = arg(ctx, 1);
  const int32_t r = checks(ctx, channel);
  if (r == 0 && word) GuestRam(ctx).write32(word, kBlockSize);
  return ret(ctx, logged(ctx, "CARDGetSectorSize", r));
}

// ---- files ------------------------------------------------------------------------------

bool n_open(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  ++card_of(ctx).opens;
  const uint32_t channel = arg(ctx, 0), info = arg(ctx, 2);
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  GuestRam(ctx).write32(info + kFiChannel, 0xFFFFFFFF);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    CardImage& image = card_of(ctx).image;
    const int file = find_file(image, read_identity(ctx), name);
    if (file < 0) {
      r = kNoFile;
    } else if (!valid_block(image, be::load16(image.entries[file].dir.data() + kFirstBlock))) {
      r = kBroken;
    } else {
      GuestRam(ctx).write32(info + kFiChannel, channel);
      GuestRam(ctx).write32(info + kFiFile, uint32_t(file));
      GuestRam(ctx).write32(info + kFiOffset, 0);
      GuestRam(ctx).write16(info + kFiBlock, be::load16(image.entries[file].dir.data() + kFirstBlock));
    }
    zarn_log(LogKind::card, "CARDOpen(%d, \"%s\"): entry %d", int(channel), name.c_str(), r == 0 || r == kBroken ? file : -1);
  }
  return ret(ctx, logged(ctx, "CARDOpen", r));
}

bool n_close(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t info = arg(ctx, 0);
  const int32_t r = checks(ctx, GuestRam(ctx).read32(info + kFiChannel));
  if (r == 0) GuestRam(ctx).write32(info + kFiChannel, 0xFFFFFFFF);
  return ret(ctx, logged(ctx, "CARDClose", r));
}

bool create(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), size = arg(ctx, 2), info = arg(ctx, 3), callback = async ? arg(ctx, 4) : 0;
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  int32_t r = name.size() > 32 ? kNameTooLong : checks(ctx, channel);
  if (r == 0 && (size == 0 || size % kBlockSize != 0)) r = kFatal;
  if (r == 0) {
    CardImage& image = card_of(ctx).image;
    const Identity id = read_identity(ctx);
    // The failures that an asynchronous call returns at once are found before it is accepted.
    bool exists = find_file(image, id, name) >= 0;
    uint32_t free_entries = 0;
    free_block_count(image, nullptr, &free_entries);
    if (exists) {
      r = kExists;
    } else if (free_entries == 0) {
      r = kNoEnt;
    } else if (uint64_t{image.free_blocks} * kBlockSize < size) {
      r = kInsufficientSpace;
    } else {
      Call call{ctx, async, channel, callback};
      if (!call.accept()) {
        r = call.finish(0);
      } else {
        uint32_t file = 0;
        const int32_t made = create_entry(image, name.c_str(), size, id.game, id.maker, now_seconds(ctx), &file);
        zarn_log(LogKind::card, "CARDCreate(%d, \"%s\", 0x%X): %d (entry %d)", int(channel), name.c_str(), size, made,
                 made == 0 ? int(file) : -1);
        if (made == 0) {
          GuestRam(ctx).write32(info + kFiChannel, channel);
          GuestRam(ctx).write32(info + kFiFile, file);
          GuestRam(ctx).write32(info + kFiOffset, 0);
          GuestRam(ctx).write16(info + kFiBlock, be::load16(image.entries[file].dir.data() + kFirstBlock));
        }
        r = call.finish(made);
      }
    }
  }
  return ret(ctx, logged(ctx, "CARDCreate", r));
}
bool n_create(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return create(ctx, false);
}
bool n_create_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return create(ctx, true);
}

// Moves the file info to `offset` along the file's FAT chain.
int32_t seek_file(CpuContext* ctx, uint32_t info, int32_t length, int32_t offset, uint32_t* channel, uint32_t* file) {
  *channel = GuestRam(ctx).read32(info + kFiChannel);
  if (int32_t r = checks(ctx, *channel)) return r;
  CardImage& image = card_of(ctx).image;
  *file = GuestRam(ctx).read32(info + kFiFile);
  const uint32_t fi_offset = GuestRam(ctx).read32(info + kFiOffset);
  const uint32_t block = GuestRam(ctx).read16(info + kFiBlock);
  if (!valid_block(image, block) || fi_offset >= uint32_t(image.total_blocks) * kBlockSize || *file >= uint32_t(kEntries)) {
    return kFatal;
  }
  if (length < 0 || offset < 0) return kFatal;
  const CardSlotEntry& e = image.entries[*file];
  const int64_t size = int64_t(be::load16(e.dir.data() + kBlocks)) * kBlockSize;
  if (int64_t{offset} + length > size || offset >= size) return kLimit;
  GuestRam(ctx).write32(info + kFiLength, uint32_t(length));
  uint32_t at = fi_offset, current = block;
  if (uint32_t(offset) < at) {
    at = 0;
    current = be::load16(e.dir.data() + kFirstBlock);
    if (!valid_block(image, current)) return kBroken;
  }
  while (at < (uint32_t(offset) & ~(kBlockSize - 1))) {
    current = fat_next_block(image, current);
    at += kBlockSize;
    GuestRam(ctx).write16(info + kFiBlock, uint16_t(current));
    GuestRam(ctx).write32(info + kFiOffset, at);
    if (!valid_block(image, current)) return kBroken;
  }
  GuestRam(ctx).write16(info + kFiBlock, uint16_t(current));
  GuestRam(ctx).write32(info + kFiOffset, uint32_t(offset));
  return 0;
}

int32_t advance_after_read(CpuContext* ctx, uint32_t info, uint32_t offset) {
  const CardImage& image = card_of(ctx).image;
  for (int guard = 0; guard < 4096; ++guard) {
    const uint32_t fi_offset = GuestRam(ctx).read32(info + kFiOffset);
    const uint32_t next = (fi_offset & ~(kBlockSize - 1)) + kBlockSize;
    const int32_t length = int32_t(GuestRam(ctx).read32(info + kFiLength)) - int32_t(next - offset);
    GuestRam(ctx).write32(info + kFiLength, uint32_t(length));
    if (length <= 0) return 0;
    const uint16_t block = fat_next_block(image, GuestRam(ctx).read16(info + kFiBlock));
    GuestRam(ctx).write16(info + kFiBlock, block);
    GuestRam(ctx).write32(info + kFiOffset, next);
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

int32_t advance_after_write(CpuContext* ctx, uint32_t info) {
  const CardImage& image = card_of(ctx).image;
  uint32_t next = GuestRam(ctx).read32(info + kFiOffset) + kBlockSize;
  for (int guard = 0; guard < 4096; ++guard) {
    const int32_t before = int32_t(GuestRam(ctx).read32(info + kFiLength));
    GuestRam(ctx).write32(info + kFiLength, uint32_t(before - int32_t(kBlockSize)));
    if (before <= int32_t(kBlockSize)) return 0;
    const uint16_t block = fat_next_block(image, GuestRam(ctx).read16(info + kFiBlock));
    GuestRam(ctx).write16(info + kFiBlock, block);
    GuestRam(ctx).write32(info + kFiOffset, next);
    next += kBlockSize;
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

bool read(CpuContext* ctx, bool async) {
  const uint32_t info = arg(ctx, 0), buffer = arg(ctx, 1), callback = async ? arg(ctx, 4) : 0;
  const int32_t length = sarg(ctx, 2), offset = sarg(ctx, 3);
  ++card_of(ctx).reads;
  int32_t r = 0;
  uint32_t channel = 0, file = 0;
  if (length < 0 || offset < 0 || length % 512 || offset % 512) {
    r = kFatal;
  } else if ((r = seek_file(ctx, info, length, offset, &channel, &file)) == 0 &&
             (r = read_permission(card_of(ctx).image, file, read_identity(ctx))) == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      int32_t done = 0;
      if (length > 0) {
        const auto at = GuestRam(ctx).offset(buffer, uint32_t(length));
        done = !at ? kFatal : read_entry_data(card_of(ctx).image, file, offset, GuestRam(ctx).base() + *at, length);
        if (done == 0) card_of(ctx).bytes_read += uint32_t(length);
      }
      if (done == 0) done = advance_after_read(ctx, info, uint32_t(offset));
      zarn_log(LogKind::card, "CARDRead(entry %d, 0x%X bytes at 0x%X -> %08X): %d", int(file), uint32_t(length),
               uint32_t(offset), buffer, done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDRead", r));
}
bool n_read(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return read(ctx, false);
}
bool n_read_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return read(ctx, true);
}

bool write(CpuContext* ctx, bool async) {
  const uint32_t info = arg(ctx, 0), buffer = arg(ctx, 1), callback = async ? arg(ctx, 4) : 0;
  const int32_t length = sarg(ctx, 2), offset = sarg(ctx, 3);
  ++card_of(ctx).writes;
  uint32_t channel = 0, file = 0;
  int32_t r = seek_file(ctx, info, length, offset, &channel, &file);
  if (r == 0 && (length % int32_t(kBlockSize) || offset % int32_t(kBlockSize))) r = kFatal;
  if (r == 0) r = write_permission(card_of(ctx).image, file, read_identity(ctx));
  if (r == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      const uint32_t n = length <= 0 ? kBlockSize : uint32_t(length);
      const auto at = GuestRam(ctx).offset(buffer, n);
      int32_t done = kFatal;
      if (at) {
        done = write_entry_data(card_of(ctx).image, file, offset, GuestRam(ctx).base() + *at, n, now_seconds(ctx));
        if (done == 0) {
          card_of(ctx).bytes_written += n;
          done = advance_after_write(ctx, info);
        }
      }
      zarn_log(LogKind::card, "CARDWrite(entry %d, 0x%X bytes at 0x%X <- %08X): %d", int(file), n, uint32_t(offset),
               buffer, done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDWrite", r));
}
bool n_write(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return write(ctx, false);
}
bool n_write_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return write(ctx, true);
}

bool remove(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), callback = async ? arg(ctx, 2) : 0;
  const std::string name = guest_string(ctx, arg(ctx, 1), 33);
  int32_t r = checks(ctx, channel);
  if (r == 0) {
    const int file = find_file(card_of(ctx).image, read_identity(ctx), name);
    if (file < 0) {
      r = kNoFile;
    } else {
      Call call{ctx, async, channel, callback};
      if (!call.accept()) {
        r = call.finish(0);
      } else {
        const int32_t done = delete_entry(card_of(ctx).image, uint32_t(file));
        zarn_log(LogKind::card, "CARDDelete(%d, \"%s\"): %d (entry %d)", int(channel), name.c_str(), done, file);
        r = call.finish(done);
      }
    }
  }
  return ret(ctx, logged(ctx, "CARDDelete", r));
}
bool n_delete(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return remove(ctx, false);
}
bool n_delete_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return remove(ctx, true);
}

// ---- status -----------------------------------------------------------------------------

// The banner, icon and data offsets of a file from its directory entry, into a guest stat.
void stat_offsets(CpuContext* ctx, const DirectoryEntry& e, uint32_t stat) {
  const GuestRam ram(ctx);
  if (be::load32(e.data() + kIconAddr) == kNoAddress) {
    ram.write8(stat + 46, 0);
    ram.write16(stat + 52, 0);
    ram.write16(stat + 54, 0);
  }
  const IconLayout layout = icon_layout(e);
  ram.write32(stat + 60, layout.banner);
  ram.write32(stat + 64, layout.banner_palette);
  for (int i = 0; i < 8; ++i) ram.write32(stat + 68 + 4 * i, layout.icons[i]);
  ram.write32(stat + 100, layout.icon_palette);
  ram.write32(stat + 104, layout.data);
}

bool n_get_status(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), file = arg(ctx, 1), stat = arg(ctx, 2);
  if (file >= uint32_t(kEntries)) return ret(ctx, kFatal);
  int32_t r = checks(ctx, channel);
  if (r == 0) r = read_permission(card_of(ctx).image, file, read_identity(ctx));
  if (r == 0) {
    const DirectoryEntry& e = card_of(ctx).image.entries[file].dir;
    for (int i = 0; i < 32; ++i) GuestRam(ctx).write8(stat + i, e[kName + i]);
    GuestRam(ctx).write32(stat + 32, uint32_t(be::load16(e.data() + kBlocks)) * kBlockSize);
    GuestRam(ctx).write32(stat + 36, be::load32(e.data() + kTime));
    for (int i = 0; i < 6; ++i) GuestRam(ctx).write8(stat + 40 + i, e[i]);
    GuestRam(ctx).write8(stat + 46, e[7]);
    GuestRam(ctx).write32(stat + 48, be::load32(e.data() + kIconAddr));
    GuestRam(ctx).write16(stat + 52, be::load16(e.data() + kIconFormats));
    GuestRam(ctx).write16(stat + 54, be::load16(e.data() + kIconSpeeds));
    GuestRam(ctx).write32(stat + 56, be::load32(e.data() + kComment));
    stat_offsets(ctx, e, stat);
    zarn_log(LogKind::card, "CARDGetStatus(%d, entry %d): %d", int(channel), int(file), r);
  }
  return ret(ctx, logged(ctx, "CARDGetStatus", r));
}

bool set_status(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), file = arg(ctx, 1), stat = arg(ctx, 2), callback = async ? arg(ctx, 3) : 0;
  const uint32_t icon = GuestRam(ctx).read32(stat + 48), comment = GuestRam(ctx).read32(stat + 56);
  int32_t r = 0;
  if (file >= uint32_t(kEntries) || (icon >= kIconAddressLimit && icon != kNoAddress) ||
      (comment != kNoAddress && comment % kBlockSize > kCommentBlockLimit) || channel > 1 ||
      !card_of(ctx).initialised) {
    r = kFatal;
  } else if ((r = checks(ctx, channel)) == 0 && (r = write_permission(card_of(ctx).image, file, read_identity(ctx))) == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      DirectoryEntry e = card_of(ctx).image.entries[file].dir;
      e[7] = GuestRam(ctx).read8(stat + 46);
      be::store32(e.data() + kIconAddr, icon);
      be::store16(e.data() + kIconFormats, GuestRam(ctx).read16(stat + 52));
      be::store16(e.data() + kIconSpeeds, GuestRam(ctx).read16(stat + 54));
      be::store32(e.data() + kComment, comment);
      stat_offsets(ctx, e, stat);
      if (icon == kNoAddress) be::store16(e.data() + kIconSpeeds, uint16_t((be::load16(e.data() + kIconSpeeds) & ~3u) | 1));
      be::store32(e.data() + kTime, now_seconds(ctx));
      const int32_t done = rewrite_file(card_of(ctx).image, file, e);
      zarn_log(LogKind::card, "CARDSetStatus(%d, entry %d: banner %u, icon %08X/%04X/%04X, comment %08X): %d",
               int(channel), int(file), e[7], icon, be::load16(e.data() + kIconFormats), be::load16(e.data() + kIconSpeeds), comment,
               done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDSetStatus", r));
}
bool n_set_status(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return set_status(ctx, false);
}
bool n_set_status_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return set_status(ctx, true);
}

constexpr os::NativeEntry kNatives[] = {
    {"CARDInit", "CARD", n_init},
    {"CARDProbe", "CARD", n_probe},
    {"CARDProbeEx", "CARD", n_probe_ex},
    {"CARDMountAsync", "CARD", n_mount_async},
    {"CARDMount", "CARD", n_mount},
    {"CARDUnmount", "CARD", n_unmount},
    {"CARDCheckExAsync", "CARD", n_check_ex_async},
    {"CARDCheckAsync", "CARD", n_check_async},
    {"CARDCheckEx", "CARD", n_check_ex},
    {"CARDCheck", "CARD", n_check},
    {"__CARDFormatRegionAsync", "CARD", n_format_region_async},
    {"CARDFormatAsync", "CARD", n_format_async},
    {"CARDFormat", "CARD", n_format},
    {"CARDFreeBlocks", "CARD", n_free_blocks},
    {"CARDGetSectorSize", "CARD", n_sector_size},
    {"CARDOpen", "CARD", n_open},
    {"CARDClose", "CARD", n_close},
    {"CARDCreateAsync", "CARD", n_create_async},
    {"CARDCreate", "CARD", n_create},
    {"CARDReadAsync", "CARD", n_read_async},
    {"CARDRead", "CARD", n_read},
    {"CARDWriteAsync", "CARD", n_write_async},
    {"CARDWrite", "CARD", n_write},
    {"CARDDeleteAsync", "CARD", n_delete_async},
    {"CARDDelete", "CARD", n_delete},
    {"CARDGetStatus", "CARD", n_get_status},
    {"CARDSetStatusAsync", "CARD", n_set_status_async},
    {"CARDSetStatus", "CARD", n_set_status},
};

}  // namespace

void check_card_size(CardState& c, uint32_t mbit) {
  if (mbit == 4 || mbit == 8 || mbit == 16 || mbit == 32 || mbit == 64 || mbit == 128) {
    c.mbit = mbit;
  } else {
    std::fprintf(stderr, "zarn: card size %u Mbit refused (4, 8, 16, 32, 64 or 128)\n", mbit);
  }
}

void read_card_setting(CardState& c, const char* value) {
  if (!value || !*value) return;
  if (std::strcmp(value, "absent") == 0) {
    c.absent = true;
    zarn_log(LogKind::native, "WARNING: ZARN_CARD=absent: no card in slot A");
  } else {
    std::fprintf(stderr, "zarn: ZARN_CARD=%s ignored (only value: absent)\n", value);
  }
}

uint32_t card_time(uint64_t time_base, uint32_t bus_clock) {
  // A bus-clock word of 1 to 3 would give a frequency of 0: it falls back like 0.
  const uint64_t frequency = bus_clock / 4 ? bus_clock / 4 : kTicksPerSecond;
  return uint32_t(time_base / frequency);
}

std::span<const os::NativeEntry> card_natives() { return kNatives; }

void print_card_report(const CardState& c, FILE* out) {
  const CardStats& s = c.image.stats;
  const save::SafeWriteStats& w = save::safe_write_stats();
  using ull = unsigned long long;
  std::fprintf(out,
               "native CARD: probes %llu, mounts %llu, opens %llu, creates %u, reads %llu (%llu B), writes %llu (%llu B), "
               "status writes %u, deletes %u, formats %u; safe writes %llu (failed %llu), orphans removed %u, ignored "
               "files %u, I/O errors %u, async calls %llu; %u functions replaced, missing: %s\n",
               ull(c.probes), ull(c.mounts), ull(c.opens), unsigned(s.created), ull(c.reads), ull(c.bytes_read),
               ull(c.writes), ull(c.bytes_written), unsigned(s.status_writes), unsigned(s.deletes), unsigned(s.formats),
               ull(w.attempts), ull(w.failed), unsigned(s.orphans), unsigned(s.ignored), unsigned(s.io_errors),
               ull(c.async_calls), c.natives.replaced, c.natives.missing_text());
}

void async_completion(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data) {
  CardState& c = card_of(ctx);
  const uint32_t channel = uint32_t(data) & 1;
  c.busy[channel] = false;
  const PendingCompletion p = c.pending[channel];
  if (const uint32_t mask = os::os_function_address(ctx, os::kOSMaskInterrupts)) {
    const os::KeptRegisters saved(ctx);
    ctx->state.gpr[3] = 0x80000000u >> number;
    call_guest(ctx, mask);
    saved.restore(ctx);
  }
  zarn_log(LogKind::card, "asynchronous callback %08X(%d, %d)", p.callback, p.channel, p.result);
  if (p.callback) {
    const uint32_t frame = os::enter_interrupt_frame(ctx);
    const uint32_t args[2] = {uint32_t(p.channel), uint32_t(p.result)};
    zarn_native_call_guest(ctx, p.callback, args, 2);
    os::leave_interrupt_frame(ctx, frame, context);
  }
}

}  // namespace zarn::card
