/*
 * Hashes target layouts, manages a frame's staging memory and resets the packet that holds it. A
 * StagingRange either owns heap memory, which can grow, or points at a mapped slice of fixed size.
 * FramePacket::reset releases each range along with clearing the recorded lists.
 */
#include "platform/gfx/records.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdlib>

namespace corvane::gfx {

// Packs the fields byte by byte, low byte first, so struct padding and attachment sizes never
// reach the hash; eight attachments fill 52 bytes at most.
uint64_t hash_target_layout(RenderTargetLayout& layout) {
  uint8_t bytes[4 + 8 * 5 + 4 + 4];
  size_t n = 0;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<uint8_t>(v >> (8 * i));
  };
  uint32_t count = std::min<uint32_t>(layout.color_count, 8);
  put32(layout.color_count);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[n++] = layout.attachments[i].kind;
    put32(layout.attachments[i].format);
  }
  put32(layout.depth_format);
  put32(layout.sample_count);
  layout.hash = XXH3_64bits(bytes, n);
  return layout.hash;
}

const char* command_name(uint32_t type) {
  switch (type) {
    case kSetViewport: return "SetViewport";
    case kSetScissor: return "SetScissor";
    case kDraw: return "Draw";
    default: return "Unknown";
  }
}

bool RenderPass::any_color_clear() const {
  for (uint32_t i = 0; i < color_count && i < 8; ++i)
    if (colors[i].clear || colors[i].load_op == WGPULoadOp_Clear) return true;
  return false;
}

// Memory that is not owned is only forgotten; `owned` goes back to true so that a later append may
// allocate.
void StagingRange::release() {
  if (owned) std::free(data);
  data = nullptr;
  used = capacity = 0;
  owned = true;
}

bool StagingRange::grow(uint64_t n) {
  if (n <= capacity && data) return true;
  if (!data) {
    data = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    if (!data) return false;
    owned = true;
    capacity = n;
    return true;
  }
  if (!owned) return false;  // a mapped slice has exactly its size
  uint64_t want = std::max(n, capacity * 2);
  auto* bigger = static_cast<uint8_t*>(std::realloc(data, want));
  if (!bigger) return false;
  // realloc leaves the added bytes undefined, so they are zeroed to match calloc.
  std::memset(bigger + capacity, 0, want - capacity);
  data = bigger;
  capacity = want;
  return true;
}

bool StagingRange::append(const void* src, uint64_t length, uint64_t alignment, uint64_t* offset) {
  uint64_t start = used;
  // Rounds up to a multiple, so 5 used bytes with an alignment of 4 start at 8.
  if (alignment != 0) start = (used + alignment - 1) / alignment * alignment;
  // Check the whole append before changing anything, so a refusal leaves the range as it was.
  if (!owned && (start > capacity || length > capacity - start)) return false;
  if (start > used) {
    if (!grow(start)) return false;
    used = start;
  }
  if (length != 0) {
    if (!grow(used + length)) return false;
    std::memcpy(data + used, src, length);
    used += length;
  }
  if (offset) *offset = start;
  return true;
}

void FramePacket::reset() {
  passes.clear();
  tasks.clear();
  ops.clear();
  uploads.clear();
  for (auto& r : ranges) r.release();
  encoder.reset();
  post_submit.clear();
  sequence = staging_index = 0;
  std::fill(std::begin(copied), std::end(copied), 0u);
  upload_bytes_seen = 0;
  uploads_executed = 0;
  refused_pushes = 0;
  draw_count = merged_draw_count = 0;
}

}  // namespace corvane::gfx
