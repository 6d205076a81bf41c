// Generated GX shaders on Dawn over lavapipe: a corpus of configurations compiles without a single
// compilation message and builds render pipelines, and draws match a CPU evaluation of the same
// GX formulas (TEV combining, alpha test, fog, lighting, indirect offsets) within 1/255.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "platform/gfx/wgpu_extra.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"
#include "platform/gx/shader_gen.h"
#include "platform/gx/testing/corpus.h"
#include "platform/gx/testing/shader_device.h"

namespace corvane::gx {
namespace {

using namespace testing;
using gfx::gx::build_shader_source;
using gfx::gx::PerDrawBlock;

// One headless device is started for the whole suite and shared by its tests, so a test must not
// leave it in a state that the next one can't use. A failed start is kept in ok_ and reported by
// SetUp, whose fatal assertion keeps the test body from running without a device.
class ShaderGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ok_ = gpu::test_support::start_headless(16, 16) && gfx::wx_ready();
  }
  static void TearDownTestSuite() { gpu::shutdown(); }
  void SetUp() override { ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed; }
  // The generated text differs between the two per-draw paths, so the tests ask for the one that
  // this device supports.
  static PerDrawBlock block() { return gpu::context().immediate_data ? PerDrawBlock::kImmediate : PerDrawBlock::kUniform; }
  static bool ok_;
};
bool ShaderGpuTest::ok_ = false;

// A render pipeline with the layout derived from the shader; the validation error, if any.
std::string create_pipeline(WGPUShaderModule module, uint32_t targets, uint8_t primitive) {
  // Both targets are always filled in, and targetCount decides how many count: 2 when the shader
  // also writes normals to attachment 1, otherwise 1.
  WGPUColorTargetState target[2]{};
  for (WGPUColorTargetState& t : target) t.format = WGPUTextureFormat_RGBA8Unorm, t.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = {"fs_main", WGPU_STRLEN};
  fragment.targetCount = targets;
  fragment.targets = target;
  WGPURenderPipelineDescriptor rp{};
  rp.vertex.module = module;
  rp.vertex.entryPoint = {"vs_main", WGPU_STRLEN};
  // Lines and points arrive as four vertices per instance, which a strip turns into a quad. Only
  // real triangles use a list.
  rp.primitive.topology = primitive == kTriangles ? WGPUPrimitiveTopology_TriangleList : kTriangleStrip;
  rp.primitive.frontFace = WGPUFrontFace_CCW;
  rp.primitive.cullMode = WGPUCullMode_None;
  rp.multisample.count = 1;
  rp.multisample.mask = 0xFFFFFFFFu;
  rp.fragment = &fragment;
  // The error scope has to open before the pipeline is created and close after it, or the
  // validation error would go elsewhere. The pipeline itself is only a probe and is released on
  // return.
  push_scope();
  auto pipeline = gfx::Ref<WGPURenderPipeline>::adopt(wgpu().DeviceCreateRenderPipeline(gpu::context().device, &rp));
  return pop_scope();
}

