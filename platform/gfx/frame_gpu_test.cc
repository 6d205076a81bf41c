// The frame loop on Dawn over lavapipe: pushed vertices drawn by a stand-in pipeline, clear
// draws limited to their rectangle, prepass draws, direct EFB copies, encoder tasks between
// passes, many frames with at most two packets in flight, cancelled staging mappings, and the
// state shutdown leaves. Pixels are read back and compared with values computed here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/execute.h"
#include "platform/gfx/frame.h"
#include "platform/gfx/pushes.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/gfx/shared.h"
#include "platform/gfx/test_support.h"
#include "platform/gfx/testing/faults.h"
#include "platform/gfx/testing/renderer.h"
#include "platform/gpu/context.h"
#include "platform/worker/render_worker.h"

namespace corvane::gfx {
namespace {

const webgpu::Api& w() { return webgpu::api(); }
constexpr uint32_t kSize = 64;
using Pixels = std::vector<uint8_t>;

// Vertex pulling from the shared vertex buffer; the colour and the first vertex come from the
// draw's uniform block.
const char* kDrawShader = R"(
struct U { base : u32, p0 : u32, p1 : u32, p2 : u32, color : vec4f };
@group(0) @binding(0) var<storage, read> verts : array<vec2f>;
@group(1) @binding(0) var<uniform> u : U;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  return vec4f(verts[u.base + i], 0.5, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return u.color; }
)";
// The clear pipeline: a full-target triangle whose colour is the blend constant and whose depth
// is the viewport's.
const char* kClearShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
)";

enum class Blend { None, Add, Constant };

// A draw that adds the texel of group 2's texture to its colour.
const char* kTexturedShader = R"(
struct U { base : u32, p0 : u32, p1 : u32, p2 : u32, color : vec4f };
@group(0) @binding(0) var<storage, read> verts : array<vec2f>;
@group(1) @binding(0) var<uniform> u : U;
@group(2) @binding(0) var t : texture_2d<f32>;
@group(2) @binding(1) var s : sampler;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  return vec4f(verts[u.base + i], 0.5, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return u.color + textureSampleLevel(t, s, vec2f(0.5), 0.0); }
)";

// The stand-in pipeline of `code` with no blending, or adding the colour, or the blend constant.
Ref<WGPURenderPipeline> pipeline(const char* code, Blend blend, bool derived_layout = false,
                                 WGPUBindGroupLayout textures = nullptr) {
  static constexpr WGPUBlendState kAdd = {{1, 2, 2}, {1, 2, 2}};         // add, one, one
  static constexpr WGPUBlendState kConstant = {{1, 12, 1}, {1, 12, 1}};  // add, constant, zero
  testing::StandInPipeline p;
  p.wgsl = code;
  p.blend = blend == Blend::Add ? &kAdd : blend == Blend::Constant ? &kConstant : nullptr;
  p.derived_layout = derived_layout;
  p.textures = textures;
  return testing::make_pipeline(p);
}

uint64_t g_clear_pipeline = 0;
uint64_t clear_resolver(const clear::PipelineConfig&, const RenderTargetLayout&) { return g_clear_pipeline; }

using gpu::test_support::read_texture;

