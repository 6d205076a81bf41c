// What the frame recording needs of the GX emulation and texture subsystems: the pipeline
// services (compiled pipelines by id, the clear pipeline of a pass, the frame hooks), the GX
// copy-clear values and viewport/scissor, and the texture services. Both service records are
// installed by their subsystems on the main thread before the renderer starts; with none
// installed no pipeline is ever ready (draws are skipped) and conversions are skipped.
// The GX state is recording thread only.
#pragma once
#include <cstdint>

#include "platform/gfx/records.h"

namespace corvane::gfx {

// The EFB clear pass's pipeline configuration: 8 bytes, stored as a blob in the pipeline cache.
namespace clear {
inline constexpr uint32_t kPipelineConfigVersion = 5;
struct PipelineConfig {
  uint32_t version = kPipelineConfigVersion;
  uint8_t clear_color = 0;  // 1: the pass writes the colour channels
  uint8_t clear_alpha = 0;  // 1: the pass writes alpha
  uint8_t clear_depth = 0;  // 1: the pass writes depth
  uint8_t zero = 0;
};
static_assert(sizeof(PipelineConfig) == 8);
}  // namespace clear

// One created pipeline: `main`, and `alpha` (a pass that writes the constant destination alpha)
// drawn first when present. Copies add references; `alpha` is released first.
struct CompiledPipeline {
  Ref<WGPURenderPipeline> main;
  Ref<WGPURenderPipeline> alpha;
};

// `initialize` runs at the end of the renderer's start-up (device, shared buffers and the worker
// exist), `shutdown` after the worker stopped; `get_compiled` on the render worker per replayed
// draw; `use_clear` on the recording thread; `begin_frame` and `compile_pending` from the frame
// begin and end on the main thread.
struct PipelineServices {
  void (*initialize)() = nullptr;
  void (*shutdown)() = nullptr;
  bool (*get_compiled)(uint64_t id, CompiledPipeline& out) = nullptr;
  uint64_t (*use_clear)(const clear::PipelineConfig& config, const RenderTargetLayout& layout) = nullptr;
  void (*begin_frame)() = nullptr;
  void (*compile_pending)() = nullptr;
};
void set_pipeline_services(const PipelineServices& services);
const PipelineServices& pipeline_services();
// False when the id names no ready pipeline (or no services): the draw using it is skipped.
bool get_compiled_pipeline(uint64_t id, CompiledPipeline& out);
// The clear pipeline for a config against a pass's targets; 0 without services.
uint64_t resolve_clear_pipeline_for(const clear::PipelineConfig& config, const RenderTargetLayout& layout);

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
