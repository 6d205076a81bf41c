// Per-frame data pushes into the recording packet's staging ranges: vertex, index, uniform and
// storage bytes (a Range: offset in the low 32 bits, length in the high 32; 0 = failed) and
// texture uploads (rows at a 256-byte pitch, queued for a buffer-to-texture copy).
// A push that does not fit its slice is refused: 0 is returned, the refusal is counted in the
// packet and logged once per frame, and nothing is written past the slice. The uniform slice
// always keeps the last 3840 bytes free, so `finish` can reserve the last block's window.
// REQUIRES: the recording thread (recording.h).
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

using Range = uint64_t;
inline uint32_t range_offset(Range r) { return static_cast<uint32_t>(r); }
inline uint32_t range_length(Range r) { return static_cast<uint32_t>(r >> 32); }

Range push_verts(const void* data, uint64_t length, uint64_t alignment);
Range push_indices(const void* data, uint64_t length, uint64_t alignment);
Range push_uniform(const void* data, uint64_t length);
Range push_storage(const void* data, uint64_t length);
uint64_t align_uniform(uint64_t size);

struct UploadDestination {
  TextureRef texture;  // the upload keeps the texture alive until it has been copied
  uint32_t mip_level = 0;
  WGPUOrigin3D origin{0, 0, 0};
  uint32_t aspect = WGPUTextureAspect_All;
};
// `data` holds `rows` rows packed `row_bytes` apart. Outside a frame: warning, dropped.
void push_texture_upload(const void* data, uint32_t row_bytes, uint32_t rows, const UploadDestination& destination,
                         WGPUExtent3D size);
// Copies the rows at the upload pitch into the texture-upload range; returns their offset.
uint64_t append_staging(const void* data, uint32_t row_bytes, uint32_t rows);
void queue_texture_upload(TextureUpload upload);

// `finish`: grows the uniform range by the 3840-byte window of the last block.
void reserve_uniform_window();

}  // namespace corvane::gfx
