// Proves that the graphics stack of this machine works: a Vulkan adapter (never Null), a device,
// a triangle drawn offscreen with WGSL, and the pixels read back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gpu/context.h"
#include "platform/gpu/draw_constants.h"
#include "platform/gpu/testing/headless.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/webgpu/loader.h"

namespace {

using namespace corvane;
const webgpu::Api& w() { return webgpu::api(); }

constexpr uint32_t kSize = 64;

// Covers the half of clip space below the diagonal. With rows running downwards, a pixel is inside
// when its y is greater than its x: (10, 40) is, (50, 30) is not.
const char* kShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var corners = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0));
  return vec4f(corners[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.5, 0.0, 1.0); }
)";

// Start-up runs once for the suite and the tests share one context, so a test that changes the
// targets must put them back.
class GpuSmokeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The outcome is kept rather than asserted here; tests that need the device check `ok_` first
    // and stop there.
    ok_ = gpu::test_support::start_headless(kSize, kSize);
  }
  static void TearDownTestSuite() { gpu::shutdown(); }
  static bool ok_;
};
bool GpuSmokeTest::ok_ = false;

// The format must match the target drawn to, here the one-sample resolve texture. The first
// triangle passes no layout because its shader has no bindings.
WGPURenderPipeline make_pipeline(WGPUShaderModule module, WGPUPipelineLayout layout = nullptr) {
  return gpu::test_support::make_triangle_pipeline(module, layout, gpu::kHeadlessFormat);
}

std::vector<uint8_t> read_back(WGPUTexture texture) { return gpu::test_support::read_texture(texture, kSize, kSize); }

TEST_F(GpuSmokeTest, VulkanAdapterAndDevice) {
  ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed;
  gpu::Context& c = gpu::context();
  EXPECT_EQ(c.backend_type, WGPUBackendType_Vulkan) << "never the Null adapter";
  EXPECT_NE(c.device, nullptr);
  EXPECT_NE(c.queue, nullptr);
  EXPECT_TRUE(gpu::ready());
  EXPECT_EQ(c.color.width, kSize);
  EXPECT_NE(c.depth.view, nullptr);
  // A draw block of 16 floats is 64 bytes, so at this alignment one block fits within a single
  // offset step.
  EXPECT_GE(c.min_uniform_alignment, 64u);
}

