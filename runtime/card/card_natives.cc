#include "runtime/card/card_natives.h"

#include <cstdlib>
#include <cstring>

#include "runtime/card/save_files.h"
#include "runtime/log/log.h"

namespace zarn::card {
namespace {

using os::Os;

constexpr uint32_t kNoCardFlag = 0x800030E3;
constexpr uint32_t kBusClock = 0x800000F8;
// Guest file info and stat offsets.
constexpr uint32_t kFiChannel = 0, kFiFile = 4, kFiOffset = 8, kFiLength = 12, kFiBlock = 16;
constexpr int kName = 8, kTime = 40, kIconAddr = 44, kIconFormats = 48, kIconSpeeds = 50, kPerm = 52,
              kFirstBlock = 54, kBlocks = 56, kComment = 60;

uint32_t arg(Os& os, int i) { return os.m.r.gpr[3 + i]; }
int32_t sarg(Os& os, int i) { return int32_t(os.m.r.gpr[3 + i]); }
bool ret(Os& os, int32_t v) {
  os.m.native_return(uint32_t(v));
  return true;
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

struct Identity {
  uint8_t game[4], maker[2];
};
Identity read_identity(Os& os) {
  Identity id;
  for (int i = 0; i < 4; ++i) id.game[i] = os.m.ram.read8(0x80000000 + i);
  for (int i = 0; i < 2; ++i) id.maker[i] = os.m.ram.read8(0x80000004 + i);
  return id;
}

bool no_card_flag(Os& os) { return os.m.ram.read8(kNoCardFlag) & 0x80; }

int32_t checks(uint32_t channel) {
  const CardState& c = card_state();
  if (channel > 1 || !c.initialised) return kFatal;
  if (!c.mounted[channel]) return kNoCard;
  if (c.busy[channel]) return kBusy;
  return 0;
}

// A guest string of at most `max` bytes (the rest cut off).
std::string guest_string(Os& os, uint32_t address, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    const char ch = char(os.m.ram.read8(address + uint32_t(i)));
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

uint32_t now_seconds(Os& os) { return card_time(os.m.clock.now, os.m.ram.read32(kBusClock)); }

// One call: synchronous, or asynchronous with its completion reserved at acceptance.
struct Call {
  Os& os;
  bool async;
  uint32_t channel;
  uint32_t callback;
  bool accepted = false, refused = false;

  bool accept() {
    if (!async || accepted) return accepted = true;
    CardState& c = card_state();
    const uint32_t number = channel * 3 + 10;
    c.busy[channel] = true;
    c.pending[channel] = {int32_t(channel), 0, callback};
    ++c.async_calls;
    if (os.functions[os::kOSUnmaskInterrupts]) {
      const os::Registers saved = os.m.r;
      os.m.r.gpr[3] = 0x80000000u >> number;
      os.m.nested_call(os.functions[os::kOSUnmaskInterrupts]);
      os.m.r = saved;
    } else {
      os::unmask_interrupts(os, 0x80000000u >> number);
    }
    if (!os::post_native_interrupt(os, number, os.m.clock.now + kCompletionDelay, async_completion, channel)) {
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
      card_state().pending[channel].result = result;
      return 0;
    }
    return result;
  }
};

int32_t logged(const char* family, int32_t result) {
  ++card_state().calls;
  zarn_log(LogKind::card, "%s -> %d", family, result);
  return result;
}

// ---- mount, probe, check ----------------------------------------------------------------

void configure_card(CardState& c) {
  if (c.configured) return;
  c.configured = true;
  if (const char* mbit = std::getenv("ZARN_CARD_MBIT"); mbit && *mbit) check_card_size(uint32_t(std::strtoul(mbit, nullptr, 10)));
  setup_card_image(c.image, int(c.mbit));
  const std::string& folder = c.folder_override.empty() ? save_folder() : c.folder_override;
  zarn_log(LogKind::native, "native CARD: %u Mbit card (%u blocks) always inserted in slot A, folder %s", c.mbit,
           c.image.total_blocks - kSystemBlocks, folder.empty() ? "(unavailable)" : folder.c_str());
}

int32_t mount_card(Os& os, uint32_t channel, bool check_busy = true) {
  CardState& c = card_state();
  if (channel > 1) return kFatal;
  if (no_card_flag(os)) return kNoCard;
  if (check_busy && c.busy[channel]) return kBusy;
  if (channel != 0 || c.absent) return kNoCard;
  configure_card(c);
  const Identity id = read_identity(os);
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

bool probe(Os& os, uint32_t channel) { return channel == 0 && !card_state().absent && !no_card_flag(os); }

bool n_init(Os& os, uint32_t) {
  CardState& c = card_state();
  ++c.calls;
  if (!c.initialised) {
    c.initialised = true;
    const os::Registers saved = os.m.r;
    for (uint32_t f : {c.font_encode, c.dsp_init, c.init_alarm}) {
      if (f) os.m.nested_call(f);
    }
    os.m.r = saved;
    const Identity id = read_identity(os);
    zarn_log(LogKind::card, "native CARDInit (game %.4s%.2s)", reinterpret_cast<const char*>(id.game),
             reinterpret_cast<const char*>(id.maker));
  }
  return ret(os, 0);
}

bool n_probe(Os& os, uint32_t) { return ret(os, probe(os, arg(os, 0)) ? 1 : 0); }

bool n_probe_ex(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0), size_word = arg(os, 1), sector_word = arg(os, 2);
  if (channel > 1) return ret(os, kFatal);
  int32_t result = kNoCard;
  if (probe(os, channel)) {
    if (size_word) os.m.ram.write32(size_word, card_state().mbit);
    if (sector_word) os.m.ram.write32(sector_word, kBlockSize);
    result = 0;
  }
  if (result != card_state().last_probe[channel]) {
    card_state().last_probe[channel] = result;
    zarn_log(LogKind::card, "CARDProbeEx(%d) -> %d%s", int(channel), result, result == 0 ? " (card present)" : " (no card)");
  }
  return ret(os, result);
}

bool mount(Os& os, bool async) {
  const uint32_t channel = arg(os, 0), attach = async ? arg(os, 3) : 0;
  CardState& c = card_state();
  if (!async || channel > 1 || no_card_flag(os) || c.busy[channel] || channel != 0 || c.absent) {
    return ret(os, logged("CARDMount", mount_card(os, channel)));
  }
  Call call{os, true, channel, attach};
  if (!call.accept()) return ret(os, logged("CARDMount", kFatal));
  return ret(os, logged("CARDMount", call.finish(mount_card(os, channel, false))));
}

bool n_mount(Os& os, uint32_t) { return mount(os, false); }
bool n_mount_async(Os& os, uint32_t) { return mount(os, true); }

bool n_unmount(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0);
  int32_t r = checks(channel);
  if (r == 0) card_state().mounted[channel] = false;
  return ret(os, logged("CARDUnmount", r));
}

bool check(Os& os, bool async, bool ex) {
  const uint32_t channel = arg(os, 0);
  const uint32_t word = ex ? arg(os, 1) : 0;
  const uint32_t callback = async ? arg(os, ex ? 2 : 1) : 0;
  int32_t r = checks(channel);
  if (r == 0 && word) os.m.ram.write32(word, 0);
  if (r == 0 && async) {
    Call call{os, true, channel, callback};
    call.accept();
    r = call.finish(0);
  }
  return ret(os, logged("CARDCheck", r));
}
bool n_check_ex_async(Os& os, uint32_t) { return check(os, true, true); }
bool n_check_async(Os& os, uint32_t) { return check(os, true, false); }
bool n_check_ex(Os& os, uint32_t) { return check(os, false, true); }
bool n_check(Os& os, uint32_t) { return check(os, false, false); }

bool format(Os& os, bool async, int callback_arg) {
  const uint32_t channel = arg(os, 0);
  int32_t r = checks(channel);
  if (r == 0) {
    Call call{os, async, channel, async ? arg(os, callback_arg) : 0};
    r = call.accept() ? call.finish(format_card(card_state().image)) : call.finish(0);
  }
  return ret(os, logged("CARDFormat", r));
}
bool n_format_region_async(Os& os, uint32_t) { return format(os, true, 2); }
bool n_format_async(Os& os, uint32_t) { return format(os, true, 1); }
bool n_format(Os& os, uint32_t) { return format(os, false, 0); }

bool n_free_blocks(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0), bytes_word = arg(os, 1), entries_word = arg(os, 2);
  int32_t r = checks(channel);
  if (r == 0) {
    uint64_t bytes = 0;
    uint32_t entries = 0;
    free_block_count(card_state().image, &bytes, &entries);
    if (bytes_word) os.m.ram.write32(bytes_word, uint32_t(bytes));
    if (entries_word) os.m.ram.write32(entries_word, entries);
    zarn_log(LogKind::card, "CARDFreeBlocks: %d bytes (%d blocks), %d free entries", int(bytes), int(bytes / kBlockSize),
             int(entries));
  }
  return ret(os, logged("CARDFreeBlocks", r));
}

bool n_sector_size(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0), word = arg(os, 1);
  const int32_t r = checks(channel);
  if (r == 0 && word) os.m.ram.write32(word, kBlockSize);
  return ret(os, logged("CARDGetSectorSize", r));
}

// ---- files ------------------------------------------------------------------------------

bool n_open(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0), info = arg(os, 2);
  const std::string name = guest_string(os, arg(os, 1), 33);
  os.m.ram.write32(info + kFiChannel, 0xFFFFFFFF);
  int32_t r = checks(channel);
  if (r == 0) {
    CardImage& image = card_state().image;
    const int file = find_file(image, read_identity(os), name);
    if (file < 0) {
      r = kNoFile;
    } else if (!valid_block(image, be16(image.entries[file].dir.data() + kFirstBlock))) {
      r = kBroken;
    } else {
      os.m.ram.write32(info + kFiChannel, channel);
      os.m.ram.write32(info + kFiFile, uint32_t(file));
      os.m.ram.write32(info + kFiOffset, 0);
      os.m.ram.write16(info + kFiBlock, be16(image.entries[file].dir.data() + kFirstBlock));
    }
    zarn_log(LogKind::card, "CARDOpen(%d, \"%s\"): entry %d", int(channel), name.c_str(), r == 0 || r == kBroken ? file : -1);
  }
  return ret(os, logged("CARDOpen", r));
}

