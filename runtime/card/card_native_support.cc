// The helpers every CARD native shares.
#include "runtime/card/card_native_support.h"

#include <cstring>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/low_memory.h"
#include "runtime/log/log.h"

namespace zarn::card::detail {

// With "ZTTE01" at the start of RAM, game is "ZTTE" and maker "01". Neither has a terminator, so
// compare them by length, as own() does.
Identity read_identity(CpuContext* ctx) {
  Identity id;
  for (int i = 0; i < 4; ++i) id.game[i] = GuestRam(ctx).read8(0x80000000 + i);
  for (int i = 0; i < 2; ++i) id.maker[i] = GuestRam(ctx).read8(0x80000004 + i);
  return id;
}

bool no_card_flag(CpuContext* ctx) { return GuestRam(ctx).read8(kNoCardFlag) & 0x80; }

// The order decides the result: before CARDInit even a mounted channel gives kFatal, and the range
// test protects the two-element arrays.
int32_t checks(const CpuContext* ctx, uint32_t channel) {
  const CardState& c = card_of(ctx);
  if (channel > 1 || !c.initialised) return kFatal;
  if (!c.mounted[channel]) return kNoCard;
  if (c.busy[channel]) return kBusy;
  return 0;
}

// A result of exactly max bytes may be complete or cut, so a caller that must notice a long name
// has to ask for more than it accepts.
std::string guest_string(CpuContext* ctx, uint32_t address, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    const char ch = char(GuestRam(ctx).read8(address + uint32_t(i)));
    if (!ch) break;
    s += ch;
  }
  return s;
}

// Bytes past the end of name count as 0. "sav" against "save" fails at index 3, while two equal
// names shorter than 32 end at their common zero.
bool same_name(const uint8_t* entry_name, const std::string& name) {
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t a = entry_name[i], b = i < name.size() ? uint8_t(name[i]) : 0;
    if (a != b) return false;
    if (a == 0) return true;
  }
  // Reached when all 32 bytes match without a zero; a 33-byte name with the same start is refused
  // here.
  return name.size() <= 32;
}

bool own(const CardSlotEntry& e, const Identity& id) {
  return std::memcmp(e.dir.data(), id.game, 4) == 0 && std::memcmp(e.dir.data() + 4, id.maker, 2) == 0;
}

// Another game's file of the same name is passed over, so the name alone does not identify an
// entry.
int find_file(const CardImage& image, const Identity& id, const std::string& name) {
  for (int i = 0; i < kEntries; ++i) {
    const CardSlotEntry& e = image.entries[i];
    if (e.used && own(e, id) && same_name(e.dir.data() + kName, name)) return i;
  }
  return -1;
}

int32_t read_permission(const CardImage& image, uint32_t file, const Identity& id) {
  // The number is unsigned, so a negative one from the guest becomes huge and fails the range test
  // before it can index entries.
  if (file >= uint32_t(kEntries) || !image.entries[file].used) return kNoFile;
  const CardSlotEntry& e = image.entries[file];
  // The conditional applies to the whole "own or public" test, so either one gives 0.
  return own(e, id) || (e.dir[kPerm] & 0x04) ? 0 : kNoPerm;
}
int32_t write_permission(const CardImage& image, uint32_t file, const Identity& id) {
  if (file >= uint32_t(kEntries) || !image.entries[file].used) return kNoFile;
  // The public bit opens a file for reading only; writing needs the game and maker codes to match.
  return own(image.entries[file], id) ? 0 : kNoPerm;
}

bool valid_block(const CardImage& image, uint32_t block) { return block >= kSystemBlocks && block < image.total_blocks; }

// The guest's clock starts at the real-time clock: emulated ticks count from the start of the
// process and would date every save in January 2000.
uint32_t now_seconds(CpuContext* ctx) { return card_time(ctx->state.tb, GuestRam(ctx).read32(lowmem::kBusClock)); }

int32_t logged(CpuContext* ctx, const char* family, int32_t result) {
  if (zarn_trace_on(LogKind::card)) zarn_log(LogKind::card, "%s -> %d", family, result);
  return result;
}
int32_t logged_always(CpuContext*, const char* family, int32_t result) {
  zarn_log(LogKind::card, "%s -> %d", family, result);
  return result;
}

}  // namespace zarn::card::detail