TEST_F(ShaderGpuTest, CorpusCompilesWithoutMessages) {
  const std::vector<CorpusEntry> corpus = gpu_corpus_configs();
  int failures = 0;
  for (const CorpusEntry& e : corpus) {
    for (uint8_t option = 0; option <= 2; ++option) {
      // Dawn refuses the dual-source extension on this compatibility-level device even with the
      // feature enabled; the dual-source text is checked without the device.
      if (option == gfx::gx::kOptionDualSource) continue;
      for (int32_t normals : {-1, 1}) {
        // Normals are combined with the plain option only, so each corpus entry compiles three
        // times: options 0 and 1 without normals, and option 0 with them at location 1.
        if (normals >= 0 && option != 0) continue;
        const gfx::gx::ShaderSource source = build_shader_source(e.config.shader, option, normals, block());
        gfx::Ref<WGPUShaderModule> module;
        Compilation c = compile_wgsl(source.text, &module);
        // The pipeline takes the shader through the backend compiler to the driver.
        if (c.clean()) c.error = create_pipeline(module.get(), normals >= 0 ? 2 : 1, e.config.shader.primitive());
        // A pipeline error is stored in the same Compilation, so this one check covers both steps.
        // Failures are all counted, but only the first three print their shader, which keeps the
        // log readable.
        if (!c.clean() && ++failures <= 3)
          ADD_FAILURE() << e.name << " option " << int(option) << " normals " << normals << ":\n" << c.text() << "\n" << source.text;
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << corpus.size() << " configurations";
}


// A configuration read from a damaged cache row: corpus entries with fields changed at random,
// each within the range it has on its own. Whatever the validator lets through must make a
// shader that compiles; what it refuses never reaches the generator.
PipelineConfig mutated(const std::vector<CorpusEntry>& corpus, std::mt19937& rng) {
  PipelineConfig c;
  std::memcpy(static_cast<void*>(&c), &corpus[rng() % corpus.size()].config, sizeof c);
  ShaderConfig& s = c.shader;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Gives kNone in about one draw of four and otherwise an index below n, so absent references
  // turn up often.
  auto or_none = [&](uint32_t n) { return pick(4) == 0 ? kNone : pick(n); };
  // One to six changes. They may hit the same field again, in which case the last one stands.
  const int changes = 1 + static_cast<int>(pick(6));
  for (int i = 0; i < changes; ++i) {
    // Aims at the stages in use, where a change can matter, and falls back to stage 0 when the
    // count is zero, which would otherwise be a modulo by zero. If case 11 has raised the count,
    // later changes can reach the added stages.
    TevStage& t = s.tev_stages[pick(s.tev_stage_count ? s.tev_stage_count : 1)];
    TexGen& g = s.tex_gens[pick(kTexGenCount)];
    IndStage& ind = s.ind_stages[pick(kIndStageCount)];
    // Cases 0 to 22 change the shader configuration, and the remaining value, 23, lands in
    // default.
    switch (pick(24)) {
      case 0: t.color_a = pick(16), t.color_b = pick(16), t.color_c = pick(16), t.color_d = pick(16); break;
      case 1: t.alpha_a = pick(8), t.alpha_b = pick(8), t.alpha_c = pick(8), t.alpha_d = pick(8); break;
      case 2: t.tex_coord = or_none(kTexGenCount); break;
      case 3: t.tex_map = or_none(kTextureMapCount); break;
      // A third of the draws give no channel, the others 4 to 8: the two lit colour channels 4 and
      // 5, zero, and the two bump alphas.
      case 4: t.channel = pick(3) == 0 ? kNone : 4 + pick(5); break;
      case 5: t.ind_stage = pick(4), t.ind_format = pick(4), t.ind_bias = pick(8), t.ind_alpha_sel = pick(4); break;
      case 6: t.ind_matrix = pick(16), t.ind_wrap_s = pick(8), t.ind_wrap_t = pick(8); break;
      case 7: t.ind_utc_lod = static_cast<uint8_t>(pick(2)), t.ind_add_prev = static_cast<uint8_t>(pick(2)); break;
      case 8: t.konst_color_sel = pick(32), t.konst_alpha_sel = pick(32); break;
      // Ops 0 and 1 take a bias and a scale. Ops 8 to 15 get zero for both, so color_op must be
      // assigned first.
      case 9: t.color_op = pick(2) ? pick(2) : 8 + pick(8), t.color_bias = t.color_op >= 8 ? 0 : pick(3),
              t.color_scale = t.color_op >= 8 ? 0 : pick(4); break;
      case 10: t.color_dest = static_cast<int32_t>(pick(4)), t.alpha_dest = static_cast<int32_t>(pick(4)); break;
      case 11: s.tev_stage_count = 1 + pick(kTevStageCount); break;
      case 12: g.type = pick(11), g.source = pick(kTexGenSourceNone + 1); break;
      case 13: g.matrix = pick(64), g.post_matrix = 64 + pick(64), g.normalize = static_cast<uint8_t>(pick(2)); break;
      // The source may be the generator itself or a later one, which emboss_source_valid turns
      // down.
      case 14: g.emboss_source = static_cast<uint8_t>(pick(8)); break;
      case 15: ind.tex_coord = pick(kTexGenCount), ind.tex_map = pick(kTextureMapCount), ind.scale_s = pick(16),
               ind.scale_t = pick(16); break;
      // The count runs from 0 to 7 while a stage can name only indirect stages 0 to 3, so both a
      // missing stage and an excessive count are drawn.
      case 16: s.ind_stage_count = pick(8); break;
      case 17: {
        ColorChannel& ch = s.channels[pick(kChannelCount)];
        ch.material_source = pick(2), ch.ambient_source = pick(2), ch.diffuse_fn = pick(4), ch.attenuation_fn = pick(3);
        ch.lighting = static_cast<uint8_t>(pick(2));
        break;
      }
      case 18: s.alpha_compare = {pick(8), pick(256), pick(4), pick(8), pick(256)}; break;
      case 19: s.fog_type = static_cast<uint8_t>(pick(16)), s.flags = static_cast<uint8_t>(pick(4) | (pick(2) << 2)); break;
      // The low three bits of the fog type are the function and bit 3 is the orthographic flag, so
      // 0 to 15 covers each pairing, including function 0 with the flag set.
      case 20: s.tev_swap_table[pick(4)] = {pick(4), pick(4), pick(4), pick(4)}; break;
      case 21: {
        // An attribute's type, count and component type; its offset and the stride stay.
        const uint32_t a = kAttrPosition + pick(kVertexAttributeCount - kAttrPosition);
        AttributeEntry& e = s.attributes[a];
        const uint8_t type = static_cast<uint8_t>(pick(4));
        // Type 0 means the attribute is absent, so the entire entry is reset, its offset and
        // stride included.
        if (type == 0) {
          e = AttributeEntry{};
          break;
        }
        e.type = type;
        e.component_type = static_cast<uint8_t>(pick(8));
        const uint8_t count_bit = static_cast<uint8_t>(pick(2));
        // Only counts that suit the attribute are drawn: 2 or 3 for positions, 3 or 9 for normals,
        // 1 or 2 for texture coordinates and 1 for the rest.
        e.component_count = a == kAttrPosition ? 2 + count_bit : a == kAttrNormal ? (count_bit ? 9 : 3)
                            : a >= kAttrTex0 ? 1 + count_bit : 1;
        // Separate indices for the three vectors make sense only for a nine-component normal that
        // is read through an index, so the flag is cleared everywhere else.
        e.nbt3 = a == kAttrNormal && e.component_count == 9 && type != 1 ? static_cast<uint8_t>(pick(2)) : 0;
        // Type 1 is stored in the vertex itself, so it has neither an array stride nor an array
        // byte order. An indexed type keeps the stride that was there, even if that is 0.
        e.array_stride = type == 1 ? 0 : e.array_stride;
        e.little_endian = type == 1 ? 0 : static_cast<uint8_t>(pick(2));
        break;
      }
      case 22: t.ras_swap = pick(4), t.tex_swap = pick(4); break;
      // Blend state is not part of ShaderConfig, so these values can change the validator's
      // verdict but not the generated text.
      default: c.blend_mode = pick(4), c.blend_src_factor = pick(8), c.blend_dst_factor = pick(8), c.logic_op = pick(16); break;
    }
  }
  return c;
}

TEST_F(ShaderGpuTest, EveryConfigurationTheValidatorAcceptsCompiles) {
  const std::vector<CorpusEntry> all = corpus_configs(), corpus = gpu_corpus_configs();
  // The sanitizer trees' smaller corpus stands for their smaller workload here too.
  const int rounds = static_cast<int>(400 * corpus.size() / all.size());
  // The seed is fixed, so a failing round number names the same configuration on the next run as
  // long as the corpus and the draws in mutated stay as they are.
  std::mt19937 rng(56);
  int accepted = 0, refused = 0, failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const PipelineConfig c = mutated(corpus, rng);
    if (!valid_pipeline_config(c)) {
      ++refused;
      continue;
    }
    ++accepted;
    // Option alternates by 2 and normals by 3, so six rounds in a row cover the four pairings.
    // Round 3, for example, takes option 1 with normals, which the corpus test leaves out.
    const uint8_t option = static_cast<uint8_t>(round % 2);
    const int32_t normals = round % 3 == 0 ? 1 : -1;
    const gfx::gx::ShaderSource source = build_shader_source(c.shader, option, normals, block());
    gfx::Ref<WGPUShaderModule> module;
    Compilation r = compile_wgsl(source.text, &module);
    if (r.clean()) r.error = create_pipeline(module.get(), normals >= 0 ? 2 : 1, c.shader.primitive());
    if (!r.clean() && ++failures <= 5) ADD_FAILURE() << "round " << round << ":\n" << r.text() << "\n" << source.text;
  }
  EXPECT_EQ(failures, 0) << "of " << accepted << " accepted configurations";
  // Guards against a pass that proves nothing: if the validator refused nearly everything, few
  // shaders would be compiled. With 400 rounds, at least 134 must be accepted.
  EXPECT_GT(accepted, rounds / 3);
  // A run of few rounds might by chance draw nothing that is refused, so this is asked only of
  // longer ones.
  if (rounds >= 200) {
    EXPECT_GT(refused, 0) << "damage that only the combined checks catch is drawn too";
  }
}

// ---- Pixel tests: one full-screen triangle, the expected values from the GX formulas ----------

constexpr uint32_t kTarget = 8;
// Opaque blue, which differs clearly from the grey that the alpha test draws, so a discarded pixel
// can be told from a kept one.
const float kClear[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Big-endian vertex bytes as the game writes them.
struct VertexWriter {
  std::vector<uint8_t> bytes;
  void f32(float v) {
    // Shifting from the top byte down gives big-endian order on any host: 1.0f is 0x3F800000 and
    // is written as 3F 80 00 00.
    const uint32_t u = std::bit_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(u >> s));
  }
  void u8(uint8_t v) { bytes.push_back(v); }
};

// Corners of a triangle covering the target and their texture coordinates (u right, v down).
constexpr float kCorner[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
// The values extend past the target so that they run from 0 to 1 across its visible part. The
// centre of pixel x therefore has u = (x + 0.5) / 8, and rows counted from the top give v the same
// way.
constexpr float kCornerUv[3][2] = {{0, 1}, {2, 1}, {0, -1}};

// A GX state with the least that draws: identity matrices, direct position and colour, one TEV
// stage and one channel. A test edits the state and the vertex fields, then calls draw, which
// derives the pipeline configuration from the state at that moment, so later edits have no effect
// on the pixels returned.
struct Scene {
  std::unique_ptr<GxState> state = std::make_unique<GxState>();
  std::array<BoundTexture, kTextureMapCount> bound{};
  DrawInputs in;
  float depth = -0.5f;  // clip z = 0.5, so GX depth 1 - z = 0.5
  float normal[3] = {0, 0, 1};
  uint8_t color[4] = {255, 255, 255, 255};

  Scene() {
    GxState& s = *state;
    // Matrix 0 is the identity for positions and normals, so lighting and depth can be worked out
    // directly from the vertex values.
    for (int r = 0; r < 3; ++r) s.pos_nrm_mtx[0].pos[r][r] = 1, s.pos_nrm_mtx[0].nrm[r][r] = 1;
    s.proj[0] = s.proj[5] = s.proj[10] = s.proj[15] = 1;
    // These formats have to match the bytes that draw writes: three floats for a position and four
    // bytes for a colour.
    s.vcd[kAttrPosition] = 1, s.vat[0][kAttrPosition] = {1, 4, 0};
    s.vcd[kAttrColor0] = 1, s.vat[0][kAttrColor0] = {1, 5, 0};
    s.num_tev_stages = 1;
    s.num_chans = 1;
  }
  // Turning the attribute on in the vertex descriptor is also what makes draw write its bytes, so
  // layout and data stay in step.
  void with_normals() { state->vcd[kAttrNormal] = 1, state->vat[0][kAttrNormal] = {0, 4, 0}; }
  void with_uvs() { state->vcd[kAttrTex0] = 1, state->vat[0][kAttrTex0] = {1, 4, 0}; }

  // Draws; the pixels, or a failure with the shader.
  std::vector<uint8_t> draw() {
    // Attributes follow one another in the order position, normal, colour, texture coordinate,
    // without padding. A vertex takes 16 bytes by default and 36 with both optional attributes.
    VertexWriter v;
    for (int i = 0; i < 3; ++i) {
      v.f32(kCorner[i][0]), v.f32(kCorner[i][1]), v.f32(depth);
      if (state->vcd[kAttrNormal])
        for (float n : normal) v.f32(n);
      for (uint8_t c : color) v.u8(c);
      if (state->vcd[kAttrTex0]) v.f32(kCornerUv[i][0]), v.f32(kCornerUv[i][1]);
    }
    in.vertices = v.bytes;
    PipelineConfig config;
    populate_pipeline_config(config, *state, stream::kDrawTriangles, 0);
    std::string error;
    // An error is reported but does not stop the test. The caller still gets the vector, and
    // near_pixel checks its size before reading.
    std::vector<uint8_t> pixels = draw_gx(config.shader, *state, bound, in, kTarget, kTarget, kClear, &error);
    EXPECT_TRUE(error.empty()) << error;
    return pixels;
  }
};

struct Rgba {
  double c[4];
};

// Within 1/255 of the expected value in every channel (expected in 0..1).
::testing::AssertionResult near_pixel(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y, const Rgba& want) {
  // A failed draw may return no pixels, and indexing the vector would then read out of bounds.
  if (pixels.size() != kTarget * kTarget * 4) return ::testing::AssertionFailure() << "no pixels";
  // Rows are packed without padding, four bytes per pixel: pixel (3, 4) starts at byte (4 * 8 + 3)
  // * 4 = 140.
  const uint8_t* p = &pixels[(y * kTarget + x) * 4];
  for (int i = 0; i < 4; ++i) {
    // The expected value is not rounded first. For 0.25 it is 63.75, so 63 and 64 pass while 62
    // and 65 fail.
    if (std::abs(p[i] - want.c[i] * 255.0) > 1.0)
      return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << i << ": " << int(p[i]) << " for "
                                           << want.c[i] * 255.0;
  }
  return ::testing::AssertionSuccess();
}

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// One TEV combiner channel as the console computes it (values in 0..1, 8-bit inputs).
double tev_combine(uint32_t op, uint32_t bias, uint32_t scale, bool clamp, double a, double b, double c, double d) {
  static const double kBias[3] = {0, 0.5, -0.5}, kScale[4] = {1, 2, 4, 0.5};
  const double mixed = a * (1 - c) + b * c;
  // Op 1 subtracts the mix from d, and bias and scale follow in that order. With a = d = 0.30, b =
  // 0.60, c = 120 / 255, op 1, bias 1 and scale 3, the mix is 0.441 and the result (-0.441 + 0.30
  // + 0.5) * 0.5 = 0.179.
  const double v = ((op == 1 ? -mixed : mixed) + d + kBias[bias]) * kScale[scale];
  return clamp ? clamp01(v) : std::min(4.0, std::max(-4.0, v));
}

TEST_F(ShaderGpuTest, TevStagesCombineRegistersKonstAndRasterisedColour) {
  Scene scene;
  GxState& s = *scene.state;
  // Four different values, so that a wrong swizzle or a mixed-up channel changes the result.
  scene.color[0] = 40, scene.color[1] = 200, scene.color[2] = 120, scene.color[3] = 180;
  s.channels[0].material_source = 1, s.channels[2].material_source = 1;  // vertex colour
  const double tev0[4] = {0.30, 0.55, 0.20, 0.45}, k1[4] = {0.60, 0.10, 0.90, 0.35};
  // Register 0 is the previous result, so index 1 is the register that the arguments C0 and A0
  // read.
  for (int i = 0; i < 4; ++i) s.tev_colors[1][i] = static_cast<float>(tev0[i]), s.konst_colors[1][i] = static_cast<float>(k1[i]);
  s.swap_table[1] = {2, 1, 0, 3};  // rasterised colour read as BGR
  s.num_tev_stages = 2;
  // Stage 0: tevreg1 = ((C0 - mix(C0, K1, RASC.bgr)) + 0.5) / 2, clamped; prev alpha = mix(A0, KA1, RASA).
  TevStage& t0 = s.tev_stages[0];
  t0.color_a = 2, t0.color_b = 14, t0.color_c = 10, t0.color_d = 2;  // C0, KONST, RASC, C0
  t0.konst_color_sel = 13;                                          // kcolor1.rgb
  t0.color_op = 1, t0.color_bias = 1, t0.color_scale = 3;
  // Destination 2 is the register that stage 1 reads as colour argument 4, since argument / 2
  // gives the register number.
  t0.color_dest = 2;
  t0.alpha_a = 1, t0.alpha_b = 6, t0.alpha_c = 5, t0.alpha_d = 7;  // A0, KONST, RASA, zero
  t0.konst_alpha_sel = 29;                                         // kcolor1.a
  t0.alpha_dest = 0;
  t0.channel = kColor0A0, t0.ras_swap = 1;
  // Stage 1: prev = mix(C1, ONE, HALF); alpha passes APREV through.
  TevStage& t1 = s.tev_stages[1];
  t1.color_a = 4, t1.color_b = 12, t1.color_c = 13, t1.color_d = 15;  // C1, ONE, HALF, zero
  t1.alpha_a = 7, t1.alpha_b = 7, t1.alpha_c = 7, t1.alpha_d = 0;      // APREV
  const std::vector<uint8_t> pixels = scene.draw();

  // Red and blue change places as swap table 1 asks. Alpha maps to itself, so the alpha combiner
  // sees the vertex alpha unchanged.
  const double ras[4] = {scene.color[2] / 255.0, scene.color[1] / 255.0, scene.color[0] / 255.0, scene.color[3] / 255.0};
  Rgba want{};
  for (int i = 0; i < 3; ++i) {
    const double reg1 = tev_combine(1, 1, 3, true, tev0[i], k1[i], ras[i], tev0[i]);
    // Stage 1 takes the clamped output of stage 0. Red goes from 0.179 to 0.179 * 0.5 + 1 * 0.5 =
    // 0.590, about 150 of 255.
    want.c[i] = tev_combine(0, 0, 0, true, reg1, 1.0, 0.5, 0.0);
  }
  want.c[3] = tev_combine(0, 0, 0, true, tev0[3], k1[3], ras[3], 0.0);
  EXPECT_TRUE(near_pixel(pixels, 3, 4, want));
  EXPECT_TRUE(near_pixel(pixels, 0, 0, want));
}

TEST_F(ShaderGpuTest, AlphaTestKeepsOrDiscardsAsTheComparisonsSay) {
  struct Case {
    uint32_t comp0, ref0, op, comp1, ref1, alpha;
  };
  // The rows sit on the edges of the comparisons and use each combining op. Alpha 101 passes
  // "greater than 100" and 100 does not. In the fifth row both tests hold, so the exclusive or
  // discards the pixel, while in the sixth only the first holds and the pixel stays.
  const Case cases[] = {
      {4, 100, 0, 7, 0, 101}, {4, 100, 0, 7, 0, 100}, {1, 50, 1, 6, 200, 30},  {1, 50, 1, 6, 200, 120},
      {2, 128, 2, 6, 0, 128}, {2, 128, 2, 3, 127, 128}, {5, 10, 3, 2, 10, 10}, {3, 90, 0, 6, 90, 90},
      {0, 0, 1, 4, 255, 255}, {6, 0, 0, 2, 128, 129},
  };
  auto passes = [](uint32_t comp, uint32_t ref, uint32_t a) {
    switch (comp) {
      case 0: return false;
      case 1: return a < ref;
      case 2: return a == ref;
      case 3: return a <= ref;
      case 4: return a > ref;
      case 5: return a != ref;
      case 6: return a >= ref;
      default: return true;
    }
  };
  for (const Case& c : cases) {
    Scene scene;
    GxState& s = *scene.state;
    // Alpha goes in as a fraction, yet the rows that test for equality need the shader to arrive
    // at the same whole number out of 255.
    s.konst_colors[0][0] = 0.25f, s.konst_colors[0][3] = c.alpha / 255.0f;
    TevStage& t = s.tev_stages[0];
    t.color_d = 14, t.konst_color_sel = 16;  // kcolor0.r
    t.alpha_d = 6, t.konst_alpha_sel = 28;   // kcolor0.a
    s.alpha_compare = {c.comp0, c.ref0, c.op, c.comp1, c.ref1};
    const bool l = passes(c.comp0, c.ref0, c.alpha), r = passes(c.comp1, c.ref1, c.alpha);
    // The ops in order are and, or, exclusive or, and its negation.
    const bool keep = c.op == 0 ? l && r : c.op == 1 ? l || r : c.op == 2 ? l != r : l == r;
    const Rgba drawn{{0.25, 0.25, 0.25, c.alpha / 255.0}}, cleared{{0, 0, 1, 1}};
    EXPECT_TRUE(near_pixel(scene.draw(), 4, 4, keep ? drawn : cleared))
        << c.comp0 << " " << c.ref0 << " op " << c.op << " " << c.comp1 << " " << c.ref1 << " alpha " << c.alpha;
  }
}

TEST_F(ShaderGpuTest, FogBlendsTowardsTheFogColourByDepth) {
  const double z = 0.5;  // GX depth of the triangle
  for (uint32_t type : {2u, 4u, 5u, 6u, 7u, 10u, 12u, 13u, 14u, 15u}) {
    Scene scene;
    GxState& s = *scene.state;
    // Bit 3 selects the orthographic form, so types 10 to 15 repeat functions 2 to 7 with a
    // different depth term.
    const bool ortho = type & 8;
    s.fog_type = type;
    // Chosen so that f stays strictly inside 0 to 1 and the clamp hides nothing: perspective gives
    // 0.3 / (1.25 - 0.5) - 0.1 = 0.3, orthographic 1.4 * 0.5 - 0.1 = 0.6.
    s.fog_a = ortho ? 1.4f : 0.3f, s.fog_b = 1.25f, s.fog_c = 0.1f;
    s.fog_color[0] = 0.9f, s.fog_color[1] = 0.2f, s.fog_color[2] = 0.6f;
    s.konst_colors[0][0] = 0.1f, s.konst_colors[0][1] = 0.7f, s.konst_colors[0][2] = 0.3f, s.konst_colors[0][3] = 1.0f;
    TevStage& t = s.tev_stages[0];
    t.color_d = 14, t.konst_color_sel = 12;  // kcolor0.rgb
    t.alpha_d = 6, t.konst_alpha_sel = 28;
    const double base = ortho ? s.fog_a * z : s.fog_a / (s.fog_b - z);
    double f = clamp01(base - s.fog_c), fz = 0;
    // Linear, exponential, squared exponential and the two reversed curves. For type 4, f = 0.3
    // gives 1 - 2^-2.4 = 0.81, so red moves from 0.1 to 0.1 + 0.8 * 0.81 = 0.75.
    switch (type & 7) {
      case 2: fz = f; break;
      case 4: fz = 1 - std::exp2(-8 * f); break;
      case 5: fz = 1 - std::exp2(-8 * f * f); break;
      case 6: fz = std::exp2(-8 * (1 - f)); break;
      case 7: f = 1 - f, fz = std::exp2(-8 * f * f); break;
    }
    // Fog changes colour only, so the alpha expected is the constant's 1.
    Rgba want{{0, 0, 0, 1}};
    for (int i = 0; i < 3; ++i) want.c[i] = s.konst_colors[0][i] + (s.fog_color[i] - s.konst_colors[0][i]) * clamp01(fz);
    EXPECT_TRUE(near_pixel(scene.draw(), 5, 2, want)) << "fog type " << type;
  }
}

TEST_F(ShaderGpuTest, LightingAddsMaskedSpotLightsToTheAmbientColour) {
  Scene scene;
  scene.with_normals();
  // The normal has unit length, so its z of 0.8 is directly the diffuse cosine for a light along
  // +z.
  scene.normal[0] = 0, scene.normal[1] = 0.6f, scene.normal[2] = 0.8f;
  GxState& s = *scene.state;
  s.channels[0] = {0, 0, 2, 1, 1};  // register material and ambient, clamped diffuse, spot
  s.channels[2] = {1, 0, 0, 2, 0};  // alpha: the vertex colour, unlit
  scene.color[3] = 150;
  ChannelColor& cc = s.channel_colors[0];
  const float amb[4] = {0.1f, 0.2f, 0.05f, 1}, mat[4] = {0.8f, 1.0f, 0.6f, 1};
  std::memcpy(cc.ambient, amb, sizeof amb), std::memcpy(cc.material, mat, sizeof mat);
  cc.light_mask = 0x1;  // light 1 is off for this channel
  Light& l0 = s.lights[0];
  l0.pos[2] = 1e5f;  // far along +z: the direction to it is (0, 0, 1) everywhere
  l0.dir[1] = 0.6f, l0.dir[2] = 0.8f;
  l0.color[0] = 0.5f, l0.color[1] = 0.25f, l0.color[2] = 1.0f, l0.color[3] = 1;
  l0.cos_att[0] = 0.5f, l0.cos_att[1] = 0.5f;
  l0.dist_att[0] = 1;
  // Light 1 is a white copy, taken once light 0 is complete. If the mask were ignored, red would
  // saturate to 0.8 instead of the expected 0.368, so the mistake could not pass unnoticed.
  s.lights[1] = l0;
  s.lights[1].color[0] = s.lights[1].color[1] = s.lights[1].color[2] = 1;
  TevStage& t = s.tev_stages[0];
  t.color_d = 10, t.alpha_d = 5, t.channel = kColor0A0;
  const std::vector<uint8_t> pixels = scene.draw();

  const double cosine = 0.8, diffuse = 0.8;                   // dot((0, 0, 1), dir) and dot((0, 0, 1), n)
  const double attn = (0.5 + 0.5 * cosine) / 1.0;            // cos_att . (1, c, c^2) over dist_att . (1, d, d^2)
  Rgba want{};
  // For red: attenuation 0.9 times diffuse 0.8 times light 0.5 is 0.36, plus ambient 0.1 is 0.46,
  // times material 0.8 is 0.368. The clamp applies to the light sum, before the material.
  for (int i = 0; i < 3; ++i) want.c[i] = mat[i] * clamp01(amb[i] + attn * diffuse * l0.color[i]);
  want.c[3] = 150 / 255.0;
  EXPECT_TRUE(near_pixel(pixels, 2, 6, want));
}

// Map 0: a 2 x 2 indirect texture of one texel; map 1: 16 x 16 texels that name their own
// coordinates (red 16x + 8, green 16y + 8).
struct IndirectScene : Scene {
  // The scene owns these objects, and in.maps holds only plain handles to the views and the
  // sampler, so the scene must live until draw returns.
  gfx::Ref<WGPUTexture> textures[2];
  gfx::Ref<WGPUTextureView> views[2];
  gfx::Ref<WGPUSampler> sampler;

  IndirectScene(uint8_t s, uint8_t t, uint8_t u) {
    with_uvs();
    // The indirect values are read from alpha (S), blue (T) and green (U). All four texels are
    // equal, so it doesn't matter where the map is sampled.
    const std::vector<uint8_t> indirect = {0, u, t, s, 0, u, t, s, 0, u, t, s, 0, u, t, s};  // R G B A
    std::vector<uint8_t> named;
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) named.insert(named.end(), {uint8_t(16 * x + 8), uint8_t(16 * y + 8), 0, 255});
    make(0, 2, 2, indirect);
    make(1, 16, 16, named);
    WGPUSamplerDescriptor sd{};
    sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
    // Nearest filtering returns one unblended texel, so the colour read names the exact coordinate
    // that was sampled.
    sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
    sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sd.lodMaxClamp = 32;
    sd.maxAnisotropy = 1;
    sampler = gfx::Ref<WGPUSampler>::adopt(wgpu().DeviceCreateSampler(gpu::context().device, &sd));
    for (int m = 0; m < 2; ++m) in.maps[m] = {views[m].get(), sampler.get()};
    bound[0].width = bound[0].height = 2;
    bound[1].width = bound[1].height = 16;
    GxState& st = *state;
    st.num_tex_gens = 1;
    st.tex_gens[0] = {1, 4, 60, 125, 0, 0};  // the texture coordinate attribute
    st.num_ind_stages = 1;
    st.ind_stages[0] = {0, 0, 0, 0};
    TevStage& stage = st.tev_stages[0];
    stage.tex_coord = 0, stage.tex_map = 1;
    stage.color_d = 8, stage.alpha_d = 4;  // TEXC, TEXA
  }
  void make(int m, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    WGPUTextureDescriptor td{};
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {w, h, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    textures[m] = gfx::Ref<WGPUTexture>::adopt(wgpu().DeviceCreateTexture(gpu::context().device, &td));
    views[m] = gfx::Ref<WGPUTextureView>::adopt(wgpu().TextureCreateView(textures[m].get(), nullptr));
    // WebGPU wants the rows of a buffer copy aligned to 256 bytes, while a row here has only 8 or
    // 64, so each one is copied to the start of its own 256-byte slot.
    std::vector<uint8_t> rows(256 * h, 0);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&rows[256 * y], &rgba[4 * w * y], 4 * w);
    auto staging = make_buffer(WGPUBufferUsage_CopySrc, rows.data(), rows.size());
    WGPUCommandEncoder enc = wgpu().DeviceCreateCommandEncoder(gpu::context().device, nullptr);
    WGPUTexelCopyBufferInfo src{{0, 256, h}, staging.get()};
    WGPUTexelCopyTextureInfo dst{textures[m].get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUExtent3D extent{w, h, 1};
    gfx::wx().CommandEncoderCopyBufferToTexture(enc, &src, &dst, &extent);
    submit(enc);
  }
  // The named texel at texel coordinates (x, y) of map 1, clamped like the sampler.
  static Rgba named_texel(double x, double y) {
    // Rounds down to the texel that holds the coordinate and clamps to the map as clamp-to-edge
    // does: x = 4.25 gives texel 4 and red 72, x = -2 gives texel 0 and red 8.
    auto index = [](double v) { return std::min(15.0, std::max(0.0, std::floor(v))); };
    return {{(16 * index(x) + 8) / 255.0, (16 * index(y) + 8) / 255.0, 0, 1}};
  }
};

TEST_F(ShaderGpuTest, IndirectMatrixOffsetsTheCoordinateInTexels) {
  IndirectScene scene(144, 96, 128);  // S, T, U
  GxState& s = *scene.state;
  // The scale differs from the map's 16 texels on purpose, so a shader that took the size of the
  // texture instead would sample elsewhere.
  s.tex_coord_scales[0] = {11, 11, 0, 0, 0, 0, 0, 0};  // 12 texels per unit
  s.ind_matrices[0].values[0] = 0.5f;   // S row (0.5, 0, 0)
  s.ind_matrices[0].values[3] = 0.25f;  // T row (0, 0.25, 0)
  s.ind_matrices[0].scale_exp = -2;
  TevStage& t = s.tev_stages[0];
  t.ind_stage = 0, t.ind_format = 0, t.ind_bias = 3, t.ind_matrix = 1;  // 8 bits, S and T biased by -128
  const std::vector<uint8_t> pixels = scene.draw();
  // Offset = (0.5 * (144 - 128), 0.25 * (96 - 128)) * 2^-2 = (2, -2) texels.
  for (auto [x, y] : {std::pair{1u, 1u}, std::pair{3u, 6u}, std::pair{7u, 2u}}) {
    // Pixel (1, 1) lies at 1.5 / 8 * 12 = 2.25 texels on both axes. The offset moves it to (4.25,
    // 0.25), which is texel (4, 0). The three pixels stay inside the map, so clamping plays no
    // part.
    const double u = (x + 0.5) / kTarget * 12, v = (y + 0.5) / kTarget * 12;
    EXPECT_TRUE(near_pixel(pixels, x, y, IndirectScene::named_texel(u + 2, v - 2)));
  }
}

TEST_F(ShaderGpuTest, IndirectWrapCountsTexels) {
  IndirectScene scene(0, 0, 0);
  GxState& s = *scene.state;
  s.tex_coord_scales[0] = {39, 11, 0, 0, 0, 0, 0, 0};  // 40 texels across: beyond the 16 of the map
  TevStage& t = s.tev_stages[0];
  t.ind_wrap_s = 5;  // modulo 16 texels
  t.channel = 7;     // bump alpha keeps the indirect stage in use
  const std::vector<uint8_t> pixels = scene.draw();
  for (uint32_t x : {1u, 4u, 6u}) {
    // The three columns give u = 7.5, 22.5 and 32.5, which wrap to 7.5, 6.5 and 0.5. Without the
    // wrap the last two would be clamped to texel 15.
    const double u = (x + 0.5) / kTarget * 40, v = (3 + 0.5) / kTarget * 12;
    EXPECT_TRUE(near_pixel(pixels, x, 3, IndirectScene::named_texel(std::fmod(u, 16.0), v))) << "x " << x;
  }
}

}  // namespace
}  // namespace corvane::gx