bool n_close(Os& os, uint32_t) {
  const uint32_t info = arg(os, 0);
  const int32_t r = checks(os.m.ram.read32(info + kFiChannel));
  if (r == 0) os.m.ram.write32(info + kFiChannel, 0xFFFFFFFF);
  return ret(os, logged("CARDClose", r));
}

bool create(Os& os, bool async) {
  const uint32_t channel = arg(os, 0), size = arg(os, 2), info = arg(os, 3), callback = async ? arg(os, 4) : 0;
  const std::string name = guest_string(os, arg(os, 1), 33);
  int32_t r = name.size() > 32 ? kNameTooLong : checks(channel);
  if (r == 0 && (size == 0 || size % kBlockSize != 0)) r = kFatal;
  if (r == 0) {
    CardImage& image = card_state().image;
    const Identity id = read_identity(os);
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
      Call call{os, async, channel, callback};
      if (!call.accept()) {
        r = call.finish(0);
      } else {
        uint32_t file = 0;
        const int32_t made = create_entry(image, name.c_str(), size, id.game, id.maker, now_seconds(os), &file);
        zarn_log(LogKind::card, "CARDCreate(%d, \"%s\", 0x%X): %d (entry %d)", int(channel), name.c_str(), size, made,
                 made == 0 ? int(file) : -1);
        if (made == 0) {
          os.m.ram.write32(info + kFiChannel, channel);
          os.m.ram.write32(info + kFiFile, file);
          os.m.ram.write32(info + kFiOffset, 0);
          os.m.ram.write16(info + kFiBlock, be16(image.entries[file].dir.data() + kFirstBlock));
        }
        r = call.finish(made);
      }
    }
  }
  return ret(os, logged("CARDCreate", r));
}
bool n_create(Os& os, uint32_t) { return create(os, false); }
bool n_create_async(Os& os, uint32_t) { return create(os, true); }

