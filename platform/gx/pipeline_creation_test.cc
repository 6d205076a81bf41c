// Render pipeline descriptors without a device: depth comparisons mirrored for the reversed depth
// range, depth bias negated and rounded away from zero, the blend tables (factors, logic
// operations, subtract, the constant destination alpha), the destination-alpha modes, colour
// targets and culling; the clear pipeline's shader and targets; and the validation of
// configurations read from files, which must keep every record the generator would index out
// of its tables away from it.
#include "platform/gx/pipeline_creation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "platform/gfx/test_support.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/shader_info.h"
#include "platform/gx/testing/corpus.h"

namespace corvane::gx {
namespace {

// `colors` and `normals` are independent: the count is set from the first, but attachment 1 is
// filled in only by the second, so a caller that wants two targets passes both, as in `layout(2,
// true)`. A `depth` of 0 means no depth attachment.
gfx::RenderTargetLayout layout(uint32_t colors = 1, bool normals = false, uint32_t depth = WGPUTextureFormat_Depth32Float) {
  gfx::RenderTargetLayout l;
  l.color_count = colors;
  l.attachments[0] = {gfx::kMainColor, WGPUTextureFormat_RGBA8Unorm, 64, 64};
  if (normals) l.attachments[1] = {gfx::kNormals, WGPUTextureFormat_RGB10A2Unorm, 64, 64};
  l.depth_format = depth;
  // Runs last because the hash is taken over the layout as it stands; a field changed afterwards
  // would leave it out of date.
  gfx::hash_target_layout(l);
  return l;
}

// Starting point for the tests below: blending on, colour, alpha and depth writes on, depth test
// on. Fields not set here keep their defaults, so a test that depends on one, such as `dst_alpha`
// or `logic_op`, sets it itself.
PipelineConfig blended(uint32_t src, uint32_t dst) {
  PipelineConfig c;
  c.blend_mode = 1;
  c.blend_src_factor = src;
  c.blend_dst_factor = dst;
  c.color_update = c.alpha_update = c.depth_update = c.depth_compare = 1;
  return c;
}

// Plans the variants first and describes only the main one; a separate alpha pass is not covered.
// The same layout and flags go to both steps, since a plan made for other flags could ask for a
// variant the description does not expect. The first flag stands for the core feature set, the
// second for dual-source blending, which is off by default here.
RenderPipelineState describe(const PipelineConfig& c, const gfx::RenderTargetLayout& l = layout(),
                             DeviceFlags flags = {true, false}, PipelineWarnings* warnings = nullptr) {
  return describe_render_pipeline(c, l, plan_variants(c, l, flags).main, flags, warnings);
}

TEST(PipelineDescriptors, DepthComparisonsAreMirroredForTheReversedRange) {
  // GX never, less, equal, less-or-equal, greater, not-equal, greater-or-equal, always.
  const uint32_t expected[8] = {WGPUCompareFunction_Never,     WGPUCompareFunction_Greater,   WGPUCompareFunction_Equal,
                                WGPUCompareFunction_GreaterEqual, WGPUCompareFunction_Less, WGPUCompareFunction_NotEqual,
                                WGPUCompareFunction_LessEqual, WGPUCompareFunction_Always};
  for (uint32_t f = 0; f < 8; ++f) {
    // `blended` turns the depth test on; with it off the comparison would be Always and the
    // function under test would not show.
    PipelineConfig c = blended(1, 0);
    c.depth_func = f;
    EXPECT_EQ(describe(c).depth.depthCompare, expected[f]) << f;
  }
}

TEST(PipelineDescriptors, DepthTestAndWritesFollowTheConfigurationAndTheVariant) {
  struct Case {
    uint8_t compare, update;
    uint32_t expect_compare, expect_write;
    bool normals_written;
  };
  // The third row is the edge case: with the test off, depth is not written even though `update`
  // is 1. The normals target is written exactly when depth is, so a draw that leaves depth alone
  // leaves the normals alone too.
  const Case cases[] = {{1, 1, WGPUCompareFunction_GreaterEqual, WGPUOptionalBool_True, true},
                        {1, 0, WGPUCompareFunction_GreaterEqual, WGPUOptionalBool_False, false},
                        {0, 1, WGPUCompareFunction_Always, WGPUOptionalBool_False, false}};
  for (const Case& k : cases) {
    PipelineConfig c = blended(1, 0);
    // Function 3 is less-or-equal, mirrored to GreaterEqual, so a row with the test on is easy to
    // tell from the Always of a row with it off.
    c.depth_func = 3;
    c.depth_compare = k.compare;
    c.depth_update = k.update;
    const RenderPipelineState s = describe(c, layout(2, true));
    EXPECT_EQ(s.depth.depthCompare, k.expect_compare);
    EXPECT_EQ(s.depth.depthWriteEnabled, k.expect_write);
    EXPECT_EQ(s.targets[1].writeMask, k.normals_written ? WGPUColorWriteMask_All : WGPUColorWriteMask_None);
  }
  // The third argument is the depth format; 0 stands for no depth attachment, even though the
  // configuration itself asks for depth testing and writes.
  EXPECT_FALSE(describe(blended(1, 0), layout(1, false, 0)).has_depth) << "no depth attachment, no depth state";
}

TEST(PipelineDescriptors, DepthBiasIsNegatedAndRoundedAwayFromZero) {
  struct Case {
    float constant, slope, clamp;
    bool core;
    int32_t bias;
    float expect_slope, expect_clamp;
  };
  // The target takes a whole number for the constant bias, so the value is negated and then
  // rounded outwards: 1.5 gives -2, -1.5 gives 2, and 0.2 gives -1 rather than vanishing to 0.
  // Whole values such as 2.0 are only negated, and 0 stays 0. The slope changes sign without
  // rounding, while the clamp keeps its sign.
  const Case cases[] = {{1.5f, 0.25f, 0.5f, true, -2, -0.25f, 0.5f}, {-1.5f, -1.0f, 0.5f, false, 2, 1.0f, 0.0f},
                        {2.0f, 0.0f, 0.0f, true, -2, -0.0f, 0.0f},   {0.2f, 0, 0, true, -1, 0, 0},
                        {-0.2f, 0, 0, true, 1, 0, 0},                {0.0f, 0, 0, true, 0, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.constant);
    PipelineConfig c = blended(1, 0);
    c.depth_bias_constant = k.constant;
    c.depth_bias_slope = k.slope;
    c.depth_bias_clamp = k.clamp;
    // Only the first flag varies; in the row where it is false, the 0.5 clamp must come out as 0
    // while bias and slope are still applied.
    const RenderPipelineState s = describe(c, layout(), {k.core, false});
    EXPECT_EQ(s.depth.depthBias, k.bias);
    // Float equality treats -0.0 and 0.0 as equal, so the sign of a zero slope is not tested.
    EXPECT_EQ(s.depth.depthBiasSlopeScale, k.expect_slope);
    EXPECT_EQ(s.depth.depthBiasClamp, k.expect_clamp) << "the clamp needs the core feature set";
  }
}

TEST(PipelineDescriptors, BlendFactorTables) {
  const uint32_t source[8] = {WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_Dst,
                              WGPUBlendFactor_OneMinusDst, WGPUBlendFactor_SrcAlpha,  WGPUBlendFactor_OneMinusSrcAlpha,
                              WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha};
  // Differs from the source table only at 2 and 3: as a source factor these read the destination
  // colour, as a destination factor they read the source colour.
  const uint32_t destination[8] = {WGPUBlendFactor_Zero,     WGPUBlendFactor_One,          WGPUBlendFactor_Src,
                                   WGPUBlendFactor_OneMinusSrc, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha,
                                   WGPUBlendFactor_DstAlpha, WGPUBlendFactor_OneMinusDstAlpha};
  for (uint32_t f = 0; f < 8; ++f) {
    // Pairing f with 7 - f visits each entry of both tables in eight rounds, and the two indices
    // always differ, so a swap of source and destination shows up. Round 2, for example, checks
    // source 2 (Dst) with destination 5 (OneMinusSrcAlpha).
    PipelineConfig c = blended(f, 7 - f);
    // A constant destination alpha would give the alpha channel factors of its own, and the
    // comparison of alpha with colour below would fail.
    c.dst_alpha = kNoDstAlpha;
    const RenderPipelineState s = describe(c);
    EXPECT_EQ(s.blend.color.operation, WGPUBlendOperation_Add);
    EXPECT_EQ(s.blend.color.srcFactor, source[f]) << f;
    EXPECT_EQ(s.blend.color.dstFactor, destination[7 - f]) << f;
    EXPECT_EQ(s.blend.alpha.srcFactor, s.blend.color.srcFactor) << "alpha blends like colour without dst alpha";
  }
}

TEST(PipelineDescriptors, BlendModesLogicOperationsAndTheConstantAlpha) {
  struct Case {
    const char* name;
    uint32_t mode, logic_op;
    WGPUBlendComponent color;
  };
  const Case cases[] = {
      {"none", 0, 0, {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}},
      {"subtract: destination minus source", 3, 0,
       {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One}},
      {"clear", 2, 0, {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_Zero}},
      {"copy", 2, 3, {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}},
      {"no-op", 2, 5, {WGPUBlendOperation_Add, WGPUBlendFactor_Zero, WGPUBlendFactor_One}},
      {"xor falls back to copy", 2, 6, {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}},
      {"set falls back to copy", 2, 15, {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}}};
  log::configure(&gfx::testing::capture, 0);
  gfx::testing::log_lines().clear();
  // Shared by all the cases on purpose: it remembers which operations have already been reported,
  // so a new one per case would hide repeated warnings.
  PipelineWarnings warnings;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Factors 4 and 5 are source alpha and its complement. None of the modes in the table may use
    // them, so if they turn up in the result, the mode was ignored.
    PipelineConfig c = blended(4, 5);
    c.blend_mode = k.mode;
    c.logic_op = k.logic_op;
    c.dst_alpha = 64;
    // Each case is described twice with the same warnings object. Xor and set would log four lines
    // without the memory of earlier reports; with it they log two.
    for (int twice = 0; twice < 2; ++twice) {
      const RenderPipelineState s = describe(c, layout(), {true, false}, &warnings);
      EXPECT_EQ(s.blend.color.operation, k.color.operation);
      EXPECT_EQ(s.blend.color.srcFactor, k.color.srcFactor);
      EXPECT_EQ(s.blend.color.dstFactor, k.color.dstFactor);
      // A constant destination alpha: source alpha times the blend constant.
      EXPECT_EQ(s.blend.alpha.srcFactor, WGPUBlendFactor_Constant);
      EXPECT_EQ(s.blend.alpha.dstFactor, WGPUBlendFactor_Zero);
    }
  }
  int warned = 0;
  // Adds 1 for each line that contains the text, however often it occurs within the line. The list
  // was cleared above so that lines from earlier tests are not counted.
  for (const std::string& line : gfx::testing::log_lines()) warned += line.find("unsupported logic op") != std::string::npos;
  EXPECT_EQ(warned, 2) << "once per operation drawn as copy";
  EXPECT_TRUE(gfx::testing::logged("unsupported logic op GX_LO_XOR; drawn as copy"));
}

TEST(PipelineDescriptors, DestinationAlphaModes) {
  struct Case {
    const char* name;
    uint32_t dst_alpha;
    uint8_t alpha_update, color_update;
    uint32_t mode, src, dst;
    bool dual_source;
    uint32_t colors;
    VariantPlan plan;
  };
  // Within a variant, the second and third numbers switch colour and alpha writes; the fourth is 0
  // only in the separate alpha pass.
  const PipelineVariant plain{kDstAlphaNone, 1, 1, 1};
  // With a constant alpha in force, the choice turns on whether colour blending needs the real
  // source alpha. If not (factors 1 and 1, blending off, or no colour writes), the shader can put
  // out alpha 1 in a single pass. If it does, dual source keeps the real alpha in a second output.
  // Where that is unavailable, or there are two colour targets, the main pass leaves alpha alone
  // and a second pass writes only alpha. A constant of 0 is planned like no constant at all.
  const Case cases[] = {
      {"no constant alpha", kNoDstAlpha, 1, 1, 1, 4, 5, true, 1, {plain, false, {}}},
      {"constant alpha 0", 0, 1, 1, 1, 4, 5, true, 1, {plain, false, {}}},
      {"alpha writes off", 128, 0, 1, 1, 4, 5, true, 1, {{kDstAlphaNone, 1, 0, 1}, false, {}}},
      {"blend without source alpha", 128, 1, 1, 1, 1, 1, false, 1, {{kDstAlphaShaderOne, 1, 1, 1}, false, {}}},
      {"no blending", 128, 1, 1, 0, 4, 5, false, 1, {{kDstAlphaShaderOne, 1, 1, 1}, false, {}}},
      {"colour writes off", 128, 1, 0, 1, 4, 5, false, 1, {{kDstAlphaShaderOne, 0, 1, 1}, false, {}}},
      {"dual source", 128, 1, 1, 1, 4, 5, true, 1, {{kDstAlphaDualSource, 1, 1, 1}, false, {}}},
      {"dual source needs one target", 128, 1, 1, 1, 4, 5, true, 2,
       {{kDstAlphaNone, 1, 0, 1}, true, {kDstAlphaShaderOne, 0, 1, 0}}},
      {"an alpha pass", 128, 1, 1, 1, 1, 5, false, 1, {{kDstAlphaNone, 1, 0, 1}, true, {kDstAlphaShaderOne, 0, 1, 0}}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PipelineConfig c = blended(k.src, k.dst);
    c.blend_mode = k.mode;
    c.dst_alpha = k.dst_alpha;
    c.alpha_update = k.alpha_update;
    c.color_update = k.color_update;
    // A second colour target is added together with its normals attachment, so the count never
    // includes an attachment that was not filled in.
    const VariantPlan p = plan_variants(c, layout(k.colors, k.colors > 1), {true, k.dual_source});
    EXPECT_EQ(p.main, k.plan.main);
    EXPECT_EQ(p.has_alpha, k.plan.has_alpha);
    // The alpha variant has meaning only when `has_alpha` is set, so it is not compared otherwise.
    if (p.has_alpha) {
      EXPECT_EQ(p.alpha, k.plan.alpha);
    }
  }
  // Dual source reads the second source's alpha.
  PipelineConfig c = blended(4, 5);
  c.dst_alpha = 128;
  const gfx::RenderTargetLayout l = layout();
  const RenderPipelineState s = describe_render_pipeline(c, l, plan_variants(c, l, {true, true}).main, {true, true}, nullptr);
  // Factors 4 and 5 map to SrcAlpha and OneMinusSrcAlpha in the ordinary tables; the dual-source
  // variant must replace both, or colour would be blended with the wrong output's alpha.
  EXPECT_EQ(s.blend.color.srcFactor, WGPUBlendFactor_Src1Alpha);
  EXPECT_EQ(s.blend.color.dstFactor, WGPUBlendFactor_OneMinusSrc1Alpha);
}

TEST(PipelineDescriptors, TargetsMasksAndCulling) {
  PipelineConfig c = blended(1, 0);
  c.alpha_update = 0;
  const RenderPipelineState s = describe(c, layout(2, true));
  ASSERT_EQ(s.target_count, 2u);
  EXPECT_EQ(s.targets[0].format, WGPUTextureFormat_RGBA8Unorm);
  // Turning alpha writes off removes only the alpha bit from the mask; red, green and blue stay
  // on.
  EXPECT_EQ(s.targets[0].writeMask, WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue);
  EXPECT_TRUE(s.blended[0]);
  // With the core feature set each target has its own state, so the normals are stored as they are
  // and not mixed with what was there.
  EXPECT_FALSE(s.blended[1]);
  EXPECT_EQ(s.targets[1].format, WGPUTextureFormat_RGB10A2Unorm);
  // At the compatibility level every target shares attachment 0's blend state and mask.
  const RenderPipelineState compat = describe(c, layout(2, true), {false, false});
  EXPECT_TRUE(compat.blended[1]);
  // The consequence is that the normals target also loses its alpha writes here, because
  // `alpha_update` is 0 for attachment 0.
  EXPECT_EQ(compat.targets[1].writeMask, compat.targets[0].writeMask);
  EXPECT_EQ(s.primitive.topology, WGPUPrimitiveTopology_TriangleList);
  EXPECT_EQ(s.primitive.frontFace, WGPUFrontFace_CW);
  // Mode 3 culls both faces, for which WebGPU has no cull mode. The descriptor therefore says None
  // and `cull_all` carries the request; code that reads `cullMode` alone would draw everything.
  const uint32_t cull[4] = {WGPUCullMode_None, WGPUCullMode_Front, WGPUCullMode_Back, WGPUCullMode_None};
  for (uint32_t m = 0; m < 4; ++m) {
    c.cull_mode = m;
    const RenderPipelineState k = describe(c);
    EXPECT_EQ(k.primitive.cullMode, cull[m]);
    EXPECT_EQ(k.cull_all, m == 3);
  }
}

TEST(ClearPipeline, ShaderOutputsAndTargetsFollowTheFlags) {
  struct Case {
    uint8_t color, alpha, depth;
    bool color_output, normal_output;
    WGPUFlags mask0, mask1;
  };
  const WGPUFlags rgb = WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  // Clearing either colour or alpha needs the colour output, and the mask then picks the channels:
  // alpha alone still declares the output but writes only the alpha bit. The normals output
  // follows the depth flag, so {0, 0, 1} writes normals and no colour.
  const Case cases[] = {{1, 0, 0, true, false, rgb, 0},
                        {0, 1, 0, true, false, WGPUColorWriteMask_Alpha, 0},
                        {1, 1, 1, true, true, WGPUColorWriteMask_All, WGPUColorWriteMask_All},
                        {0, 0, 1, false, true, 0, WGPUColorWriteMask_All},
                        {0, 0, 0, false, false, 0, 0}};
  const gfx::RenderTargetLayout l = layout(2, true);
  for (const Case& k : cases) {
    gfx::clear::PipelineConfig c;
    c.clear_color = k.color, c.clear_alpha = k.alpha, c.clear_depth = k.depth;
    SCOPED_TRACE(fmt::format("{} {} {}", k.color, k.alpha, k.depth));
    const std::string text = clear_shader_source(c, l, {true, false});
    EXPECT_EQ(text.find("@location(0) color: vec4f,") != std::string::npos, k.color_output);
    EXPECT_EQ(text.find("@location(1) normal1: vec4f,") != std::string::npos, k.normal_output);
    // With nothing to write, the fragment stage must still exist, with no return value and an
    // empty body.
    if (!k.color_output && !k.normal_output) {
      EXPECT_NE(text.find("\n@fragment\nfn fs_main() {\n}\n"), std::string::npos);
    }
    const RenderPipelineState s = describe_clear_pipeline(c, l, {true, false});
    EXPECT_EQ(s.targets[0].writeMask, k.mask0);
    EXPECT_EQ(s.targets[1].writeMask, k.mask1);
    EXPECT_EQ(s.blend.color.srcFactor, WGPUBlendFactor_Constant) << "the clear colour is the blend constant";
    // A clear has to replace whatever depth is stored, so the comparison can never reject a
    // fragment; the write flag alone decides whether depth changes.
    EXPECT_EQ(s.depth.depthCompare, WGPUCompareFunction_Always);
    EXPECT_EQ(s.depth.depthWriteEnabled, k.depth ? WGPUOptionalBool_True : WGPUOptionalBool_False);
  }
}

// ---- Validation of configurations read from files -----------------------------------------------

TEST(ConfigValidation, EveryConfigurationThePopulationMakesIsValid) {
  for (const testing::CorpusEntry& e : testing::corpus_configs()) EXPECT_TRUE(valid_pipeline_config(e.config)) << e.name;
  EXPECT_TRUE(valid_clear_config({5, 1, 0, 1, 0}));
}

TEST(ConfigValidation, CountsAndEnumerationsOutOfRangeAreRejected) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // spoils a good record in one place, so a rejection points to the check for that field. Many
    // values sit just past the accepted range, such as 17 stages or depth function 8; the huge
    // stage count also covers arithmetic that could wrap.
    void (*damage)(PipelineConfig&);
  };
  const Case cases[] = {
      {"version", [](PipelineConfig& c) { c.version = 12; }},
      {"reserved word", [](PipelineConfig& c) { c.reserved_one = 0; }},
      {"no stages", [](PipelineConfig& c) { c.shader.tev_stage_count = 0; }},
      {"17 stages", [](PipelineConfig& c) { c.shader.tev_stage_count = 17; }},
      {"a huge stage count", [](PipelineConfig& c) { c.shader.tev_stage_count = 0xFFFFFFFF; }},
      {"indirect stage count", [](PipelineConfig& c) { c.shader.ind_stage_count = 8; }},
      {"attribute type", [](PipelineConfig& c) { c.shader.attributes[kAttrPosition].type = 4; }},
      {"attribute count", [](PipelineConfig& c) { c.shader.attributes[kAttrPosition].component_count = 7; }},
      {"attribute beyond 20", [](PipelineConfig& c) { c.shader.attributes[22].type = 1; }},
      {"texture map", [](PipelineConfig& c) { c.shader.tev_stages[3].tex_map = 8; }},
      {"coordinate", [](PipelineConfig& c) { c.shader.tev_stages[0].tex_coord = 9; }},
      {"indirect stage of a stage", [](PipelineConfig& c) { c.shader.tev_stages[0].ind_stage = 4; }},
      {"colour input", [](PipelineConfig& c) { c.shader.tev_stages[0].color_a = 16; }},
      {"operation", [](PipelineConfig& c) { c.shader.tev_stages[0].color_op = 5; }},
      {"channel", [](PipelineConfig& c) { c.shader.tev_stages[0].channel = 9; }},
      {"swap table", [](PipelineConfig& c) { c.shader.tev_swap_table[2].g = 4; }},
      {"texgen type", [](PipelineConfig& c) { c.shader.tex_gens[0].type = 11; }},
      {"post matrix", [](PipelineConfig& c) { c.shader.tex_gens[0].post_matrix = 20; }},
      {"alpha compare", [](PipelineConfig& c) { c.shader.alpha_compare.comp0 = 8; }},
      {"indirect map", [](PipelineConfig& c) { c.shader.ind_stages[1].tex_map = 8; }},
      {"depth function", [](PipelineConfig& c) { c.depth_func = 8; }},
      {"blend mode", [](PipelineConfig& c) { c.blend_mode = 4; }},
      {"blend factor", [](PipelineConfig& c) { c.blend_dst_factor = 8; }},
      {"logic op", [](PipelineConfig& c) { c.logic_op = 16; }},
      {"destination alpha", [](PipelineConfig& c) { c.dst_alpha = 256; }},
      {"a NaN bias", [](PipelineConfig& c) { c.depth_bias_slope = std::numeric_limits<float>::quiet_NaN(); }},
      {"a flag", [](PipelineConfig& c) { c.color_update = 2; }},
  };
  const PipelineConfig good = testing::corpus_configs().front().config;
  // If the undamaged record were already invalid, every rejection below would pass without testing
  // anything.
  ASSERT_TRUE(valid_pipeline_config(good));
  for (const Case& k : cases) {
    PipelineConfig c;
    // Copies every byte, padding included, which ordinary assignment need not preserve. The cast
    // to `void*` tells the compiler that writing raw bytes over a class object is intended.
    std::memcpy(static_cast<void*>(&c), &good, sizeof c);
    k.damage(c);
    EXPECT_FALSE(valid_pipeline_config(c)) << k.name;
  }
  // One field is wrong in each record: the first word is not 5, a flag is above 1, or the last
  // field is not 0.
  EXPECT_FALSE(valid_clear_config({4, 1, 0, 0, 0}));
  EXPECT_FALSE(valid_clear_config({5, 2, 0, 0, 0}));
  EXPECT_FALSE(valid_clear_config({5, 1, 0, 0, 1}));
}

