// What the frame recording needs of the GX emulation and texture subsystems: a pipeline table
// (pipeline id -> compiled pipeline and optional prepass pipeline), the clear-pipeline resolver
// and the GX copy-clear values and viewport/scissor (stand-ins with the real interfaces until
// the GX emulation lands; tests fill the pipeline table), and the texture services.
// The table is guarded by a mutex (recording and worker threads); the GX state is recording
// thread only.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

struct CompiledPipeline {
  WGPURenderPipeline pipeline = nullptr;
  WGPURenderPipeline prepass = nullptr;  // drawn first with the same state when present
};
// Registers a compiled pipeline (references added); returns its id, never 0.
uint64_t register_pipeline(WGPURenderPipeline pipeline, WGPURenderPipeline prepass);
// False when the id names no compiled pipeline: the draw using it is dropped.
bool get_compiled_pipeline(uint64_t id, CompiledPipeline* out);
void clear_pipelines();

struct ClearConfig {
  uint32_t version = 5;
  uint8_t color_write = 0, alpha_write = 0, depth_write = 0, pad = 0;
};
// The clear pipeline for a config against the open pass's targets; 0 when none exists.
using ClearResolver = uint64_t (*)(const ClearConfig& config, const RenderTargetLayout& layout);
void set_clear_resolver(ClearResolver resolver);
uint64_t resolve_clear_pipeline_for(const ClearConfig& config, const RenderTargetLayout& layout);

// GX state the frame recording reads.
struct GxFrameState {
  float copy_clear_color[4]{0, 0, 0, 0};
  uint32_t copy_clear_z = 0xFFFFFF;
  bool viewport_set = false;  // false: the whole target
  Viewport viewport;
  Scissor scissor;
};
GxFrameState& gx_frame_state();

// ---- Texture-side conversions -------------------------------------------------------------------
// One EFB-to-texture conversion, built by the render worker after the pass it copies from.
namespace tex_copy_conv {
struct CopyConversion {
  uint32_t copy_format = 0;
  uint32_t efb_pixel_format = 0;
  WGPUTextureView source = nullptr;  // the pass's colour view, or its depth view for depth formats
  uint32_t sample_count = 1;         // of the source; a multisampled depth source is read at sample 0
  uint32_t uniform_offset = 0, uniform_size = 0;  // in the shared uniform buffer
  TextureRef destination;
  bool linear = false;  // the destination's size differs from the rectangle's
};
}  // namespace tex_copy_conv

// What the renderer core calls of the texture subsystem (platform/texture installs it before the
// renderer starts; with nothing installed copies are direct and conversions are skipped).
// `initialize` runs once the device and the render worker exist, `shutdown` after the worker
// stopped; the rest run on the render worker while a frame is recorded.
struct TextureServices {
  void (*initialize)() = nullptr;
  void (*shutdown)() = nullptr;
  bool (*has_copy_conversion)(uint32_t copy_format) = nullptr;
  void (*convert_copy)(WGPUCommandEncoder encoder, const tex_copy_conv::CopyConversion& copy) = nullptr;
  void (*blit_copy)(WGPUCommandEncoder encoder, const tex_copy_conv::CopyConversion& copy) = nullptr;
  bool (*depth_snapshot_supported)() = nullptr;
  void (*depth_snapshot)(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sample_count,
                         WGPUTextureView destination) = nullptr;
  void (*convert_palette)(WGPUCommandEncoder encoder, const PaletteConversion& conversion) = nullptr;
  // Right after the frame's last render pass, before its EFB copy: a pending depth peek.
  void (*depth_peek_record)(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t width, uint32_t height,
                            uint32_t sample_count) = nullptr;
  // Once per frame, after the frame's command buffer was submitted.
  void (*depth_peek_map)() = nullptr;
};
// Main thread, before `init_shared_buffers`.
void set_texture_services(const TextureServices& services);
const TextureServices& texture_services();

bool copy_conversion_exists(uint32_t copy_format);
bool depth_snapshot_supported();
bool is_depth_copy_format(uint32_t copy_format);

// The texture bind group every render pass starts with as group 2: the GX side's "GX Empty
// Texture Bind Group" (every texture map empty), so a draw without textures of its own still has
// the group its pipeline layout names. Installed at renderer start-up (a reference is added),
// cleared with null; until then group 2 stays unset. Any thread.
void set_empty_texture_bind_group(WGPUBindGroup group);
Ref<WGPUBindGroup> empty_texture_bind_group();

// Lets the GX FIFO drain into the current pass; the GX emulation installs it.
void set_fifo_flush(void (*flush)());
void fifo_flush();

}  // namespace corvane::gfx
