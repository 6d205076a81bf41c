/*
 * Turns a configuration and a target layout into WebGPU pipelines in two steps: pure functions
 * fill a RenderPipelineState, then the factory compiles a shader module and passes both to the
 * device. For a GX draw, plan_variants settles on one or two variants and build_variant carries
 * each through module, description and pipeline; a clear follows the same path with its own shader
 * text and a layout without bindings. The device flags steer the plan, the descriptors and the
 * clear shader alike, so they are probed first and given to initialize before any create call.
 * Failures travel back as text in CreateResult, with the module's message ahead of the pipeline's.
 */
#include "platform/gx/pipeline_creation.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "platform/base/log.h"
#include "platform/gpu/context.h"
#include "platform/gx/gx_enums.h"
#include "platform/gx/shader_gen.h"
#include "platform/webgpu/loader.h"

namespace corvane::gx {
namespace {

constexpr log::Module kLog{"corvane::gfx::gx"};

constexpr uint32_t kBlendNone = 0, kBlendBlend = 1, kBlendLogic = 2, kBlendSubtract = 3;
// Both factor tables below hold source alpha at 4 and its inverse at 5, so plan_variants can test
// source and destination factors against the same two values.
constexpr uint32_t kFactorSrcAlpha = 4, kFactorInvSrcAlpha = 5;
constexpr uint32_t kLogicClear = 0, kLogicCopy = 3, kLogicNoop = 5;
constexpr uint32_t kCullAll = 3;
constexpr uint32_t kAllMasks = 0xFFFFFFFFu;
constexpr WGPUFlags kRgb = WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;

// GX compare function n on the reversed depth range: less and greater trade places.
constexpr uint32_t kReversedCompare[8] = {
    WGPUCompareFunction_Never,        WGPUCompareFunction_Greater,  WGPUCompareFunction_Equal,
    WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less,     WGPUCompareFunction_NotEqual,
    WGPUCompareFunction_LessEqual,    WGPUCompareFunction_Always};
// Indexed by GX factor. Entries 2 and 3 read the destination colour here and the source colour in
// the destination table; the other six entries are equal in both.
constexpr uint32_t kSourceFactor[8] = {WGPUBlendFactor_Zero,     WGPUBlendFactor_One,
                                       WGPUBlendFactor_Dst,      WGPUBlendFactor_OneMinusDst,
                                       WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
                                       WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha};
constexpr uint32_t kDestinationFactor[8] = {WGPUBlendFactor_Zero,     WGPUBlendFactor_One,
                                            WGPUBlendFactor_Src,      WGPUBlendFactor_OneMinusSrc,
                                            WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
                                            WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha};

const webgpu::Api& wgpu() { return webgpu::api(); }

// The array reference fixes the table length at eight, the same bound the check applies before the
// read.
uint32_t blend_factor(const uint32_t (&table)[8], uint32_t gx_factor) {
  if (gx_factor >= 8) log::fatal(kLog, "invalid blend factor {}", gx_factor);
  return table[gx_factor];
}

// Moves the source-alpha factors to the shader's second output and passes other factors through. A
// SrcAlpha / OneMinusSrcAlpha pair becomes Src1Alpha / OneMinusSrc1Alpha, which leaves the first
// output's alpha free for the constant destination alpha.
uint32_t second_source(uint32_t factor) {
  if (factor == WGPUBlendFactor_SrcAlpha) return WGPUBlendFactor_Src1Alpha;
  if (factor == WGPUBlendFactor_OneMinusSrcAlpha) return WGPUBlendFactor_OneMinusSrc1Alpha;
  return factor;
}

// One colour target per attachment: attachment 0 blended with `mask0`; a normals attachment writes
// every channel when `normals` and nothing otherwise. A compatibility-level device takes one
// blend state and mask for every target, so there every target takes attachment 0's.
void fill_targets(RenderPipelineState& s, const gfx::RenderTargetLayout& layout, WGPUFlags mask0, bool normals,
                  DeviceFlags flags) {
  // Eight is the length of the targets and blended arrays; attachments past it get no target.
  s.target_count = std::min<uint32_t>(layout.color_count, 8);
  for (uint32_t i = 0; i < s.target_count; ++i) {
    WGPUColorTargetState& t = s.targets[i];
    t.format = layout.attachments[i].format;
    // Kept as a flag because the state is returned and copied by value, and a pointer to its own
    // blend member would not follow the copy. create_render_pipeline turns the flag into a
    // pointer.
    s.blended[i] = i == 0 || !flags.core_features;
    if (i == 0 || !flags.core_features) t.writeMask = mask0;
    else t.writeMask = normals && layout.attachments[i].kind == gfx::kNormals ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
  }
}

WGPUBlendComponent color_blend(const PipelineConfig& c, PipelineWarnings* warnings) {
  switch (c.blend_mode) {
    // One times source plus zero times destination replaces the destination, so an unblended draw
    // still has a valid blend component and needs no separate path.
    case kBlendNone: return {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
    case kBlendBlend:
      return {WGPUBlendOperation_Add, blend_factor(kSourceFactor, c.blend_src_factor),
              blend_factor(kDestinationFactor, c.blend_dst_factor)};
    case kBlendLogic:
      switch (c.logic_op) {
        case kLogicClear: return {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_Zero};
        case kLogicCopy: return {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
        // The target is still written, but with its own old colour.
        case kLogicNoop: return {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_One};
        // fetch_or returns the bits as they were before, so even with several threads one caller
        // alone sees the bit clear and logs. Operation 7 uses bit value 128. The test against 32
        // keeps the shift inside the word; larger values are drawn as copy without a message.
        default:
          // No blend equation computes the bitwise operations; the source colour is the closest
          // defined result.
          if (warnings && c.logic_op < 32 && !(warnings->logic_ops.fetch_or(1u << c.logic_op) & (1u << c.logic_op)))
            log::warn(kLog, "unsupported logic op {}; drawn as copy", logic_op_name(c.logic_op));
          return {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
      }
    // ReverseSubtract is destination minus source: 0.75 in the target and 0.5 from the shader
    // leave 0.25. The configured blend factors are ignored in this mode.
    case kBlendSubtract: return {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One};
    default: log::fatal(kLog, "unsupported blend mode {}", c.blend_mode);
  }
}

}  // namespace

// ---- Descriptor builders -----------------------------------------------------------------------

uint32_t reversed_depth_compare(uint32_t gx_function) {
  if (gx_function >= 8) log::fatal(kLog, "invalid depth fn {}", gx_function);
  // Function 3, less-or-equal, becomes GreaterEqual. Functions 0, 2, 5 and 7 keep their meaning,
  // since mirroring the range does not affect them.
  return kReversedCompare[gx_function];
}

int32_t reversed_depth_bias(float constant) {
  const float negated = -constant;
  return static_cast<int32_t>(constant > 0 ? std::floor(negated) : std::ceil(negated));
}

// Decides how a constant destination alpha gets written. The blend stores shader alpha times the
// constant, so the shader must output alpha 1, which clashes with a colour blend that needs the
// real source alpha. The branches below go from no clash, through two shader outputs in one
// pipeline, to two pipelines.
VariantPlan plan_variants(const PipelineConfig& c, const gfx::RenderTargetLayout& layout, DeviceFlags flags) {
  VariantPlan plan;
  plan.main = {kDstAlphaNone, c.color_update, c.alpha_update, c.depth_update};
  // A constant of zero needs no special shader, because any shader alpha times zero is zero.
  // Without an alpha write or a constant there is nothing to arrange either.
  if (c.alpha_update != 1 || c.dst_alpha == kNoDstAlpha || c.dst_alpha == 0) return plan;
  const bool reads_source_alpha = c.blend_src_factor == kFactorSrcAlpha || c.blend_src_factor == kFactorInvSrcAlpha ||
                                  c.blend_dst_factor == kFactorSrcAlpha || c.blend_dst_factor == kFactorInvSrcAlpha;
  // Source alpha is not needed when colour is masked off, when the mode is not a factor blend, or
  // when neither factor uses it. One pipeline whose shader outputs alpha 1 is then enough.
  if (!c.color_update || c.blend_mode != kBlendBlend || !reads_source_alpha) {
    plan.main.dst_alpha_mode = kDstAlphaShaderOne;
  } else if (flags.dual_source && layout.color_count == 1) {
    // The colour factors read the second output here. WebGPU allows dual-source blending with a
    // single colour target only, hence the attachment count in the condition.
    plan.main.dst_alpha_mode = kDstAlphaDualSource;
  } else {
    plan.has_alpha = true;
    // This pipeline writes alpha and nothing else. It must leave depth alone: it is drawn before
    // main, and with a strict compare such as Greater its depth would make main's fragments at the
    // same depth fail.
    plan.alpha = {kDstAlphaShaderOne, 0, 1, 0};
    // Main drops its alpha write, so it keeps the real source alpha for blending without
    // overwriting what the alpha pipeline stored.
    plan.main = {kDstAlphaNone, c.color_update, 0, c.depth_update};
  }
  return plan;
}

RenderPipelineState describe_render_pipeline(const PipelineConfig& c, const gfx::RenderTargetLayout& layout,
                                             const PipelineVariant& variant, DeviceFlags flags,
                                             PipelineWarnings* warnings) {
  RenderPipelineState s;
  s.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  s.primitive.frontFace = WGPUFrontFace_CW;
  // create_gx refuses such a configuration before it gets here; the flag tells other callers that
  // the None chosen below is not a usable cull mode.
  s.cull_all = c.cull_mode == kCullAll;
  // WebGPU's enumeration keeps 0 for undefined, so GX modes 0, 1 and 2 become 1, 2 and 3: none,
  // front and back.
  s.primitive.cullMode = c.cull_mode < kCullAll ? c.cull_mode + 1 : WGPUCullMode_None;

  // With the depth compare off, nothing is written even if the variant asks for it. The same flag
  // opens the normals target in fill_targets, so normals change just where depth may.
  const bool depth_writes = c.depth_compare && variant.depth_write;
  // Format 0 is WebGPU's undefined format: the pass has no depth attachment, and the pipeline must
  // then have no depth state.
  if (layout.depth_format != 0) {
    s.has_depth = true;
    WGPUDepthStencilState& d = s.depth;
    d.format = layout.depth_format;
    d.depthCompare = c.depth_compare ? reversed_depth_compare(c.depth_func) : WGPUCompareFunction_Always;
    d.depthWriteEnabled = depth_writes ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    d.stencilReadMask = d.stencilWriteMask = kAllMasks;
    d.depthBias = reversed_depth_bias(c.depth_bias_constant);
    // The slope changes sign with the constant bias: a larger stored value is nearer, so pushing a
    // surface away means lowering it.
    d.depthBiasSlopeScale = -c.depth_bias_slope;
    // Zero switches clamping off, so on a compatibility-level device the bias goes unclamped
    // instead of the pipeline being refused.
    d.depthBiasClamp = flags.core_features ? c.depth_bias_clamp : 0.0f;
  }

  WGPUBlendComponent color = color_blend(c, warnings);
  // Done before the component is stored below; the alpha component does not use these factors,
  // because this mode is planned only when there is a constant destination alpha.
  if (variant.dst_alpha_mode == kDstAlphaDualSource) {
    color.srcFactor = second_source(color.srcFactor);
    color.dstFactor = second_source(color.dstFactor);
  }
  s.blend.color = color;
  // With a constant, the stored alpha is shader alpha times the constant plus nothing from the
  // destination. Without one, alpha blends by the same equation as colour.
  s.blend.alpha = c.dst_alpha == kNoDstAlpha
                      ? color
                      : WGPUBlendComponent{WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};

  // Red, green and blue are 7 and alpha is 8, so a variant that writes both gets mask 15 and the
  // alpha variant gets 8.
  fill_targets(s, layout, (variant.color_write ? kRgb : 0) | (variant.alpha_write ? WGPUColorWriteMask_Alpha : 0),
               depth_writes, flags);
  s.multisample.count = layout.sample_count;
  s.multisample.mask = kAllMasks;
  return s;
}

// ---- The clear pipeline ------------------------------------------------------------------------

bool valid_clear_config(const gfx::clear::PipelineConfig& c) {
  // The flags must be exactly 0 or 1: clear_shader_source compares some of them with 1 while
  // describe_clear_pipeline tests for non-zero, and the two have to agree on which targets are
  // written.
  return c.version == gfx::clear::kPipelineConfigVersion && c.clear_color <= 1 && c.clear_alpha <= 1 &&
         c.clear_depth <= 1 && c.zero == 0;
}

// The vertices are (-1, 1), (-1, -3) and (3, 1). The long edge, y = x - 2, passes through (1, -1),
// the far corner of clip space, so the one triangle covers the whole square without a vertex
// buffer.
std::string clear_shader_source(const gfx::clear::PipelineConfig& c, const gfx::RenderTargetLayout& layout,
                                DeviceFlags flags) {
  // One triangle over the whole target; the depth written is the viewport's, which the clear
  // draw sets to the clear depth.
  std::string s =
      "@vertex\nfn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {\n"
      "    var corners = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));\n"
      "    return vec4f(corners[index], 0.0, 1.0);\n}\n";
  // Struct members and the statements that fill them grow in step; an output declared without its
  // assignment would keep WGSL's zero value.
  std::string members, assignments;
  // WebGPU requires a shader output for a target whose write mask is not empty, so clearing alpha
  // alone also needs this one. The mask then selects the channels.
  if (c.clear_color != 0 || c.clear_alpha == 1) {
    members += fmt::format("    @location({}) color: vec4f,\n", 0);
    assignments += "    out.color = vec4f(1.0);\n";
  }
  // At the compatibility level the normals target shares attachment 0's mask, so it needs an
  // output whenever the colour has one.
  if (c.clear_depth == 1 || (!flags.core_features && !members.empty())) {
    // The location is the attachment's index, which matches the target order of fill_targets and
    // shares its limit of eight. With normals at attachment 1, a depth clear adds a normal1 output
    // at location 1.
    for (uint32_t i = 0; i < layout.color_count && i < 8; ++i) {
      if (layout.attachments[i].kind != gfx::kNormals) continue;
      members += fmt::format("    @location({0}) normal{0}: vec4f,\n", i);
      // Zero remains zero when the compatibility level applies the constant blend to this target
      // as well.
      assignments += fmt::format("    out.normal{} = vec4f(0.0);\n", i);
    }
  }
  // WGSL does not allow a struct without members, so a clear with no colour output gets an entry
  // point that returns nothing.
  if (members.empty()) return s + "\n@fragment\nfn fs_main() {\n}\n";
  // Only this tail goes through fmt, where a doubled brace prints as one. The vertex text in s has
  // single braces and is joined on unformatted.
  return s + fmt::format(
                 "\nstruct FragmentOutput {{\n{0}}};\n@fragment\nfn fs_main() -> FragmentOutput {{\n    var out: "
                 "FragmentOutput;\n{1}    return out;\n}}\n",
                 members, assignments);
}

RenderPipelineState describe_clear_pipeline(const gfx::clear::PipelineConfig& c, const gfx::RenderTargetLayout& layout,
                                            DeviceFlags flags) {
  RenderPipelineState s;
  s.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  s.primitive.frontFace = WGPUFrontFace_CCW;
  s.primitive.cullMode = WGPUCullMode_None;
  // The clear colour is the pass's blend constant.
  const WGPUBlendComponent constant{WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  // The shader outputs 1, so the target receives the constant itself: a constant of 0.25 stores
  // 0.25. One pipeline thus serves every clear colour.
  s.blend = {constant, constant};
  // A depth clear also opens the normals target, where the shader writes zero.
  fill_targets(s, layout, (c.clear_color ? kRgb : 0) | (c.clear_alpha ? WGPUColorWriteMask_Alpha : 0), c.clear_depth != 0,
               flags);
  // The depth state is present even when depth is not cleared, because a pipeline's depth format
  // must match that of the pass it is used in.
  if (layout.depth_format != 0) {
    s.has_depth = true;
    s.depth.format = layout.depth_format;
    // The clear has to replace whatever depth is stored, nearer or farther.
    s.depth.depthCompare = WGPUCompareFunction_Always;
    s.depth.depthWriteEnabled = c.clear_depth ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    s.depth.stencilReadMask = s.depth.stencilWriteMask = kAllMasks;
  }
  s.multisample.count = layout.sample_count;
  s.multisample.mask = kAllMasks;
  return s;
}

// ---- Creation ----------------------------------------------------------------------------------

namespace {

// The descriptor points at locals and at the caller's state, which is enough because the device
// reads them during the call. A null layout asks the device to derive one from the shader, as the
// core probe does.
gfx::Ref<WGPURenderPipeline> create_render_pipeline(const RenderPipelineState& s, WGPUPipelineLayout layout,
                                                    WGPUShaderModule module, const std::string& label) {
  WGPUColorTargetState targets[8];
  for (uint32_t i = 0; i < s.target_count; ++i) {
    targets[i] = s.targets[i];
    // The pointer is set on a local copy, so the caller's state stays free of pointers. A target
    // with a null blend is written unblended.
    targets[i].blend = s.blended[i] ? &s.blend : nullptr;
  }
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = {"fs_main", WGPU_STRLEN};
  fragment.targetCount = s.target_count;
  fragment.targets = targets;
  WGPURenderPipelineDescriptor d{};
  d.label = {label.c_str(), label.size()};
  d.layout = layout;
  d.vertex.module = module;
  d.vertex.entryPoint = {"vs_main", WGPU_STRLEN};
  d.primitive = s.primitive;
  d.depthStencil = s.has_depth ? &s.depth : nullptr;
  d.multisample = s.multisample;
  d.fragment = &fragment;
  return gfx::Ref<WGPURenderPipeline>::adopt(wgpu().DeviceCreateRenderPipeline(gpu::context().device, &d));
}

// Text that does not compile is reported through the device's error scopes, not by this return
// value, so callers run it inside first_error_of.
gfx::Ref<WGPUShaderModule> create_wgsl_module(const std::string& code, const char* label) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {code.c_str(), code.size()};
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &wgsl.chain;
  d.label = {label, WGPU_STRLEN};
  return gfx::Ref<WGPUShaderModule>::adopt(wgpu().DeviceCreateShaderModule(gpu::context().device, &d));
}

// A module whose WGSL does not compile is an error object: creating a pipeline from it makes the
// library look up an entry point that does not exist, which it answers by throwing. So the module
// is created inside error scopes of its own and dropped, with the device's message, when any
// scope caught an error; no pipeline is ever made from it.
template <typename Create>
gfx::Ref<WGPUShaderModule> checked_module(Create create, std::string* error) {
  gfx::Ref<WGPUShaderModule> module;
  // Error scopes nest and the innermost takes the error, so the scope around the whole creation
  // does not see this one. The message therefore has to leave through the error string.
  const std::optional<std::string> failed =
      gpu::first_error_of([&] { module = gfx::Ref<WGPUShaderModule>::adopt(create()); });
  // The string is touched only on failure, which lets the two variants of one configuration share
  // it.
  if (!failed && module) return module;
  *error = "the shader module did not compile: " + (failed ? *failed : std::string("the device returned none"));
  return {};
}

// Why a creation gave no pipeline: a module's failure first, as it caused the rest.
std::string creation_error(const std::string& module_error, const std::optional<std::string>& error) {
  // The last text covers a null pipeline for which the device reported no error.
  return !module_error.empty() ? module_error : error ? *error : "the device returned no pipeline";
}

}  // namespace

namespace {

bool compiles_dual_source() {
  if (!gpu::context().dual_source_blending) return false;
  const std::string code =
      "enable dual_source_blending;\nstruct O {\n    @location(0) @blend_src(0) a: vec4f,\n"
      "    @location(0) @blend_src(1) b: vec4f,\n};\n@fragment\nfn fs_main() -> O {\n"
      "    return O(vec4f(1.0), vec4f(0.0));\n}\n";
  // The module is dropped at once; only whether its creation raised an error matters.
  const std::optional<std::string> error =
      gpu::first_error_of([&] { create_wgsl_module(code, "Dual-source blending probe"); });
  if (error) log::info(kLog, "Dual-source blending is not available to shaders: {}", *error);
  return !error;
}

// Two targets with masks of their own and a depth bias clamp: refused at compatibility level.
bool validates_as_core() {
  const std::string code =
      "@vertex\nfn vs_main() -> @builtin(position) vec4f {\n    return vec4f(0.0, 0.0, 0.0, 1.0);\n}\n"
      "@fragment\nfn fs_main() -> @location(0) vec4f {\n    return vec4f(1.0);\n}\n";
  const std::optional<std::string> error = gpu::first_error_of([&] {
    auto module = create_wgsl_module(code, "Core pipeline probe");
    RenderPipelineState s;
    s.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    s.primitive.cullMode = WGPUCullMode_None;
    s.has_depth = true;
    s.depth.format = WGPUTextureFormat_Depth32Float;
    s.depth.depthCompare = WGPUCompareFunction_Always;
    s.depth.depthWriteEnabled = WGPUOptionalBool_False;
    // The clamp must not be zero, or a compatibility-level device would have nothing to refuse
    // here.
    s.depth.depthBiasClamp = 0.5f;
    s.blend = {{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero},
               {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};
    s.target_count = 2;
    s.targets[0] = {nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    // The shader has no output for this target, which is valid because its mask is empty. The
    // masks and blend states of the two targets must differ for the probe to mean anything.
    s.targets[1] = {nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_None};
    s.blended[0] = true;
    s.multisample.count = 1;
    s.multisample.mask = kAllMasks;
    // A module that fails has already raised an error in this scope, so the probe answers false
    // without trying a pipeline.
    if (module) create_render_pipeline(s, nullptr, module.get(), "Core pipeline probe");
  });
  if (error) log::info(kLog, "Render pipelines are validated at the compatibility level: {}", *error);
  return !error;
}

}  // namespace

DeviceFlags probe_device_flags() {
  // The values follow the member order of DeviceFlags. Without the core feature the pipeline probe
  // is skipped.
  return {gpu::context().core_features && validates_as_core(), compiles_dual_source()};
}

void PipelineFactory::initialize(WGPUPipelineLayout layout, DeviceFlags flags) {
  layout_ = gfx::Ref<WGPUPipelineLayout>::share(layout);
  flags_ = flags;
  // The descriptor lists no bind groups: the clear shader reads no resources, as its colour comes
  // from the blend constant and its depth from the viewport.
  WGPUPipelineLayoutDescriptor d{};
  d.label = {"EFB Clear Pipeline Layout", WGPU_STRLEN};
  empty_layout_ = gfx::Ref<WGPUPipelineLayout>::adopt(wgpu().DeviceCreatePipelineLayout(gpu::context().device, &d));
}

// Pipelines already handed out are held by their results, not here. Creating more needs another
// initialize, since both layouts are gone.
void PipelineFactory::release() {
  layout_.reset();
  empty_layout_.reset();
}

WGPUShaderModule PipelineFactory::generated_module(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                                  const PipelineVariant& variant) {
  return gfx::gx::create_shader_module(config.shader, layout, variant.dst_alpha_mode, shader_warnings_);
}

WGPUShaderModule PipelineFactory::broken_module(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                               const PipelineVariant& variant) {
  // release gives up the reference so that checked_module can adopt it, as it does with a
  // generated module.
  if (hash_pipeline_config(config) == broken_) return create_wgsl_module("not WGSL", "Broken GX shader").release();
  return generated_module(config, layout, variant);
}

void PipelineFactory::break_shaders_of(uint64_t configuration_hash) {
  broken_ = configuration_hash;
  // Swapping the member pointer spares ordinary builds the hash and the comparison. Zero puts the
  // generator back.
  make_module_ = configuration_hash != 0 ? &PipelineFactory::broken_module : &PipelineFactory::generated_module;
}

// Builds one pipeline of a plan. A module failure is written to error, while a pipeline failure is
// left to the error scope that the caller has open.
gfx::Ref<WGPURenderPipeline> PipelineFactory::build_variant(const PipelineConfig& config,
                                                            const gfx::RenderTargetLayout& layout,
                                                            const PipelineVariant& variant, uint64_t id,
                                                            const char* name, std::string* error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  gfx::Ref<WGPUShaderModule> module =
      checked_module([&] { return (this->*make_module_)(config, layout, variant); }, error);
  const Clock::time_point t1 = Clock::now();
  // A failed module adds to neither timer. The pipeline time runs from t1, so it includes filling
  // the descriptor.
  if (!module) return {};
  const RenderPipelineState s = describe_render_pipeline(config, layout, variant, flags_, &warnings_);
  gfx::Ref<WGPURenderPipeline> pipeline =
      create_render_pipeline(s, layout_.get(), module.get(), fmt::format("GX Pipeline {:x} {}", id, name));
  const auto ns = [](Clock::duration d) { return static_cast<uint64_t>(std::chrono::nanoseconds(d).count()); };
  timings_.module_ns.fetch_add(ns(t1 - t0));
  timings_.pipeline_ns.fetch_add(ns(Clock::now() - t1));
  return pipeline;
}

CreateResult PipelineFactory::create_gx(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                        uint64_t id) {
  CreateResult r;
  if (config.cull_mode == kCullAll) {
    // Nothing of such a draw is visible; the draw path drops it before it asks for a pipeline.
    r.error = "unsupported cull mode 3";
    return r;
  }
  const VariantPlan plan = plan_variants(config, layout, flags_);
  gfx::Ref<WGPURenderPipeline> main, alpha;
  std::string module_error;
  const std::optional<std::string> error = gpu::first_error_of([&] {
    // Alpha comes first, and main is skipped if it fails, since the pair is useless with one
    // missing. The shared string then still holds the first failure.
    if (plan.has_alpha) alpha = build_variant(config, layout, plan.alpha, id, "alpha", &module_error);
    if (!plan.has_alpha || alpha) main = build_variant(config, layout, plan.main, id, "main", &module_error);
  });
  // The error is checked as well as the handles, because WebGPU can return a non-null error object
  // for a rejected pipeline.
  if (error || !main || (plan.has_alpha && !alpha)) {
    r.error = creation_error(module_error, error);
    return r;
  }
  // The handles move into the result after every check, so a failed creation returns an empty
  // pipeline and objects() counts 0.
  r.pipeline.main = std::move(main);
  r.pipeline.alpha = std::move(alpha);
  return r;
}

CreateResult PipelineFactory::create_clear(const gfx::clear::PipelineConfig& config,
                                           const gfx::RenderTargetLayout& layout) {
  CreateResult r;
  gfx::Ref<WGPURenderPipeline> main;
  std::string module_error;
  const std::optional<std::string> error = gpu::first_error_of([&] {
    const std::string code = clear_shader_source(config, layout, flags_);
    // The raw handle passes from release here to adopt in checked_module, so the module keeps
    // exactly one owner.
    auto module = checked_module([&] { return create_wgsl_module(code, "EFB Clear Module").release(); }, &module_error);
    const std::string label = fmt::format("EFB Clear Pipeline (color {}, alpha {}, depth {})", config.clear_color != 0,
                                          config.clear_alpha != 0, config.clear_depth != 0);
    if (module) main = create_render_pipeline(describe_clear_pipeline(config, layout, flags_), empty_layout_.get(), module.get(),
                                    label);
  });
  if (error || !main) {
    r.error = creation_error(module_error, error);
    return r;
  }
  r.pipeline.main = std::move(main);
  return r;
}

}  // namespace corvane::gx