// A normal of `components` through three 8-bit indices after the position, the colour moved on.
void add_three_index_normal(PipelineConfig& c, uint8_t components) {
  c.shader.attributes[kAttrNormal] = {2, components, 1, 12, 6, 6, 0, 1};
  // The position takes 12 bytes and the three one-byte indices take 3, so the colour starts at 15;
  // its 4 bytes bring the stride to 19. Offsets and stride have to change together, or the record
  // would be refused for its layout and not for its normal.
  c.shader.attributes[kAttrColor0].offset = 15;
  c.shader.vertex_stride = 19;
}

TEST(ConfigValidation, FieldsTheRegistersSetTogetherAreCheckedTogether) {
  struct Case {
    const char* name;
    // Each change keeps the fields plausible on their own and breaks, or deliberately keeps, a
    // relation between them. Attributes must follow one another without gaps and add up to the
    // stride: colour at 13 leaves a hole after the 12-byte position, and 17 is not 12 + 4. Only
    // stages below the stage count are checked for a map without a coordinate. The two normal
    // cases share offsets and stride, so the component count alone decides: three indices need the
    // 9 components of an NBT normal.
    void (*change)(PipelineConfig&);
    bool valid;
  };
  // The corpus's base state: position xyz f32 at 0 and colour 0 RGBA8 at 12, 16 bytes a vertex.
  const Case cases[] = {
      {"a stage reads its map without a coordinate",
       [](PipelineConfig& c) { c.shader.tev_stages[0].tex_map = 2, c.shader.tev_stages[0].color_b = 8; }, false},
      {"a map without a coordinate that the stage does not read",
       [](PipelineConfig& c) { c.shader.tev_stages[0].tex_map = 2; }, false},
      {"the same past the stage count", [](PipelineConfig& c) { c.shader.tev_stages[5].tex_map = 2; }, true},
      {"an attribute moved off its place", [](PipelineConfig& c) { c.shader.attributes[kAttrColor0].offset = 13; }, false},
      {"a stride that is not the sum", [](PipelineConfig& c) { c.shader.vertex_stride = 17; }, false},
      {"a component type that changes the size",
       [](PipelineConfig& c) { c.shader.attributes[kAttrPosition].component_type = 3; }, false},
      {"a type the renderer cannot read, of the same size",
       [](PipelineConfig& c) { c.shader.attributes[kAttrPosition].component_type = 5; }, true},
      {"three normal indices of a plain normal", [](PipelineConfig& c) { add_three_index_normal(c, 3); }, false},
      {"three normal indices of an NBT normal", [](PipelineConfig& c) { add_three_index_normal(c, 9); }, true},
  };
  // Built from the base state and not taken from the corpus list, because the offsets and strides
  // written by the cases fit only this vertex layout.
  PipelineConfig good;
  populate_pipeline_config(good, *testing::base_state(), stream::kDrawTriangles, 0);
  ASSERT_TRUE(valid_pipeline_config(good));
  // Guards those fixed numbers: if the base state's vertex changes, the test stops here instead of
  // failing in cases whose offsets no longer mean anything.
  ASSERT_EQ(good.shader.vertex_stride, 16);
  for (const Case& k : cases) {
    PipelineConfig c;
    std::memcpy(static_cast<void*>(&c), &good, sizeof c);
    k.change(c);
    EXPECT_EQ(valid_pipeline_config(c), k.valid) << k.name;
  }
}

