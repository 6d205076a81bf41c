// Render pipelines from a configuration and a render-target layout: GX pipelines with a generated
// shader, and the EFB clear pipeline with a small fixed one. The depth buffer is reversed (1 near,
// 0 far): GX depth comparisons are mirrored and depth bias negated. A constant destination alpha
// is written through the blend constant; where the blend reads source alpha, a second "alpha"
// pipeline writes it (or dual-source blending, where the device compiles that extension).
//
// The descriptor builders (`plan_variants`, `describe_render_pipeline`, ...) are pure and run
// anywhere. `PipelineFactory` creates on the device: every creation runs inside error scopes, so
// a pipeline the device rejects comes back empty with the device's message instead of reaching
// the fatal error callback. Its create methods run on the pipeline compile thread (or the thread
// that creates inline); they read only their arguments and what `initialize` set up.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/gfx/records.h"
#include "platform/gfx/services.h"
#include "platform/gx/pipeline_config.h"
#include "platform/gx/shader_faults.h"
#include "platform/webgpu/webgpu.h"

namespace corvane::gx {

// One GX pipeline object's variant. `dst_alpha_mode` is also the shader option byte.
enum DstAlphaMode : uint8_t { kDstAlphaNone = 0, kDstAlphaShaderOne = 1, kDstAlphaDualSource = 2 };
struct PipelineVariant {
  uint8_t dst_alpha_mode = kDstAlphaNone;
  uint8_t color_write = 0, alpha_write = 0, depth_write = 0;
  bool operator==(const PipelineVariant&) const = default;
};

// What the device offers that changes the pipelines.
struct DeviceFlags {
  // Pipelines are validated at the core level: a depth bias clamp, and colour targets with
  // blend states and write masks of their own. Without it every target takes attachment 0's.
  bool core_features = false;
  bool dual_source = false;  // the feature, and the device compiles `enable dual_source_blending;`
};

// The pipelines of one configuration: `main`, and `alpha` drawn first when `has_alpha`.
struct VariantPlan {
  PipelineVariant main;
  bool has_alpha = false;
  PipelineVariant alpha;
};
VariantPlan plan_variants(const PipelineConfig& config, const gfx::RenderTargetLayout& layout, DeviceFlags flags);

// GX compare function -> WebGPU compare function on the reversed depth range.
uint32_t reversed_depth_compare(uint32_t gx_function);
// The pipeline's constant depth bias: negated, rounded away from zero.
int32_t reversed_depth_bias(float constant);

// Reports of GX values a pipeline cannot express, each logged once.
struct PipelineWarnings {
  std::atomic<uint32_t> logic_ops{0};  // bit n: logic operation n was drawn as copy
};

// A render pipeline descriptor's contents without handles. `cull_all`: the configuration culls
// every triangle, so no pipeline is made for it.
struct RenderPipelineState {
  bool cull_all = false;
  WGPUPrimitiveState primitive{};
  bool has_depth = false;
  WGPUDepthStencilState depth{};
  WGPUBlendState blend{};
  uint32_t target_count = 0;
  std::array<WGPUColorTargetState, 8> targets{};  // `blend` pointers left null: see `blended`
  std::array<bool, 8> blended{};
  WGPUMultisampleState multisample{};
};
RenderPipelineState describe_render_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                             const PipelineVariant& variant, DeviceFlags flags,
                                             PipelineWarnings* warnings);

// The clear pipeline's shader text and descriptor contents.
std::string clear_shader_source(const gfx::clear::PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                DeviceFlags flags);
RenderPipelineState describe_clear_pipeline(const gfx::clear::PipelineConfig& config,
                                            const gfx::RenderTargetLayout& layout, DeviceFlags flags);
// A clear record read from a file: version 5, three flags, the zero byte.
bool valid_clear_config(const gfx::clear::PipelineConfig& config);

// A created pipeline, or an empty one with the device's reason.
struct CreateResult {
  gfx::CompiledPipeline pipeline;
  std::string error;
  uint32_t objects() const { return (pipeline.main ? 1u : 0u) + (pipeline.alpha ? 1u : 0u); }
};

class PipelineFactory {
 public:
  // `layout`: the GX pipeline layout. REQUIRES: the device is ready.
  void initialize(WGPUPipelineLayout layout, DeviceFlags flags);
  void release();
  DeviceFlags flags() const { return flags_; }

  // `id` names the pipeline in its labels.
  CreateResult create_gx(const PipelineConfig& config, const gfx::RenderTargetLayout& layout, uint64_t id);
  CreateResult create_clear(const gfx::clear::PipelineConfig& config, const gfx::RenderTargetLayout& layout);

  gfx::gx::ShaderWarnings& shader_warnings() { return shader_warnings_; }
  // Tests: the shader modules of the configuration with this hash (0: none) are made from text
  // that does not compile, as a fault of the generator would leave them. It installs the module
  // maker that looks for that hash; other builds read no test state. REQUIRES: no build running
  // (before start-up or after shutdown).
  void break_shaders_of(uint64_t configuration_hash);

  // Time spent creating GX shader modules and render pipelines (diagnostics, the benchmark).
  struct Timings {
    std::atomic<uint64_t> module_ns{0}, pipeline_ns{0};
  };
  const Timings& timings() const { return timings_; }

 private:
  gfx::Ref<WGPURenderPipeline> build_variant(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                             const PipelineVariant& variant, uint64_t id, const char* name,
                                             std::string* error);
  // The shader module of a variant (owned by the caller): the generator's, or for a test the
  // broken one of the configuration `break_shaders_of` names.
  using ModuleMaker = WGPUShaderModule (PipelineFactory::*)(const PipelineConfig&, const gfx::RenderTargetLayout&,
                                                            const PipelineVariant&);
  WGPUShaderModule generated_module(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                    const PipelineVariant& variant);
  WGPUShaderModule broken_module(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                 const PipelineVariant& variant);

  gfx::Ref<WGPUPipelineLayout> layout_;
  gfx::Ref<WGPUPipelineLayout> empty_layout_;
  DeviceFlags flags_;
  PipelineWarnings warnings_;
  gfx::gx::ShaderWarnings shader_warnings_;
  Timings timings_;
  ModuleMaker make_module_ = &PipelineFactory::generated_module;
  uint64_t broken_ = 0;  // read by broken_module alone
};

// The device's flags, found by creating small probes (Dawn keeps compatibility-level validation
// of pipelines and of the dual-source extension on some adapters even with the features on).
// Any thread with a ready device.
DeviceFlags probe_device_flags();

}  // namespace corvane::gx