TEST_F(GpuSmokeTest, TriangleOffscreenReadsBack) {
  ASSERT_TRUE(ok_);
  gpu::Context& c = gpu::context();
  WGPUShaderModule module = gpu::test_support::compile_wgsl(kShader);
  ASSERT_NE(module, nullptr);
  WGPURenderPipeline pipeline = make_pipeline(module);
  ASSERT_NE(pipeline, nullptr);

  // Into the one-sample scene target.
  gpu::test_support::submit_pass(c.resolve.view, {0.0, 0.0, 1.0, 1.0}, [&](WGPURenderPassEncoder pass) {
    w().RenderPassEncoderSetPipeline(pass, pipeline);
    w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  });

  std::vector<uint8_t> pixels = read_back(c.resolve.texture);
  ASSERT_EQ(pixels.size(), kSize * kSize * 4);
  auto at = [&](uint32_t x, uint32_t y) {
    // Rows are tightly packed at four bytes a pixel: (10, 40) starts at byte (40 * 64 + 10) * 4 =
    // 10280.
    const uint8_t* p = &pixels[(y * kSize + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The triangle covers the lower-left half (texture rows run downwards); 0.5 may round to
  // 127 or 128.
  for (auto [x, y] : {std::pair{2u, kSize - 3}, std::pair{10u, 40u}, std::pair{1u, 30u}}) {
    auto p = at(x, y);
    EXPECT_EQ(p[0], 255) << x << "," << y;
    EXPECT_NEAR(p[1], 128, 1) << x << "," << y;
    EXPECT_EQ(p[2], 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{kSize - 3, 2u}, std::pair{50u, 30u}}) EXPECT_EQ(at(x, y), (std::vector<int>{0, 0, 255, 255})) << x << "," << y;
  size_t covered = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) covered += at(x, y)[0] == 255;
  // The 64 pixels on the diagonal have their centres on the triangle's edge. Counting none or all
  // of them gives 2016 or 2080, both within 64 of 2048.
  EXPECT_NEAR(static_cast<double>(covered), kSize * kSize / 2.0, kSize) << "about half the target";

  w().RenderPipelineRelease(pipeline);
  w().ShaderModuleRelease(module);
}

TEST_F(GpuSmokeTest, DawnReportsTheVulkanAdapter) {
  std::vector<std::string> names = gpu::detected_adapter_names();
  ASSERT_FALSE(names.empty());
  // Only the first name is checked, so the software Vulkan driver has to be listed first.
  EXPECT_NE(names[0].find("(Vulkan, CPU)"), std::string::npos) << names[0];
}

int g_cache_resets = 0;

TEST_F(GpuSmokeTest, TargetsAreRebuiltOnlyWhenChangedOrForcedAndCachesFollow) {
  ASSERT_TRUE(ok_);
  gpu::Context& c = gpu::context();
  static bool registered = false;
  // Registered once per process; when the test is repeated, a second registration could count each
  // reset twice.
  if (!registered) gpu::add_target_cache_reset([] { ++g_cache_resets; });
  registered = true;
  g_cache_resets = 0;
  // Compared relative to its present value, since start-up and earlier tests may have moved the
  // generation on.
  const uint64_t before = c.target_generation;
  gpu::resize_surface(kSize, kSize, kSize, kSize, false);
  EXPECT_EQ(c.target_generation, before) << "same sizes: nothing rebuilt";
  EXPECT_EQ(g_cache_resets, 0);
  gpu::resize_surface(kSize, kSize, kSize, kSize, true);
  EXPECT_EQ(c.target_generation, before + 1) << "forced: rebuilt";
  EXPECT_EQ(g_cache_resets, 1) << "a forced rebuild with unchanged sizes still empties the caches";
  // A changed size rebuilds without being forced. The first pair of sizes is the one that sets
  // `color`, here 32 by 64.
  gpu::resize_surface(kSize / 2, kSize, kSize, kSize, false);
  EXPECT_EQ(c.color.width, kSize / 2);
  EXPECT_EQ(g_cache_resets, 2);
  // Passing force shows that the check for a zero side comes before it.
  gpu::resize_surface(0, kSize, kSize, kSize, true);
  EXPECT_EQ(c.color.width, kSize / 2) << "a zero side changes nothing";
  EXPECT_EQ(g_cache_resets, 2);
  // Back to the suite's size, because the other tests read back 64 by 64 pixels.
  gpu::resize_surface(kSize, kSize, kSize, kSize, false);
  EXPECT_EQ(c.color.width, kSize);
}

TEST_F(GpuSmokeTest, DrawConstantsThroughDynamicUniformOffsets) {
  ASSERT_TRUE(ok_);
  gpu::Context& c = gpu::context();
  gpu::DrawConstants constants;
  // Without immediates the constants go through a uniform buffer, here with room for four draws,
  // so the immediate size must be zero.
  ASSERT_TRUE(constants.init(c.device, /*use_immediate=*/false, 4, c.min_uniform_alignment));
  EXPECT_EQ(constants.immediate_size(), 0u);
  // The binding's declaration is generated by `constants`, so the shader text adds only the struct
  // and uses the name `draw` given here. The struct's four vec4f match the 16 floats passed to
  // `set`.
  const std::string code = "struct DrawBlock { color : vec4f, rect : vec4f, pad0 : vec4f, pad1 : vec4f }\n" +
                           constants.wgsl_declaration(0, "draw", "DrawBlock") + R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var corner = array<vec2f, 6>(vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
                               vec2f(1.0, 0.0), vec2f(1.0, 1.0), vec2f(0.0, 1.0));
  return vec4f(mix(draw.rect.xy, draw.rect.zw, corner[i]), 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return draw.color; }
)";
  WGPUShaderModule module = gpu::test_support::compile_wgsl(code.c_str());
  ASSERT_NE(module, nullptr);
  WGPUBindGroupLayout layouts[] = {constants.bind_group_layout()};
  WGPUPipelineLayoutDescriptor pld{};
  pld.bindGroupLayoutCount = 1;
  pld.bindGroupLayouts = layouts;
  // The pipeline is built on the bind group layout of `constants`, so that the group which `set`
  // binds fits it.
  WGPUPipelineLayout layout = w().DeviceCreatePipelineLayout(c.device, &pld);
  WGPURenderPipeline pipeline = make_pipeline(module, layout);
  ASSERT_NE(pipeline, nullptr);

  WGPURenderPassColorAttachment color{};
  color.view = c.resolve.view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 0.0, 1.0};
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &color;
  WGPUCommandEncoder enc = w().DeviceCreateCommandEncoder(c.device, nullptr);
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(enc, &pass_desc);
  w().RenderPassEncoderSetPipeline(pass, pipeline);
  constants.begin_frame();
  // The colour comes first, then the rectangle as two opposite corners in clip space: red over x
  // from -1 to 0, and green below over x from 0 to 1, both at full height. The remaining floats
  // are zero padding.
  const float left[16] = {1, 0, 0, 1, -1, -1, 0, 1};
  const float right[16] = {0, 1, 0, 1, 0, -1, 1, 1};
  ASSERT_TRUE(constants.set(pass, 0, left));
  w().RenderPassEncoderDraw(pass, 6, 1, 0, 0);
  // Takes a second slot instead of overwriting the first. The draws run only after the submit, so
  // a shared slot would paint both halves with the last block.
  ASSERT_TRUE(constants.set(pass, 0, right));
  w().RenderPassEncoderDraw(pass, 6, 1, 0, 0);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  WGPUCommandBuffer cmd = w().CommandEncoderFinish(enc, nullptr);
  constants.upload(c.queue);  // before the submit that runs the draws
  w().QueueSubmit(c.queue, 1, &cmd);
  w().CommandBufferRelease(cmd);
  w().CommandEncoderRelease(enc);
  EXPECT_EQ(constants.used(), 2u);

  std::vector<uint8_t> pixels = read_back(c.resolve.texture);
  ASSERT_EQ(pixels.size(), kSize * kSize * 4);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &pixels[(y * kSize + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Columns 3 and 60 lie on either side of the middle at 32, and the first, middle and last rows
  // show that both rectangles span the full height.
  for (uint32_t y : {0u, kSize / 2, kSize - 1}) {
    EXPECT_EQ(at(3, y), (std::vector<int>{255, 0, 0, 255})) << y;
    EXPECT_EQ(at(kSize - 4, y), (std::vector<int>{0, 255, 0, 255})) << y;
  }
  // With every slot of the frame used, the next draw is refused rather than written past the
  // buffer.
  gpu::DrawConstants one;
  // Room for a single draw, so the second `set` in the frame is already one too many.
  ASSERT_TRUE(one.init(c.device, false, 1, c.min_uniform_alignment));
  enc = w().DeviceCreateCommandEncoder(c.device, nullptr);
  pass = w().CommandEncoderBeginRenderPass(enc, &pass_desc);
  w().RenderPassEncoderSetPipeline(pass, pipeline);
  one.begin_frame();
  EXPECT_TRUE(one.set(pass, 0, left));
  w().RenderPassEncoderDraw(pass, 6, 1, 0, 0);
  // No draw follows the refusal, and the pass is still ended and submitted with its one valid
  // draw.
  EXPECT_FALSE(one.set(pass, 0, right));
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
  cmd = w().CommandEncoderFinish(enc, nullptr);
  one.upload(c.queue);
  w().QueueSubmit(c.queue, 1, &cmd);
  w().CommandBufferRelease(cmd);
  w().CommandEncoderRelease(enc);
  // Released last, as both passes above draw with this pipeline.
  w().RenderPipelineRelease(pipeline);
  w().PipelineLayoutRelease(layout);
  w().ShaderModuleRelease(module);
}

}  // namespace