std::array<int, 4> at(const Pixels& p, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* q = &p[(y * width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

using testing::submit_only;

Pixels scene_pixels() { return testing::scene_pixels(kSize, kSize); }

class FrameGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ok_ = testing::start_renderer(kSize, kSize, [] { testing::TestPipelines::install(&clear_resolver); });
    if (!ok_) return;
    draw_ = testing::TestPipelines::add(pipeline(kDrawShader, Blend::None).get(), nullptr);
    const Ref<WGPURenderPipeline> add = pipeline(kDrawShader, Blend::Add);
    additive_ = testing::TestPipelines::add(add.get(), nullptr);
    prepass_ = testing::TestPipelines::add(add.get(), add.get());
    g_clear_pipeline =
        testing::TestPipelines::add(pipeline(kClearShader, Blend::Constant, /*derived_layout=*/true).get(), nullptr);
  }
  static void TearDownTestSuite() { testing::stop_renderer(ok_); }
  void SetUp() override {
    ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed;
    gx_frame_state() = GxFrameState{};
  }

  // A triangle covering the left half of the target, in the colour given.
  static void draw_left_half(uint64_t pipeline_id, std::array<float, 4> color) {
    const float tri[6] = {-1, -1, 0, -1, 0, 3};  // x <= 0 and its left side covered
    const float quad_left[12] = {-1, -1, 0, -1, 0, 1, -1, -1, 0, 1, -1, 1};
    (void)tri;
    Range v = push_verts(quad_left, sizeof quad_left, 8);
    struct {
      uint32_t base, p[3];
      float color[4];
    } u{range_offset(v) / 8, {}, {color[0], color[1], color[2], color[3]}};
    Range ur = push_uniform(&u, sizeof u);
    DrawCommand d;
    d.pipeline = pipeline_id;
    d.uniform_offset = range_offset(ur);
    d.vertex_count = 6;
    push_draw(d);
  }

  static bool ok_;
  static uint64_t draw_, additive_, prepass_;
};
bool FrameGpuTest::ok_ = false;
uint64_t FrameGpuTest::draw_ = 0, FrameGpuTest::additive_ = 0, FrameGpuTest::prepass_ = 0;

TEST_F(FrameGpuTest, PushedVerticesAreDrawn) {
  ASSERT_TRUE(begin_frame());
  draw_left_half(draw_, {1, 0, 0, 1});
  finish();
  end_frame(&submit_only);
  Pixels p = scene_pixels();
  ASSERT_EQ(p.size(), kSize * kSize * 4);
  for (uint32_t y = 0; y < kSize; y += 7)
    for (uint32_t x = 0; x < kSize; x += 7) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_EQ(at(p, kSize, x, y), (x < kSize / 2 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 0, 0}));
    }
}

// Odd index counts leave a pass's staged bytes ending inside a 4-byte word: the next op's copy
// starts at that word (buffer copies move whole words) and takes the bytes that follow it.
TEST_F(FrameGpuTest, IndicesEndingMidWordReachTheSharedBufferWhole) {
  ASSERT_TRUE(begin_frame());
  const float corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};  // bottom left, bottom right, top right, top left
  const uint32_t base = range_offset(push_verts(corners, sizeof corners, 8)) / 8;
  auto draw_indexed = [&](const uint16_t (&triangle)[3], uint32_t alignment, std::array<float, 4> color) {
    const Range indices = push_indices(triangle, sizeof triangle, alignment);
    struct {
      uint32_t base, p[3];
      float color[4];
    } u{base, {}, {color[0], color[1], color[2], color[3]}};
    DrawCommand d;
    d.pipeline = draw_;
    d.uniform_offset = range_offset(push_uniform(&u, sizeof u));
    d.index_offset = range_offset(indices);
    d.index_size = range_length(indices);
    d.index_count = 3;
    push_draw(d);
  };
  const uint16_t below_diagonal[3] = {0, 1, 2}, above_diagonal[3] = {3, 0, 2};
  draw_indexed(below_diagonal, 4, {1, 0, 0, 1});  // 6 index bytes when its pass is sealed
  PassSnapshot none;
  ASSERT_TRUE(resolve_pass({false, false, false}, &none));  // seals the pass: its op copies bytes 0 to 8
  draw_indexed(above_diagonal, 0, {0, 1, 0, 1});  // right behind them, at byte 6
  finish();
  end_frame(&submit_only);
  Pixels p = scene_pixels();
  EXPECT_EQ(at(p, kSize, 56, 40), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(p, kSize, 8, 24), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(FrameGpuTest, PrepassDrawsTwice) {
  ASSERT_TRUE(begin_frame());
  draw_left_half(additive_, {0.25f, 0, 0, 0.25f});  // once: 64
  finish();
  end_frame(&submit_only);
  EXPECT_NEAR(at(scene_pixels(), kSize, 4, 4)[0], 64, 1);
  ASSERT_TRUE(begin_frame());
  draw_left_half(prepass_, {0.25f, 0, 0, 0.25f});  // prepass and main: 128
  finish();
  end_frame(&submit_only);
  EXPECT_NEAR(at(scene_pixels(), kSize, 4, 4)[0], 128, 1);
}

TEST_F(FrameGpuTest, ClearDrawFillsOnlyItsRectangleAndACopyTakesTheRectangle) {
  gx_frame_state().copy_clear_color[1] = 1.0f;  // the frame starts green
  gx_frame_state().copy_clear_color[3] = 1.0f;
  auto dest = std::make_shared<TextureRefData>();
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {16, 16, 1};
  td.format = gpu::context().surface_setup.view_format;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  dest->texture = Ref<WGPUTexture>::adopt(w().DeviceCreateTexture(gpu::context().device, &td));
  dest->width = dest->height = 16;
  dest->format = td.format;

  ASSERT_TRUE(begin_frame());
  const int32_t square[4] = {16, 16, 32, 32};
  const float red[4] = {1, 0, 0, 1};
  // A copy of part of the target with colour and alpha clears: the rest is cleared by a draw.
  queue_efb_copy(nullptr, square, true, true, false, red, 1.0f, 6, 1);
  const int32_t corner[4] = {8, 8, 16, 16};
  const float none[4] = {};
  queue_efb_copy(dest, corner, false, false, false, none, 1.0f, 6, 1);
  finish();
  end_frame(&submit_only);

  Pixels p = scene_pixels();
  for (uint32_t y = 0; y < kSize; y += 3)
    for (uint32_t x = 0; x < kSize; x += 3) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
      EXPECT_EQ(at(p, kSize, x, y), (inside ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 255}));
    }
  Pixels d = read_texture(dest->texture.get(), 16, 16);
  ASSERT_EQ(d.size(), 16u * 16 * 4);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const bool red_part = x >= 8 && y >= 8;
      EXPECT_EQ(at(d, 16, x, y), (red_part ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 255}));
    }
}

