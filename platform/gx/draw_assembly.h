// Draw assembly: every GX draw the command processor decodes becomes a draw command in the
// current render pass. The vertex bytes are copied unchanged (the shaders pull them from the
// storage buffers), the primitive becomes 16-bit indices or an instanced quad for lines and
// points, and a draw merges into the previous command when no state changed in between;
// otherwise the pipeline configuration, pipeline, texture bind group, uniform block, array
// uploads, fog range table and per-draw block are brought up to date first. Only what the
// dirty bits name is rebuilt.
//
// Game data never ends the process here: partial primitives are dropped, a merge that would
// pass 16-bit indices starts a new command, an index into an array that cannot serve it (an
// unmapped array, or one too small for the element) reads element 0 of the array or, for an
// unmapped one, zeros.
//
// Thread: the FIFO processor thread (or the thread that owns the GX context in tests), inside a
// recorded frame; `end_frame` on the main thread while the processor is idle.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/base/game_data_log.h"
#include "platform/gfx/pushes.h"
#include "platform/gfx/records.h"
#include "platform/gx/gx_context.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/shader_info.h"
#include "platform/gx/uniform_block.h"
#include "platform/texture/records.h"

namespace corvane::gx {

// What a draw reaches outside the GX machine: the frame recording, pipelines and textures.
// The running renderer's implementation is FrameDrawServices (draw_services.h); tests record.
class DrawServices {
 public:
  virtual ~DrawServices() = default;
  // Frame pushes (gfx::Range; 0 when refused or outside a frame).
  virtual gfx::Range push_verts(const void* data, uint64_t size, uint64_t alignment) = 0;
  virtual gfx::Range push_indices(const void* data, uint64_t size, uint64_t alignment) = 0;
  virtual gfx::Range push_storage(const void* data, uint64_t size) = 0;
  virtual gfx::Range push_uniform(const void* data, uint64_t size) = 0;
  virtual void push_draw(const gfx::DrawCommand& draw) = 0;
  // The current pass's last command when it is a GX draw (it may be extended in place).
  virtual gfx::DrawCommand* last_draw_command() = 0;
  virtual void count_merged_draw() = 0;
  virtual gfx::RenderTargetLayout current_target_layout() = 0;
  virtual uint64_t resolve_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout) = 0;
  // The texture side: its state counter, the binding of the sampled maps, the bound records.
  virtual uint64_t texture_state() = 0;
  virtual void bind_textures(const GxState& state, uint32_t sampled_maps) = 0;
  virtual std::span<const BoundTexture, kTextureMapCount> bound_textures() = 0;
  virtual uint64_t texture_bind_group(const ShaderInfo& info) = 0;
};

// Indices are 16 bits: a command holds at most this many vertices.
constexpr uint32_t kMaxMergedVertices = 65536;
// The quad that lines and points are drawn as, once per instance.
constexpr uint16_t kInstanceQuad[6] = {0, 1, 3, 3, 2, 0};

// Appends the indices of `count` vertices of `primitive` (a draw class) starting at `base`, and
// returns how many. Only whole primitives: quads in fours, triangles in threes, strips and fans
// from three vertices on. Lines, line strips and points give the instance quad (no base).
uint32_t convert_primitive_indices(std::vector<uint16_t>& out, uint32_t primitive, uint16_t base, uint32_t count);

// The vertices of `count` that form whole primitives (0: nothing to draw), and the instances a
// draw of them needs (1 for the triangle classes).
uint32_t usable_vertices(uint32_t primitive, uint32_t count);
uint32_t instance_count(uint32_t primitive, uint32_t vertices);

// The fog range table: one factor per render-target column.
struct FogRangeKey {
  uint16_t k[10]{};
  float center = 0, viewport_width = 0;
  uint32_t target_width = 0;
  bool operator==(const FogRangeKey&) const = default;
};
FogRangeKey fog_range_key(const GxState& state, uint32_t target_width);
std::vector<float> fog_range_table(const FogRangeKey& key);

class DrawAssembly final : public DrawHandler {
 public:
  explicit DrawAssembly(DrawServices& services) : s_(services) {}

  void draw(GxContext& gx, uint32_t primitive, uint32_t vat, uint16_t count, ByteView vertices) override;
  void draw_indexed(GxContext& gx, uint32_t vat, uint16_t vertex_count, ByteView indices, uint32_t index_count,
                    ByteView vertices) override;
  void end_frame() override;

  struct Counters {
    uint64_t recorded = 0, merged = 0, culled = 0, pipeline_lookups = 0, fixed_indices = 0;
  };
  const Counters& counters() const { return counters_; }

 private:
  // False when the draw cannot be recorded (a push was refused).
  bool prepare_draw(GxContext& gx, uint32_t primitive, uint32_t vat, uint32_t vertex_count, gfx::Range vertices,
                    gfx::Range indices, uint32_t index_count);
  bool upload_arrays(GxState& state, uint32_t vat, ImmediateBlock& block);
  void note_recorded(bool recorded);
  // The draw's vertex bytes with every index its array cannot serve set to 0 (the input itself
  // when none is); valid until the next draw.
  const uint8_t* checked_vertices(const GxState& state, uint32_t vat, uint32_t count, ByteView vertices);
  gfx::Range fog_range(GxContext& gx);

  DrawServices& s_;
  PipelineConfig pipeline_config_;
  ShaderInfo shader_info_;
  uint64_t pipeline_ = 0;
  uint64_t texture_bind_group_ = 0;
  uint64_t texture_state_ = 0;
  uint32_t last_vat_ = 0;
  uint8_t last_topology_ = 0;
  bool have_pipeline_ = false;
  uint64_t last_layout_ = 0;
  gfx::Range uniform_range_ = 0;
  gfx::Range fog_range_ = 0;
  FogRangeKey fog_key_;
  bool fog_valid_ = false;
  uint32_t merge_vat_ = kNoVat;

  struct FogEntry {
    FogRangeKey key;
    std::vector<float> table;
  };
  std::deque<FogEntry> fog_cache_;
  std::vector<uint16_t> merge_indices_, single_indices_;
  std::vector<uint8_t> patched_;
  UniformBuilder uniforms_;
  Counters counters_;
  log::GameDataLog index_outside_{"draw: index {} of {} is outside its array ({} bytes); element 0 is read"};
  log::GameDataLog unmapped_array_{"draw: {} is indexed into an unmapped array; zeros are read"};
};

}  // namespace corvane::gx
