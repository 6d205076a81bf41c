// The records of one frame: staging ranges, texture uploads, render passes with their commands,
// encoder tasks, frame ops and the frame packet that holds them all. Plain data; the functions
// that fill them live in recording.h, pushes.h and frame.h, the worker reads them in execute.h.
// A RenderPass is moved, never copied; every GPU handle in these records is an owned `Ref`.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/handle.h"

namespace corvane::gfx {

// ---- Staging layout ----------------------------------------------------------------------------
enum StagingSlice : uint32_t { kVertexSlice = 0, kUniformSlice, kIndexSlice, kStorageSlice, kUploadSlice };
constexpr uint32_t kSliceCount = 5;
constexpr uint64_t kSliceOffset[kSliceCount] = {0, 0x500000, 0x1D00000, 0x1F00000, 0x2700000};
constexpr uint64_t kSliceSize[kSliceCount] = {0x500000, 0x1800000, 0x200000, 0x800000, 0x1800000};
constexpr uint64_t kStagingSize = 0x3F00000;  // 63 MiB
constexpr uint32_t kStagingCount = 5;
constexpr uint32_t kUniformWindow = 3840;  // largest uniform block of one draw

// ---- Render targets ----------------------------------------------------------------------------
struct TextureWithSampler {
  Ref<WGPUTexture> texture;
  Ref<WGPUTextureView> view;
  uint32_t width = 0, height = 1, depth = 1;
  uint32_t format = 0;
  Ref<WGPUSampler> sampler;
  void clear() { *this = TextureWithSampler{}; }
};

enum AttachmentKind : uint8_t { kMainColor = 0, kNormals = 1, kNoAttachment = 2 };

struct RenderTargetLayout {
  uint64_t hash = 0;
  uint32_t color_count = 1;
  struct Attachment {
    uint8_t kind = kNoAttachment;
    uint32_t format = 0, width = 0, height = 0;
  };
  std::array<Attachment, 8> attachments{};
  uint32_t depth_format = 0;
  uint32_t sample_count = 1;
};
// XXH3-64 of count, (kind, format) per attachment, depth format and sample count; stored and
// returned. Sizes are carried along but not hashed.
uint64_t hash_target_layout(RenderTargetLayout& layout);

// ---- Textures shared with the texture side ----------------------------------------------------
// A GPU texture shared by reference counting (platform/texture makes them). Members are released
// in reverse order: the render view, the sampling view, then the texture.
struct TextureRefData {
  Ref<WGPUTexture> texture;
  Ref<WGPUTextureView> view;
  Ref<WGPUTextureView> second_view;  // render view: the same view as `view` for render targets
  uint32_t width = 0, height = 0, depth = 1, format = 0, mip_levels = 1;
  uint32_t gx_format = 0xFFFFFFFF;  // GX format of the contents; all bits: already in `format`
  bool custom_mips = false;         // the levels are hand-made, not filtered
  bool replacement = false;         // made from a replacement image
};
using TextureRef = std::shared_ptr<TextureRefData>;

struct PaletteConversion {
  uint8_t variant = 0;
  TextureRef source, palette, destination;
};

// ---- Commands ----------------------------------------------------------------------------------
enum CommandType : uint32_t { kSetViewport = 0, kSetScissor = 1, kDraw = 2 };
const char* command_name(uint32_t type);

struct RenderPass;
using DrawExecutor = void (*)(const void* data, WGPURenderPassEncoder pass, const RenderPass& render_pass);

struct Viewport {
  float x = 0, y = 0, width = 0, height = 0, znear = 0, zfar = 0;
};
struct Scissor {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Command {
  uint32_t type = 0;
  alignas(8) uint8_t payload[144]{};
  // Draw commands: the executor in the first 8 bytes, its data after it.
  DrawExecutor executor() const {
    DrawExecutor fn;
    std::memcpy(&fn, payload, sizeof fn);
    return fn;
  }
  const void* data() const { return payload + 8; }
  void* data() { return payload + 8; }
};

// One GX draw, made by the GX draw path and executed by `execute_draw`.
struct DrawCommand {
  uint64_t pipeline = 0;
  uint64_t bind_group_key = 0;  // 0: no texture bind group
  uint32_t vertex_offset = 0, vertex_size = 0;  // in the frame's vertex buffer
  uint32_t index_offset = 0, index_size = 0;    // in its index buffer; 0 size: not indexed
  uint32_t uniform_offset = 0, uniform_size = 0;
  uint8_t immediates[64]{};
  uint32_t vertex_count = 0, index_count = 0, instance_count = 1;
  uint32_t blend_alpha = 0xFFFFFFFF;  // all bits set: blend constant unchanged
};
static_assert(sizeof(DrawCommand) + 8 <= 144);

struct ClearCommand {
  uint64_t pipeline = 0;
  double color[4]{};
  float depth = 1.0f;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
static_assert(sizeof(ClearCommand) + 8 <= 144);

// ---- Render passes -----------------------------------------------------------------------------
struct ColorAttachment {
  uint8_t kind = kNoAttachment;
  uint32_t format = 0;
  uint32_t width = 0, height = 1, depth = 1;
  Ref<WGPUTextureView> view, resolve_view;
  float clear_color[4]{};
  uint32_t load_op = 0;  // 0: Clear when clear flag, else Load
  uint32_t store_op = WGPUStoreOp_Store;
  uint8_t clear = 1;
};

// A new pass's attachment on the same target as `from` (kind, format, size, views), with the
// default load, store and clear; the caller sets those for its pass.
inline ColorAttachment same_target(const ColorAttachment& from) {
  ColorAttachment to;
  to.kind = from.kind;
  to.format = from.format;
  to.width = from.width;
  to.height = from.height;
  to.depth = from.depth;
  to.view = from.view;
  to.resolve_view = from.resolve_view;
  return to;
}

struct RenderPass {
  std::string name;
  std::array<ColorAttachment, 8> colors{};
  uint32_t color_count = 0;
  Ref<WGPUTextureView> depth_view;
  uint32_t depth_format = 0;
  Ref<WGPUTexture> copy_color_texture;
  Ref<WGPUTextureView> copy_color_view, copy_depth_view;
  Ref<WGPUTexture> normals_texture;
  uint32_t sample_count = 1;
  TextureRef copy_destination;
  uint32_t copy_format = 6;      // GX RGBA8
  uint32_t efb_pixel_format = 1;  // GX RGBA6 with Z24
  int32_t copy_rect[4]{};         // clipped source rectangle
  uint32_t copy_dest_x = 0, copy_dest_y = 0;  // where the clipped rectangle lands in the destination
  uint64_t copy_uniform_offset = 0;
  Ref<WGPUTexture> color_snapshot;
  Ref<WGPUTextureView> depth_snapshot;
  Ref<WGPUTexture> normal_snapshot;
  uint8_t wants_color_snapshot = 0, wants_depth_snapshot = 0, wants_normal_snapshot = 0;
  float depth_clear_value = 1.0f;
  uint32_t depth_load_op = 0, depth_store_op = WGPUStoreOp_Store;
  uint32_t stencil_load_op = 0, stencil_store_op = 0, stencil_clear_value = 0;
  std::vector<Command> commands;
  uint8_t depth_clear = 1, has_depth = 1, has_stencil = 0, has_draws = 0;
  uint8_t skip = 0, last_pass = 0, sealed = 0;
  std::vector<PaletteConversion> palette_conversions;