struct TaskLog {
  int executed = 0, completed = 0;
  uint32_t size = 0;
};

void clear_scene_task(const EncoderTaskContext* ctx, WGPUCommandEncoder encoder, const void* payload, uint32_t size,
                      void* user) {
  auto* log = static_cast<TaskLog*>(user);
  ++log->executed;
  log->size = size;
  float c[4];
  std::memcpy(c, payload, sizeof c);
  WGPURenderPassColorAttachment color{};
  color.view = gpu::context().color.view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {c[0], c[1], c[2], c[3]};
  WGPURenderPassDescriptor d{};
  d.colorAttachmentCount = 1;
  d.colorAttachments = &color;
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(encoder, &d);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  EXPECT_NE(ctx->vertex_buffer, nullptr);
}
void task_done(const CompletionContext* ctx, const void*, uint32_t, void* user) {
  EXPECT_NE(ctx->queue, nullptr);
  ++static_cast<TaskLog*>(user)->completed;
}

TEST_F(FrameGpuTest, EncoderTaskRunsBetweenPassesAndCompletesAfterSubmit) {
  TaskLog log;
  const uint64_t type = register_encoder_task_type({"clear scene", &clear_scene_task, &log, &task_done});
  ASSERT_NE(type, 0u);
  ASSERT_TRUE(begin_frame());
  const float blue[4] = {0, 0, 1, 1};
  ASSERT_TRUE(push_encoder_task(type, blue, sizeof blue));
  draw_left_half(draw_, {1, 1, 0, 1});  // the continuation loads the task's clear
  finish();
  bool completed_before_submit = true;
  end_frame([&](Ref<WGPUCommandEncoder> encoder, std::vector<std::function<void()>> callbacks) {
    completed_before_submit = log.completed != 0;
    submit_only(std::move(encoder), std::move(callbacks));
  });
  Pixels p = scene_pixels();
  EXPECT_EQ(log.executed, 1);
  EXPECT_EQ(log.size, 16u);
  EXPECT_EQ(log.completed, 1);
  EXPECT_FALSE(completed_before_submit);
  EXPECT_EQ(at(p, kSize, 8, 8), (std::array<int, 4>{255, 255, 0, 255}));
  EXPECT_EQ(at(p, kSize, 56, 8), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST_F(FrameGpuTest, ColourSnapshotHoldsThePassSoFar) {
  ASSERT_TRUE(begin_frame());
  draw_left_half(draw_, {0, 0, 1, 1});
  PassSnapshot snap;
  ASSERT_TRUE(resolve_pass({true, false, false}, &snap));
  draw_left_half(draw_, {1, 1, 1, 1});  // after the snapshot: not in it
  finish();
  end_frame(&submit_only);
  render_worker::wait_idle();
  ASSERT_TRUE(snap.color_texture);
  EXPECT_EQ(snap.width, kSize);
  Pixels p = read_texture(snap.color_texture.get(), kSize, kSize);
  ASSERT_EQ(p.size(), kSize * kSize * 4);
  EXPECT_EQ(at(p, kSize, 4, 4), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(p, kSize, 60, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(at(scene_pixels(), kSize, 4, 4), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(FrameGpuTest, NewSceneTargetsEmptyTheOffscreenCache) {
  ASSERT_TRUE(begin_frame());
  begin_offscreen(32, 16);
  draw_left_half(draw_, {1, 0, 0, 1});
  restore_efb();
  finish();
  end_frame(&submit_only);
  render_worker::wait_idle();
  EXPECT_EQ(offscreen_cache_size(), 1u);
  gpu::configure_surface(kSize, kSize, kSize, kSize, /*force=*/true);
  EXPECT_EQ(offscreen_cache_size(), 0u);
}

TEST_F(FrameGpuTest, DrawWithoutItsTextureBindGroupIsDropped) {
  const uint64_t dropped = dropped_draw_count();
  ASSERT_TRUE(begin_frame());
  draw_left_half(draw_, {1, 0, 0, 1});
  last_draw_command()->bind_group_key = 0x1234;  // never made: no group can exist for it
  finish();
  end_frame(&submit_only);
  EXPECT_EQ(at(scene_pixels(), kSize, 4, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(dropped_draw_count(), dropped + 1);
}

// A texture bind group of one texture (cleared to `color`) and a sampler, with its layout.
struct TextureGroup {
  Ref<WGPUBindGroupLayout> layout;
  Ref<WGPUBindGroup> group;
};
TextureGroup texture_group(WGPUColor color) {
  gpu::Context& c = gpu::context();
  wg::BindGroupLayoutEntry e[2]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Fragment;
  e[0].texture.sampleType = wg::kTextureSampleType_Float;
  e[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Fragment;
  e[1].sampler.type = wg::kSamplerBindingType_Filtering;
  wg::BindGroupLayoutDescriptor ld{nullptr, {"Test Texture Layout", WGPU_STRLEN}, 2, e};
  TextureGroup out;
  out.layout = Ref<WGPUBindGroupLayout>::adopt(webgpu::api().DeviceCreateBindGroupLayout(c.device, &ld));
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {1, 1, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  auto texture = Ref<WGPUTexture>::adopt(w().DeviceCreateTexture(c.device, &td));
  auto view = Ref<WGPUTextureView>::adopt(w().TextureCreateView(texture.get(), nullptr));
  gpu::test_support::submit_pass(view.get(), color, [](WGPURenderPassEncoder) {});
  WGPUSamplerDescriptor sd{};
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
  sd.lodMaxClamp = 32;
  sd.maxAnisotropy = 1;
  auto sampler = Ref<WGPUSampler>::adopt(w().DeviceCreateSampler(c.device, &sd));
  wg::BindGroupEntry be[2]{};
  be[0].binding = 0;
  be[0].textureView = view.get();
  be[1].binding = 1;
  be[1].sampler = sampler.get();
  wg::BindGroupDescriptor bd{nullptr, {"Test Texture Group", WGPU_STRLEN}, out.layout.get(), 2, be};
  out.group = Ref<WGPUBindGroup>::adopt(webgpu::api().DeviceCreateBindGroup(c.device, &bd));
  return out;
}

TEST_F(FrameGpuTest, DrawWithoutTexturesOfItsOwnReadsTheEmptyTextureGroup) {
  // Stands in for the GX side's empty group: its texel is blue, so the draw shows it was bound.
  TextureGroup empty = texture_group({0, 0, 1, 1});
  const uint64_t textured =
      testing::TestPipelines::add(pipeline(kTexturedShader, Blend::None, false, empty.layout.get()).get(), nullptr);
  set_empty_texture_bind_group(empty.group.get());
  ASSERT_TRUE(begin_frame());
  draw_left_half(textured, {1, 0, 0, 1});  // bind_group_key 0: no textures of its own
  finish();
  end_frame(&submit_only);
  const Pixels p = scene_pixels();
  set_empty_texture_bind_group(nullptr);
  EXPECT_EQ(at(p, kSize, 4, 4), (std::array<int, 4>{255, 0, 255, 255}));
  EXPECT_EQ(at(p, kSize, 60, 4), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(FrameGpuTest, NormalsTargetComesWithTheFrameAfterASnapshotAskedForIt) {
  gpu::Context& c = gpu::context();
  ASSERT_TRUE(c.core_features) << "lavapipe offers core features and limits";
  ASSERT_EQ(c.normals.texture, nullptr);
  ASSERT_TRUE(begin_frame());
  PassSnapshot none;
  ASSERT_TRUE(resolve_pass({false, false, true}, &none));
  EXPECT_FALSE(none.normals_texture) << "no normals target yet";
  finish();
  end_frame(&submit_only);

  gx_frame_state().copy_clear_color[0] = 1.0f;  // every attachment of the frame starts red
  gx_frame_state().copy_clear_color[3] = 1.0f;
  ASSERT_TRUE(begin_frame());
  EXPECT_NE(c.normals.texture, nullptr);
  EXPECT_TRUE(c.surface_setup.scene_normals);
  EXPECT_EQ(scene_target_layout().color_count, 2u);
  PassSnapshot snap;
  ASSERT_TRUE(resolve_pass({false, false, true}, &snap));
  finish();
  end_frame(&submit_only);
  render_worker::wait_idle();
  ASSERT_TRUE(snap.normals_texture);
  const Pixels n = read_texture(snap.normals_texture.get(), kSize, kSize);
  ASSERT_EQ(n.size(), kSize * kSize * 4);
  uint32_t word = 0;
  std::memcpy(&word, &n[(10 * kSize + 10) * 4], 4);
  EXPECT_EQ(word, 0x3FFu | (3u << 30)) << "RGB10A2 red, alpha 1";
  // A rebuild of the targets makes it again.
  gpu::configure_surface(kSize, kSize, kSize, kSize, /*force=*/true);
  EXPECT_NE(c.normals.texture, nullptr);
  // Later tests draw with one colour target.
  c.surface_setup.scene_normals = false;
  gpu::configure_surface(kSize, kSize, kSize, kSize, /*force=*/true);
  EXPECT_EQ(c.normals.texture, nullptr);
}

TEST_F(FrameGpuTest, ManyFramesKeepAtMostTwoPacketsInFlight) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(begin_frame()) << i;
    if (i % 2) draw_left_half(draw_, {0, 1, 0, 1});
    finish();
    if (i % 2)
      end_frame(&submit_only);
    else
      end_frame(nullptr);  // no presentation: the frame's work is dropped
  }
  render_worker::wait_idle();
  EXPECT_LE(max_packets_in_flight(), 2u);
  EXPECT_GE(frame_counter(), 200u);
}

// Waits until every staging buffer is mapped and back in the pool, so the next frame takes
// staging buffer 0: earlier frames' re-mappings finish on their own time.
void wait_for_all_staging_free() {
  render_worker::wait_idle();
  std::vector<size_t> held;
  while (held.size() < kStagingCount) {
    if (auto slot = staging_buffer_pool().acquire())
      held.push_back(*slot);
    else
      wait_step(100000);
  }
  for (size_t slot : held) staging_buffer_pool().release(slot);
  for (uint32_t i = 0; i < kStagingCount; ++i) ASSERT_EQ(map_state(i), uint32_t{kMapped}) << i;
}

TEST_F(FrameGpuTest, CancelledMappingSkipsTheFrameCleanly) {
  wait_for_all_staging_free();
  inject_cancelled_mappings(2);
  ASSERT_TRUE(begin_frame());  // staging buffer 0, mapped: this frame runs
  EXPECT_EQ(recording_packet()->staging_index, 0u);
  finish();
  end_frame(nullptr);
  render_worker::wait_idle();  // its re-mapping was cancelled: the buffer is idle and free
  EXPECT_FALSE(begin_frame());  // mapped again, cancelled again: the frame is skipped
  EXPECT_FALSE(is_recording());
  ASSERT_TRUE(begin_frame());  // the next mapping succeeds
  finish();
  end_frame(&submit_only);
  render_worker::wait_idle();
}

TEST_F(FrameGpuTest, ShutdownLeavesThePoolsFree) {
  wait_for_all_staging_free();  // no mapping callback may still be on its way
  shutdown_shared_buffers();
  EXPECT_EQ(frame_counter(), 0xFFFFFFFFu);
  for (uint32_t i = 0; i < kStagingCount; ++i) {
    EXPECT_EQ(staging_buffer_pool().acquire(), std::optional<size_t>(i));
    EXPECT_EQ(map_state(i), uint32_t{kMapIdle});
    EXPECT_EQ(staging_buffer(i), nullptr);
  }
  staging_buffer_pool().release_all();
  EXPECT_EQ(frame_packet_pool().acquire(), std::optional<size_t>(0));
  EXPECT_EQ(frame_packet_pool().acquire(), std::optional<size_t>(1));
  frame_packet_pool().release_all();
  // Start again so the suite's teardown finds a running renderer.
  init_shared_buffers();
  EXPECT_EQ(frame_counter(), 0u);
}

}  // namespace
}  // namespace corvane::gfx
