// Frozen blocks: the immutable copies of guest memory that draws point the renderer to. Copies
// are cached by guest range and reused while the memory is provably unchanged: within one epoch
// without looking, after an epoch advance (the game's invalidations, every frame boundary) after
// one comparison with RAM. Slots and the frame hold list keep every block the renderer may still
// read alive until the next flush.
#include <algorithm>
#include <cstring>

#include "runtime/gx/bridge_registers.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

// Frozen-check reports that count the differing bytes and are logged; later ones are counted.
constexpr uint64_t kFrozenCheckLogLimit = 200;
// Cache entries unused for more than this many frame boundaries are dropped.
constexpr uint64_t kCacheFrames = 2;

const char* kind_name(bool texture) { return texture ? "texture" : "array"; }

}  // namespace

FifoBridge::FrozenBlock::FrozenBlock(HeldBytes* held_bytes, uint32_t block_size, uint32_t guest)
    : data(std::make_unique_for_overwrite<uint8_t[]>(block_size)), size(block_size), guest_address(guest),
      held(held_bytes) {
  held->bytes += size;
  held->peak = std::max(held->peak, held->bytes);
}

FifoBridge::FrozenBlock::~FrozenBlock() { held->bytes -= size; }

FifoBridge::Block FifoBridge::new_block(uint32_t size, uint32_t guest_address) {
  return std::make_shared<FrozenBlock>(&held_, size, guest_address);
}

FifoBridge::Block FifoBridge::freeze(Cache& cache, uint64_t key, uint32_t offset, uint32_t size, uint64_t epoch,
                                     Kind kind) {
  const bool texture = kind == Kind::texture;
  auto [it, created] = cache.try_emplace(key);
  CacheEntry& e = it->second;
  e.last_use = cache_clock_;
  if (e.block && e.block->size >= size) {
    if (e.epoch == epoch) return e.block;
    if (!ram_) {
      cache.erase(it);
      return nullptr;
    }
    if (offset < ram_size_) {
      const uint32_t n = std::min(ram_size_ - offset, e.block->size);
      if (std::memcmp(e.block->data.get(), ram_ + offset, n) == 0) {
        e.epoch = epoch;
        ++(texture ? counters_.textures_unchanged : counters_.arrays_unchanged);
        return e.block;
      }
    }
    size = e.block->size;  // stale: copied again at the larger of the two sizes
  }
  if (!ram_ || offset >= ram_size_) {
    cache.erase(it);
    return nullptr;
  }
  Block b = new_block(size, offset);
  const uint32_t n = std::min(ram_size_ - offset, size);
  std::memcpy(b->data.get(), ram_ + offset, n);
  std::memset(b->data.get() + n, 0, size - n);
  e.block = b;  // the old block lives on while a slot or the hold list has it
  e.epoch = epoch;
  ++(texture ? counters_.texture_copies : counters_.array_copies);
  (texture ? counters_.texture_bytes : counters_.array_bytes) += size;
  if (zarn_trace_on(LogKind::gx))
    zarn_log(LogKind::gx, "frozen %s copy 0x%08X (%u bytes, epoch %llu)", kind_name(texture), offset, size,
             static_cast<unsigned long long>(epoch));
  return b;
}

void FifoBridge::hold(const Block& block) {
  if (!forwarding_ || !block || block->hold_stamp == flush_generation_) return;
  block->hold_stamp = flush_generation_;
  hold_list_.push_back(block);
}

void FifoBridge::hold_block(Block& slot, Block block) {
  // Commands already written may still point the renderer at the slot's old block.
  if (forwarding_ && slot && slot != block) hold(slot);
  slot = std::move(block);
}

FifoBridge::Block FifoBridge::cached_texture(uint32_t offset, uint32_t size) const {
  auto it = texture_cache_.find(uint64_t{offset} << 32 | size);
  return it == texture_cache_.end() ? nullptr : it->second.block;
}

FifoBridge::Block FifoBridge::cached_array(uint32_t offset) const {
  auto it = array_cache_.find(offset);
  return it == array_cache_.end() ? nullptr : it->second.block;
}

void FifoBridge::on_display_copy() {
  ++cache_clock_;
  ++texture_epoch_;
  ++counters_.texture_epochs;
  ++array_epoch_;
  ++counters_.array_epochs;
  dirty_maps_ = 0xFF;
  for (Cache* cache : {&texture_cache_, &array_cache_})
    std::erase_if(*cache, [&](const auto& entry) { return entry.second.last_use + kCacheFrames < cache_clock_; });
}

void FifoBridge::report_outdated(const char* what, uint32_t number, const FrozenBlock& block) {
  const uint64_t n = ++counters_.frozen_check_reports;
  if (n > kFrozenCheckLogLimit) return;
  const uint32_t length = std::min(ram_size_ - block.guest_address, block.size);
  const uint8_t* ram = ram_ + block.guest_address;
  uint32_t differ = 0, first = 0;
  for (uint32_t i = length; i-- > 0;)
    if (block.data[i] != ram[i]) {
      ++differ;
      first = i;
    }
  zarn_log(LogKind::platform,
           "GX frozen check: frame %llu draw %llu: %s %u copy 0x%08X (%u bytes) outdated, %u bytes differ from offset %u",
           static_cast<unsigned long long>(counters_.display_copies + 1), static_cast<unsigned long long>(draw_index_),
           what, number, block.guest_address, block.size, differ, first);
}

void FifoBridge::check_frozen(uint32_t used_arrays) {
  const uint32_t genmode = bp_[kBpGenMode];
  uint32_t maps = 0;
  const uint32_t tev_stages = ((genmode >> 10) & 0xF) + 1;
  for (uint32_t stage = 0; stage < tev_stages; ++stage) {
    const uint32_t order = (bp_[kBpTevOrders + stage / 2] >> (stage & 1 ? 12 : 0)) & 0xFFF;
    if (order & 0x40) maps |= 1u << (order & 7);
  }
  const uint32_t indirect_stages = (genmode >> 16) & 7;
  for (uint32_t stage = 0; stage < indirect_stages && stage < 4; ++stage)
    maps |= 1u << ((bp_[kBpIndirectRefs] >> (6 * stage)) & 7);
  auto outdated = [&](const FrozenBlock& b) {
    if (!ram_ || b.guest_address >= ram_size_) return false;
    const uint32_t length = std::min(ram_size_ - b.guest_address, b.size);
    return std::memcmp(b.data.get(), ram_ + b.guest_address, length) != 0;
  };
  for (uint32_t m = 0; m < 8; ++m)
    if ((maps >> m & 1) && map_slots_[m] && outdated(*map_slots_[m])) report_outdated("texture map", m, *map_slots_[m]);
  for (uint32_t a = 0; a < 16; ++a)
    if ((used_arrays >> a & 1) && array_slots_[a] && outdated(*array_slots_[a])) report_outdated("array", a, *array_slots_[a]);
}

}  // namespace zarn::gx
