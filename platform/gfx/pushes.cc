/*
 * Copies per-frame bytes into the recording packet's staging ranges and hands back where they
 * landed. The vertex, index, uniform and storage entry points differ only in slice, alignment and
 * reserved room, and share one checked path that refuses what does not fit. Texture rows take a
 * separate path that falls back to memory carried by the upload itself, so a full slice does not
 * lose them. The uniform slice keeps a window free during recording, which is claimed once at the
 * end of the frame.
 */
#include "platform/gfx/pushes.h"

#include "platform/gfx/recording.h"
#include "platform/gfx/recording_state.h"
#include "platform/gpu/context.h"

namespace corvane::gfx {
namespace {

using detail::kLog;

// Indexed by slice number, so the order must match the slice constants.
const char* const kSliceNames[kSliceCount] = {"vertex", "uniform", "index", "storage", "texture upload"};

// Offset 256 with length 64 gives 0x4000000100. The cast keeps high offset bits out of the length
// half; push has already limited the length to 32 bits.
Range make_range(uint64_t offset, uint64_t length) { return (length << 32) | static_cast<uint32_t>(offset); }

// The counter is shared by all slices of the packet, so after one refusal a different slice
// filling up in the same frame is counted but not logged.
void refuse(FramePacket* packet, const char* name, uint64_t length, uint32_t slice) {
  if (packet->refused_pushes++ == 0)
    log::warn(kLog, "{}: {} bytes do not fit the frame's {} slice; dropped (further refusals this frame are counted)",
              name, length, kSliceNames[slice]);
}

Range push(const char* name, uint32_t slice, const void* data, uint64_t length, uint64_t alignment,
           uint64_t keep_free) {
  FramePacket* packet = recording_packet();
  if (!packet) {
    log::warn(kLog, "{}: called outside an active frame", name);
    return 0;
  }
  // Null data is accepted when the length is 0; such a push still aligns and yields an offset.
  if (length > 0xFFFFFFFFu || (length != 0 && !data)) {
    refuse(packet, name, length, slice);
    return 0;
  }
  StagingRange& r = packet->ranges[slice];
  if (!r.owned && keep_free != 0) {
    // Applies the rounding before append does, so padding counts against the reserve: used 260 at
    // alignment 256 starts at 512. Testing start against capacity first keeps the subtraction from
    // wrapping.
    const uint64_t start = alignment ? (r.used + alignment - 1) / alignment * alignment : r.used;
    if (start > r.capacity || r.capacity - start < length + keep_free) {
      refuse(packet, name, length, slice);
      return 0;
    }
  }
  uint64_t offset = 0;
  if (!r.append(data, length, alignment, &offset)) {
    refuse(packet, name, length, slice);
    return 0;
  }
  return make_range(offset, length);
}

}  // namespace

Range push_verts(const void* data, uint64_t length, uint64_t alignment) {
  return push("push_verts", kVertexSlice, data, length, alignment, 0);
}
Range push_indices(const void* data, uint64_t length, uint64_t alignment) {
  return push("push_indices", kIndexSlice, data, length, alignment, 0);
}
Range push_uniform(const void* data, uint64_t length) {
  return push("push_uniform", kUniformSlice, data, length, gpu::context().min_uniform_alignment, kUniformWindow);
}
Range push_storage(const void* data, uint64_t length) {
  return push("push_storage", kStorageSlice, data, length, gpu::context().min_storage_alignment, 0);
}

uint64_t align_uniform(uint64_t size) {
  // An alignment of 0 becomes 1, which avoids dividing by zero and returns the size unchanged.
  // With 256, a size of 100 gives 256 and 256 stays 256.
  const uint64_t a = gpu::context().min_uniform_alignment ? gpu::context().min_uniform_alignment : 1;
  return (size + a - 1) / a * a;
}

void reserve_uniform_window() {
  FramePacket* packet = recording_packet();
  if (!packet) return;
  StagingRange& r = packet->ranges[kUniformSlice];
  // Every uniform push left this much room in a mapped slice; an owned range grows.
  if (r.owned || r.capacity - r.used >= kUniformWindow) {
    // The window is only claimed, not written, and used moves only if the growth succeeded.
    if (r.grow(r.used + kUniformWindow)) r.used += kUniformWindow;
  }
}

// Requires an active frame, since the packet is not checked. Returns all ones if the range cannot
// grow, with used unchanged. Each call adds whole pitches, so offsets stay multiples of 256 while
// this is the only writer to the slice.
uint64_t append_staging(const void* data, uint32_t row_bytes, uint32_t rows) {
  StagingRange& r = recording_packet()->ranges[kUploadSlice];
  const uint64_t pitch = upload_pitch(row_bytes);
  const uint64_t total = pitch * rows;
  const uint64_t at = r.used;
  if (!r.grow(at + total)) return ~uint64_t{0};
  const auto* src = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < rows; ++i) std::memcpy(r.data + at + i * pitch, src + uint64_t{i} * row_bytes, row_bytes);
  r.used = at + total;
  return at;
}

void queue_texture_upload(TextureUpload upload) {
  RenderPass* p = current_pass();
  // Uploads are stored on the packet, not on the pass, so this check is what stops one from being
  // queued behind a pass that is already closed.
  if (p && p->sealed) log::fatal(kLog, "Attempted to append texture upload to sealed render pass {}", current_pass_index());
  recording_packet()->uploads.push_back(std::move(upload));
}

void push_texture_upload(const void* data, uint32_t row_bytes, uint32_t rows, const UploadDestination& destination,
                         WGPUExtent3D size) {
  FramePacket* packet = recording_packet();
  if (!packet || !current_pass()) {
    log::warn(kLog, "push_texture_upload: called outside an active render pass");
    return;
  }
  if (!destination.texture || rows == 0 || row_bytes == 0 || !data) {
    log::warn(kLog, "push_texture_upload: empty upload dropped");
    return;
  }
  TextureUpload up;
  up.row_bytes = row_bytes;
  up.rows = rows;
  up.texture = destination.texture->texture;
  up.mip_level = destination.mip_level;
  up.origin = destination.origin;
  up.aspect = destination.aspect;
  up.size = size;
  const uint64_t pitch = upload_pitch(row_bytes);
  const uint64_t total = pitch * rows;
  const StagingRange& r = packet->ranges[kUploadSlice];
  // Too little room is not a refusal here: the rows travel in own_bytes, laid out at the same
  // pitch as in staging, with zeroed padding.
  if (r.used + total > kSliceSize[kUploadSlice] || (!r.owned && r.used + total > r.capacity)) {
    up.own_bytes.assign(total, 0);
    const auto* src = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < rows; ++i)
      std::memcpy(up.own_bytes.data() + i * pitch, src + uint64_t{i} * row_bytes, row_bytes);
  } else {
    up.staging_offset = append_staging(data, row_bytes, rows);
  }
  queue_texture_upload(std::move(up));
}

}  // namespace corvane::gfx
