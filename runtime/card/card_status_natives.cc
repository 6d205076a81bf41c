// The CARD natives of a file's status: its name, size, time, banner, icons and comment.
#include "runtime/card/card_native_support.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/log/log.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::card::detail {
namespace {

// The banner, icon and data offsets of a file from its directory entry, into a guest stat.
void stat_offsets(CpuContext* ctx, const DirectoryEntry& e, uint32_t stat) {
  const GuestRam ram(ctx);
  // With no icon address, the stat's banner byte (46), icon formats (52) and icon speeds (54) are
  // cleared. Callers must be done with those fields first: run earlier, n_get_status would write
  // over the zeros and set_status would read them back into the entry.
  if (be::load32(e.data() + kIconAddr) == kNoAddress) {
    ram.write8(stat + 46, 0);
    ram.write16(stat + 52, 0);
    ram.write16(stat + 54, 0);
  }
  const IconLayout layout = icon_layout(e);
  ram.write32(stat + 60, layout.banner);
  ram.write32(stat + 64, layout.banner_palette);
  // Eight words from 68 to 96 (68 + 4 * 7), so the icon palette follows at 100.
  for (int i = 0; i < 8; ++i) ram.write32(stat + 68 + 4 * i, layout.icons[i]);
  ram.write32(stat + 100, layout.icon_palette);
  ram.write32(stat + 104, layout.data);
}

bool set_status(CpuContext* ctx, bool async) {
  const uint32_t channel = arg(ctx, 0), file = arg(ctx, 1), stat = arg(ctx, 2), callback = async ? arg(ctx, 3) : 0;
  const uint32_t icon = GuestRam(ctx).read32(stat + 48), comment = GuestRam(ctx).read32(stat + 56);
  int32_t r = 0;
  // The index is unsigned, so -1 from the game arrives as 0xFFFFFFFF and is refused before it can
  // index `entries`. kNoAddress passes for both icon and comment; any other comment may start at
  // most kCommentBlockLimit bytes into its block.
  if (file >= uint32_t(kEntries) || (icon >= kIconAddressLimit && icon != kNoAddress) ||
      (comment != kNoAddress && comment % kBlockSize > kCommentBlockLimit) || channel > 1 ||
      !card_of(ctx).initialised) {
    r = kFatal;
  } else if ((r = checks(ctx, channel)) == 0 && (r = write_permission(card_of(ctx).image, file, read_identity(ctx))) == 0) {
    Call call{ctx, async, channel, callback};
    if (!call.accept()) {
      r = call.finish(0);
    } else {
      // A copy: the edits below stay out of the image until rewrite_file is given the result.
      // Fields not set here, such as the name and block count, carry over.
      DirectoryEntry e = card_of(ctx).image.entries[file].dir;
      e[7] = GuestRam(ctx).read8(stat + 46);
      be::store32(e.data() + kIconAddr, icon);
      be::store16(e.data() + kIconFormats, GuestRam(ctx).read16(stat + 52));
      be::store16(e.data() + kIconSpeeds, GuestRam(ctx).read16(stat + 54));
      be::store32(e.data() + kComment, comment);
      stat_offsets(ctx, e, stat);
      // Without an icon the low two bits of the speeds become 01: 0x0007 is stored as 0x0005. Done
      // after stat_offsets, so only the entry gets it, while the game's stat holds 0.
      if (icon == kNoAddress) be::store16(e.data() + kIconSpeeds, uint16_t((be::load16(e.data() + kIconSpeeds) & ~3u) | 1));
      // The stat's own time at 36 is not refreshed here; n_get_status fills it from the entry.
      be::store32(e.data() + kTime, now_seconds(ctx));
      const int32_t done = rewrite_file(card_of(ctx).image, file, e);
      if (zarn_trace_on(LogKind::card))
        zarn_log(LogKind::card, "CARDSetStatus(%d, entry %d: banner %u, icon %08X/%04X/%04X, comment %08X): %d",
                 int(channel), int(file), e[7], icon, be::load16(e.data() + kIconFormats),
                 be::load16(e.data() + kIconSpeeds), comment, done);
      r = call.finish(done);
    }
  }
  return ret(ctx, logged(ctx, "CARDSetStatus", r));
}

}  // namespace

bool n_get_status(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  const uint32_t channel = arg(ctx, 0), file = arg(ctx, 1), stat = arg(ctx, 2);
  if (file >= uint32_t(kEntries)) return ret(ctx, kFatal);
  int32_t r = checks(ctx, channel);
  if (r == 0) r = read_permission(card_of(ctx).image, file, read_identity(ctx));
  if (r == 0) {
    const DirectoryEntry& e = card_of(ctx).image.entries[file].dir;
    // All 32 bytes are copied and no terminator is added, so a name that fills them runs straight
    // into the length at 32.
    for (int i = 0; i < 32; ++i) GuestRam(ctx).write8(stat + i, e[kName + i]);
    GuestRam(ctx).write32(stat + 32, uint32_t(be::load16(e.data() + kBlocks)) * kBlockSize);
    GuestRam(ctx).write32(stat + 36, be::load32(e.data() + kTime));
    // Entry bytes 0 to 5 land at 40 to 45; byte 6 is skipped and byte 7 goes to 46.
    for (int i = 0; i < 6; ++i) GuestRam(ctx).write8(stat + 40 + i, e[i]);
    GuestRam(ctx).write8(stat + 46, e[7]);
    GuestRam(ctx).write32(stat + 48, be::load32(e.data() + kIconAddr));
    GuestRam(ctx).write16(stat + 52, be::load16(e.data() + kIconFormats));
    GuestRam(ctx).write16(stat + 54, be::load16(e.data() + kIconSpeeds));
    GuestRam(ctx).write32(stat + 56, be::load32(e.data() + kComment));
    stat_offsets(ctx, e, stat);
    if (zarn_trace_on(LogKind::card)) zarn_log(LogKind::card, "CARDGetStatus(%d, entry %d): %d", int(channel), int(file), r);
  }
  return ret(ctx, logged(ctx, "CARDGetStatus", r));
}

bool n_set_status(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return set_status(ctx, false);
}

bool n_set_status_async(CpuContext* ctx, uint32_t) {
  zarn_native_enter(ctx);
  return set_status(ctx, true);
}

}  // namespace zarn::card::detail