// Moves the file info to `offset` along the file's FAT chain.
int32_t seek_file(Os& os, uint32_t info, int32_t length, int32_t offset, uint32_t* channel, uint32_t* file) {
  *channel = os.m.ram.read32(info + kFiChannel);
  if (int32_t r = checks(*channel)) return r;
  CardImage& image = card_state().image;
  *file = os.m.ram.read32(info + kFiFile);
  const uint32_t fi_offset = os.m.ram.read32(info + kFiOffset);
  const uint32_t block = os.m.ram.read16(info + kFiBlock);
  if (!valid_block(image, block) || fi_offset >= uint32_t(image.total_blocks) * kBlockSize || *file >= uint32_t(kEntries)) {
    return kFatal;
  }
  if (length < 0 || offset < 0) return kFatal;
  const CardSlotEntry& e = image.entries[*file];
  const int64_t size = int64_t(be16(e.dir.data() + kBlocks)) * kBlockSize;
  if (int64_t{offset} + length > size || offset >= size) return kLimit;
  os.m.ram.write32(info + kFiLength, uint32_t(length));
  uint32_t at = fi_offset, current = block;
  if (uint32_t(offset) < at) {
    at = 0;
    current = be16(e.dir.data() + kFirstBlock);
    if (!valid_block(image, current)) return kBroken;
  }
  while (at < (uint32_t(offset) & ~(kBlockSize - 1))) {
    current = fat_next_block(image, current);
    at += kBlockSize;
    os.m.ram.write16(info + kFiBlock, uint16_t(current));
    os.m.ram.write32(info + kFiOffset, at);
    if (!valid_block(image, current)) return kBroken;
  }
  os.m.ram.write16(info + kFiBlock, uint16_t(current));
  os.m.ram.write32(info + kFiOffset, uint32_t(offset));
  return 0;
}