  RenderPass() = default;
  RenderPass(RenderPass&&) = default;
  RenderPass& operator=(RenderPass&&) = default;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  bool has_snapshot() const { return wants_color_snapshot || wants_depth_snapshot || wants_normal_snapshot; }
  bool any_color_clear() const;
};

// ---- Staging ranges and texture uploads --------------------------------------------------------
struct StagingRange {
  uint8_t* data = nullptr;
  uint64_t used = 0, capacity = 0;
  bool owned = true;
  StagingRange() = default;
  StagingRange(const StagingRange&) = delete;
  StagingRange& operator=(const StagingRange&) = delete;
  ~StagingRange() { release(); }
  void release();
  // Aligns (alignment 0: none), then copies `length` bytes; false when a range that cannot grow
  // (a mapped slice) lacks room: nothing is changed then. `offset` receives the data's offset.
  bool append(const void* data, uint64_t length, uint64_t alignment, uint64_t* offset);
  bool grow(uint64_t n);
};

struct TextureUpload {
  uint64_t staging_offset = 0;
  uint32_t row_bytes = 0, rows = 0;
  Ref<WGPUTexture> texture;
  uint32_t mip_level = 0;
  WGPUOrigin3D origin{0, 0, 0};
  uint32_t aspect = WGPUTextureAspect_All;
  WGPUExtent3D size{0, 0, 1};
  std::vector<uint8_t> own_bytes;
  Ref<WGPUBuffer> own_buffer;
};
inline uint32_t upload_pitch(uint32_t row_bytes) { return (row_bytes + 255u) & ~255u; }

// ---- Encoder tasks and frame ops ---------------------------------------------------------------
constexpr uint32_t kTaskPayloadSize = 128;
struct EncoderTask {
  uint64_t type = 0;
  uint8_t payload[kTaskPayloadSize]{};
  uint32_t size = 0;
};

enum FrameOpKind : uint8_t { kPassOp = 0, kTaskOp = 2 };
struct FrameOp {
  uint8_t kind = kPassOp;
  uint32_t index = 0;
  RenderPass* pass = nullptr;
  EncoderTask* task = nullptr;
  uint32_t used[kSliceCount]{};
  uint64_t upload_count = 0;
  std::vector<TextureUpload*> uploads;
};

// ---- The frame packet --------------------------------------------------------------------------
struct FramePacket {
  std::deque<RenderPass> passes;
  std::deque<EncoderTask> tasks;
  std::deque<FrameOp> ops;
  std::deque<TextureUpload> uploads;
  StagingRange ranges[kSliceCount];
  Ref<WGPUCommandEncoder> encoder;
  std::vector<std::function<void()>> post_submit;
  uint64_t sequence = 0;
  uint64_t staging_index = 0;
  uint32_t copied[4]{};  // worker only
  uint32_t upload_bytes_seen = 0;
  uint64_t uploads_executed = 0;
  // Pushes refused this frame because their slice was full (recording side only).
  uint32_t refused_pushes = 0;
  // GX draw commands recorded, and draws merged into the command before them.
  uint32_t draw_count = 0, merged_draw_count = 0;

  // Replaces everything by an empty packet, releasing what it held.
  void reset();
};

}  // namespace corvane::gfx