// Random byte damage to real configurations: whatever passes validation must generate a shader
// (under the address sanitizer this proves no table is read out of bounds).
TEST(ConfigValidation, DamagedRecordsThatPassAreSafeToGenerate) {
  const std::vector<testing::CorpusEntry> corpus = testing::corpus_configs();
  // A fixed seed, and plain remainders instead of library distributions, give the same damage on
  // each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    PipelineConfig c;
    std::memcpy(static_cast<void*>(&c), &corpus[rng() % corpus.size()].config, sizeof c);
    auto* bytes = reinterpret_cast<uint8_t*>(&c);
    // One to three flipped bits keep most of a record intact, so the damage probes the checks of
    // single fields; random bytes throughout would almost always fail at once. Two flips can hit
    // the same bit and cancel out, leaving a valid record.
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) bytes[rng() % sizeof c] ^= static_cast<uint8_t>(1u << (rng() % 8));
    // A refused record is never handed to the generator, which relies on validation for the ranges
    // of its indices.
    if (!valid_pipeline_config(c)) continue;
    ++accepted;
    const ShaderInfo info = build_shader_info(c.shader);
    // The uniform size follows from what the shader uses, so a damaged record that was accepted
    // must still stay within the limit.
    EXPECT_LE(info.uniform_size, kMaxUniformSize);
    EXPECT_FALSE(gfx::gx::build_shader_source(c.shader, 0, -1, gfx::gx::PerDrawBlock::kUniform).text.empty());
  }
  // Without this floor, a validator that refused everything would skip every round and the test
  // would pass having generated nothing.
  EXPECT_GT(accepted, 100) << "damage that keeps values in range is still accepted";
}

}  // namespace
}  // namespace corvane::gx