int32_t advance_after_read(Os& os, uint32_t info, uint32_t offset) {
  const CardImage& image = card_state().image;
  for (int guard = 0; guard < 4096; ++guard) {
    const uint32_t fi_offset = os.m.ram.read32(info + kFiOffset);
    const uint32_t next = (fi_offset & ~(kBlockSize - 1)) + kBlockSize;
    const int32_t length = int32_t(os.m.ram.read32(info + kFiLength)) - int32_t(next - offset);
    os.m.ram.write32(info + kFiLength, uint32_t(length));
    if (length <= 0) return 0;
    const uint16_t block = fat_next_block(image, os.m.ram.read16(info + kFiBlock));
    os.m.ram.write16(info + kFiBlock, block);
    os.m.ram.write32(info + kFiOffset, next);
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

int32_t advance_after_write(Os& os, uint32_t info) {
  const CardImage& image = card_state().image;
  uint32_t next = os.m.ram.read32(info + kFiOffset) + kBlockSize;
  for (int guard = 0; guard < 4096; ++guard) {
    const int32_t before = int32_t(os.m.ram.read32(info + kFiLength));
    os.m.ram.write32(info + kFiLength, uint32_t(before - int32_t(kBlockSize)));
    if (before <= int32_t(kBlockSize)) return 0;
    const uint16_t block = fat_next_block(image, os.m.ram.read16(info + kFiBlock));
    os.m.ram.write16(info + kFiBlock, block);
    os.m.ram.write32(info + kFiOffset, next);
    next += kBlockSize;
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

bool read(Os& os, bool async) {
  const uint32_t info = arg(os, 0), buffer = arg(os, 1), callback = async ? arg(os, 4) : 0;
  const int32_t length = sarg(os, 2), offset = sarg(os, 3);
  int32_t r = 0;
  uint32_t channel = 0, file = 0;
  if (length < 0 || offset < 0 || length % 512 || offset % 512) {
    r = kFatal;
  } else if ((r = seek_file(os, info, length, offset, &channel, &file)) == 0 &&
             (r = read_permission(card_state().image, file, read_identity(os))) == 0) {
    Call call{os, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      int32_t done = 0;
      if (length > 0) {
        const auto at = os.m.ram.offset(buffer, uint32_t(length));
        done = !at ? kFatal : read_entry_data(card_state().image, file, offset, os.m.ram.base() + *at, length);
        if (done == 0) card_state().bytes_read += uint32_t(length);
      }
      if (done == 0) done = advance_after_read(os, info, uint32_t(offset));
      zarn_log(LogKind::card, "CARDRead(entry %d, 0x%X bytes at 0x%X -> %08X): %d", int(file), uint32_t(length),
               uint32_t(offset), buffer, done);
      r = call.finish(done);
    }
  }
  return ret(os, logged("CARDRead", r));
}
bool n_read(Os& os, uint32_t) { return read(os, false); }
bool n_read_async(Os& os, uint32_t) { return read(os, true); }

bool write(Os& os, bool async) {
  const uint32_t info = arg(os, 0), buffer = arg(os, 1), callback = async ? arg(os, 4) : 0;
  const int32_t length = sarg(os, 2), offset = sarg(os, 3);
  uint32_t channel = 0, file = 0;
  int32_t r = seek_file(os, info, length, offset, &channel, &file);
  if (r == 0 && (length % int32_t(kBlockSize) || offset % int32_t(kBlockSize))) r = kFatal;
  if (r == 0) r = write_permission(card_state().image, file, read_identity(os));
  if (r == 0) {
    Call call{os, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      const uint32_t n = length <= 0 ? kBlockSize : uint32_t(length);
      const auto at = os.m.ram.offset(buffer, n);
      int32_t done = kFatal;
      if (at) {
        done = write_entry_data(card_state().image, file, offset, os.m.ram.base() + *at, n, now_seconds(os));
        if (done == 0) {
          card_state().bytes_written += n;
          done = advance_after_write(os, info);
        }
      }
      zarn_log(LogKind::card, "CARDWrite(entry %d, 0x%X bytes at 0x%X <- %08X): %d", int(file), n, uint32_t(offset),
               buffer, done);
      r = call.finish(done);
    }
  }
  return ret(os, logged("CARDWrite", r));
}
bool n_write(Os& os, uint32_t) { return write(os, false); }
bool n_write_async(Os& os, uint32_t) { return write(os, true); }

bool remove(Os& os, bool async) {
  const uint32_t channel = arg(os, 0), callback = async ? arg(os, 2) : 0;
  const std::string name = guest_string(os, arg(os, 1), 33);
  int32_t r = checks(channel);
  if (r == 0) {
    const int file = find_file(card_state().image, read_identity(os), name);
    if (file < 0) {
      r = kNoFile;
    } else {
      Call call{os, async, channel, callback};
      if (!call.accept()) {
        r = call.finish(0);
      } else {
        const int32_t done = delete_entry(card_state().image, uint32_t(file));
        zarn_log(LogKind::card, "CARDDelete(%d, \"%s\"): %d (entry %d)", int(channel), name.c_str(), done, file);
        r = call.finish(done);
      }
    }
  }
  return ret(os, logged("CARDDelete", r));
}
bool n_delete(Os& os, uint32_t) { return remove(os, false); }
bool n_delete_async(Os& os, uint32_t) { return remove(os, true); }

// ---- status -----------------------------------------------------------------------------

// The banner, icon and data offsets of a file from its directory entry, into a guest stat.
void stat_offsets(Os& os, const DirectoryEntry& e, uint32_t stat) {
  uint32_t running = be32(e.data() + kIconAddr);
  if (running == 0xFFFFFFFF) {
    running = 0;
    os.m.ram.write8(stat + 46, 0);
    os.m.ram.write16(stat + 52, 0);
    os.m.ram.write16(stat + 54, 0);
  }
  uint32_t banner = 0xFFFFFFFF, palette = 0xFFFFFFFF;
  switch (e[7] & 3) {
    case 1:
      banner = running;
      palette = running + 3072;
      running += 3584;
      break;
    case 2:
      banner = running;
      running += 6144;
      break;
  }
  os.m.ram.write32(stat + 60, banner);
  os.m.ram.write32(stat + 64, palette);
  const uint16_t formats = be16(e.data() + kIconFormats);
  bool shared_palette = false;
  for (int i = 0; i < 8; ++i) {
    uint32_t icon = 0xFFFFFFFF;
    switch ((formats >> (2 * i)) & 3) {
      case 1:
        icon = running;
        running += 1024;
        shared_palette = true;
        break;
      case 2:
        icon = running;
        running += 2048;
        break;
    }
    os.m.ram.write32(stat + 68 + 4 * i, icon);
  }
  uint32_t icon_palette = 0xFFFFFFFF;
  if (shared_palette) {
    icon_palette = running;
    running += 512;
  }
  os.m.ram.write32(stat + 100, icon_palette);
  os.m.ram.write32(stat + 104, running);
}

bool n_get_status(Os& os, uint32_t) {
  const uint32_t channel = arg(os, 0), file = arg(os, 1), stat = arg(os, 2);
  if (file >= uint32_t(kEntries)) return ret(os, kFatal);
  int32_t r = checks(channel);
  if (r == 0) r = read_permission(card_state().image, file, read_identity(os));
  if (r == 0) {
    const DirectoryEntry& e = card_state().image.entries[file].dir;
    for (int i = 0; i < 32; ++i) os.m.ram.write8(stat + i, e[kName + i]);
    os.m.ram.write32(stat + 32, uint32_t(be16(e.data() + kBlocks)) * kBlockSize);
    os.m.ram.write32(stat + 36, be32(e.data() + kTime));
    for (int i = 0; i < 6; ++i) os.m.ram.write8(stat + 40 + i, e[i]);
    os.m.ram.write8(stat + 46, e[7]);
    os.m.ram.write32(stat + 48, be32(e.data() + kIconAddr));
    os.m.ram.write16(stat + 52, be16(e.data() + kIconFormats));
    os.m.ram.write16(stat + 54, be16(e.data() + kIconSpeeds));
    os.m.ram.write32(stat + 56, be32(e.data() + kComment));
    stat_offsets(os, e, stat);
    zarn_log(LogKind::card, "CARDGetStatus(%d, entry %d): %d", int(channel), int(file), r);
  }
  return ret(os, logged("CARDGetStatus", r));
}

bool set_status(Os& os, bool async) {
  const uint32_t channel = arg(os, 0), file = arg(os, 1), stat = arg(os, 2), callback = async ? arg(os, 3) : 0;
  const uint32_t icon = os.m.ram.read32(stat + 48), comment = os.m.ram.read32(stat + 56);
  int32_t r = 0;
  if (file >= uint32_t(kEntries) || (icon >= 512 && icon != 0xFFFFFFFF) ||
      (comment != 0xFFFFFFFF && comment % kBlockSize > 8128) || channel > 1 || !card_state().initialised) {
    r = kFatal;
  } else if ((r = checks(channel)) == 0 && (r = write_permission(card_state().image, file, read_identity(os))) == 0) {
    Call call{os, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      DirectoryEntry e = card_state().image.entries[file].dir;
      e[7] = os.m.ram.read8(stat + 46);
      put32(e.data() + kIconAddr, icon);
      put16(e.data() + kIconFormats, os.m.ram.read16(stat + 52));
      put16(e.data() + kIconSpeeds, os.m.ram.read16(stat + 54));
      put32(e.data() + kComment, comment);
      stat_offsets(os, e, stat);
      if (icon == 0xFFFFFFFF) put16(e.data() + kIconSpeeds, uint16_t((be16(e.data() + kIconSpeeds) & ~3u) | 1));
      put32(e.data() + kTime, now_seconds(os));
      const int32_t done = rewrite_file(card_state().image, file, e);
      zarn_log(LogKind::card, "CARDSetStatus(%d, entry %d: banner %u, icon %08X/%04X/%04X, comment %08X): %d",
               int(channel), int(file), e[7], icon, be16(e.data() + kIconFormats), be16(e.data() + kIconSpeeds), comment,
               done);
      r = call.finish(done);
    }
  }
  return ret(os, logged("CARDSetStatus", r));
}
bool n_set_status(Os& os, uint32_t) { return set_status(os, false); }
bool n_set_status_async(Os& os, uint32_t) { return set_status(os, true); }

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

CardState& card_state() {
  static CardState state;
  return state;
}

void reset_card_state() { card_state() = CardState{}; }

void check_card_size(uint32_t mbit) {
  if (mbit == 4 || mbit == 8 || mbit == 16 || mbit == 32 || mbit == 64 || mbit == 128) {
    card_state().mbit = mbit;
  } else {
    std::fprintf(stderr, "zarn: card size %u Mbit refused (4, 8, 16, 32, 64 or 128)\n", mbit);
  }
}

void read_card_setting(const char* value) {
  if (!value || !*value) return;
  if (std::strcmp(value, "absent") == 0) {
    card_state().absent = true;
    zarn_log(LogKind::native, "WARNING: ZARN_CARD=absent: no card in slot A");
  } else {
    std::fprintf(stderr, "zarn: ZARN_CARD=%s ignored (only value: absent)\n", value);
  }
}

uint32_t card_time(uint64_t ticks, uint32_t bus_clock) {
  // A bus-clock word of 1 to 3 would give a frequency of 0: it falls back like 0.
  const uint64_t frequency = bus_clock / 4 ? bus_clock / 4 : os::kTicksPerSecond;
  return uint32_t(ticks / frequency);
}

std::span<const os::NativeEntry> card_natives() { return kNatives; }

void print_card_report(const CardState& c, FILE* out) {
  const CardStats& s = c.image.stats;
  const save::SafeWriteStats& w = save::safe_write_stats();
  std::fprintf(out,
               "CARD: %llu calls, %llu asynchronous, %llu bytes read, %llu bytes written; image: %llu loads, %llu files "
               "ignored, %llu orphans removed, %llu created, %llu data writes, %llu status writes, %llu deletes, %llu "
               "formats, %llu I/O errors; safe writes: %llu done, %llu failed\n",
               (unsigned long long)c.calls, (unsigned long long)c.async_calls, (unsigned long long)c.bytes_read,
               (unsigned long long)c.bytes_written, (unsigned long long)s.loads, (unsigned long long)s.ignored,
               (unsigned long long)s.orphans, (unsigned long long)s.created, (unsigned long long)s.data_writes,
               (unsigned long long)s.status_writes, (unsigned long long)s.deletes, (unsigned long long)s.formats,
               (unsigned long long)s.io_errors, (unsigned long long)w.succeeded, (unsigned long long)w.failed);
}

void async_completion(Os& os, uint32_t number, uint32_t context, uint64_t data) {
  CardState& c = card_state();
  const uint32_t channel = uint32_t(data) & 1;
  c.busy[channel] = false;
  const PendingCompletion p = c.pending[channel];
  if (const uint32_t mask = os.functions[os::kOSMaskInterrupts]) {
    const os::Registers saved = os.m.r;
    os.m.r.gpr[3] = 0x80000000u >> number;
    os.m.nested_call(mask);
    os.m.r = saved;
  }
  zarn_log(LogKind::card, "asynchronous callback %08X(%d, %d)", p.callback, p.channel, p.result);
  if (p.callback) {
    const uint32_t frame = os::enter_interrupt_frame(os);
    os.m.r.gpr[3] = uint32_t(p.channel);
    os.m.r.gpr[4] = uint32_t(p.result);
    os.m.nested_call(p.callback);
    os::leave_interrupt_frame(os, frame, context);
  }
}

}  // namespace zarn::card
