// The game's open-file record (the file info) moved along a file's FAT chain by seeks, reads
// and writes.
#include "runtime/card/card_native_support.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::card::detail {

// Checks the request against the file, stores the length for the advance functions to count down,
// and leaves the record at `offset`. The channel and entry number go back to the caller.
int32_t seek_file(CpuContext* ctx, uint32_t info, int32_t length, int32_t offset, uint32_t* channel, uint32_t* file) {
  *channel = GuestRam(ctx).read32(info + kFiChannel);
  if (int32_t r = checks(ctx, *channel)) return r;
  CardImage& image = card_of(ctx).image;
  *file = GuestRam(ctx).read32(info + kFiFile);
  const uint32_t fi_offset = GuestRam(ctx).read32(info + kFiOffset);
  const uint32_t block = GuestRam(ctx).read16(info + kFiBlock);
  // These values come from game memory, so they are checked before they index the image.
  if (!valid_block(image, block) || fi_offset >= uint32_t(image.total_blocks) * kBlockSize || *file >= uint32_t(kEntries)) {
    return kFatal;
  }
  if (length < 0 || offset < 0) return kFatal;
  const CardSlotEntry& e = image.entries[*file];
  const int64_t size = int64_t(be::load16(e.dir.data() + kBlocks)) * kBlockSize;
  // In a two-block file, one block at offset one block passes; offset two blocks fails even with
  // length 0.
  if (int64_t{offset} + length > size || offset >= size) return kLimit;
  GuestRam(ctx).write32(info + kFiLength, uint32_t(length));
  uint32_t at = fi_offset, current = block;
  // The chain links forward only, so a seek backwards restarts at the file's first block.
  if (uint32_t(offset) < at) {
    at = 0;
    current = be::load16(e.dir.data() + kFirstBlock);
    if (!valid_block(image, current)) return kBroken;
  }
  // Stops in the block that holds `offset`: from the start, two and a half blocks follows two
  // links.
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
    // The record stays on its block once the length runs out; stepping past a file's last block
    // would turn a good read into kBroken.
    if (length <= 0) return 0;
    const uint16_t block = fat_next_block(image, GuestRam(ctx).read16(info + kFiBlock));
    GuestRam(ctx).write16(info + kFiBlock, block);
    GuestRam(ctx).write32(info + kFiOffset, next);
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

// Takes one block off the length per pass: three blocks follow two links and leave the record on
// the last block written, with length 0.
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
    // The bad block number is already stored, so a later seek_file on this record fails its own
    // block check.
    if (!valid_block(image, block)) return kBroken;
  }
  return kBroken;
}

}  // namespace zarn::card::detail
