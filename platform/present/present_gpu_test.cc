// Presentation on Dawn over lavapipe into a texture standing in for the surface: letterboxing,
// the bilinear resample, the overlay pass, and what each surface status and a failed present
// lead to.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/gfx/shared.h"
#include "platform/gfx/test_support.h"
#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/present/present.h"
#include "platform/window/efb.h"

#include <cstring>

namespace corvane::gpu {
namespace {

using gfx::Ref;
const webgpu::Api& w() { return webgpu::api(); }
constexpr uint32_t kSceneW = 64, kSceneH = 48;
constexpr uint32_t kOutW = 192, kOutH = 108;

// The target has the surface's size and view format, so the presentation draws into it as it would
// into a window; CopySrc is what lets the tests read it back. The returned Ref owns the texture
// while FakeSurface keeps a bare pointer, so a test must hold the Ref until it has finished
// reading.
Ref<WGPUTexture> make_target() {
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {kOutW, kOutH, 1};
  td.format = context().surface_setup.view_format;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  return Ref<WGPUTexture>::adopt(w().DeviceCreateTexture(context().device, &td));
}

// Fills the scene colour target with vertical one-pixel stripes: white where `white(x)`, else
// black (alpha 1 everywhere).
template <typename White>
void fill_scene(White white) {
  Context& c = context();
  WGPUBufferDescriptor bd{};
  bd.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
  // WebGPU wants the rows of a buffer-to-texture copy at multiples of 256 bytes. 64 texels of 4
  // bytes are exactly 256, so the rows need no padding; a wider scene would need a new stride
  // here, in the fill loop and in the copy's layout.
  bd.size = 256 * kSceneH;
  bd.mappedAtCreation = 1;
  WGPUBuffer buffer = w().DeviceCreateBuffer(c.device, &bd);
  auto* p = static_cast<uint8_t*>(w().BufferGetMappedRange(buffer, 0, bd.size));
  // Byte 3 is alpha and stays 255. The other three are equal, so the pattern reads the same
  // whether the target stores red or blue first.
  for (uint32_t y = 0; y < kSceneH; ++y)
    for (uint32_t x = 0; x < kSceneW; ++x)
      for (int k = 0; k < 4; ++k) p[y * 256 + x * 4 + k] = (white(x) || k == 3) ? 255 : 0;
  // The buffer has to be unmapped before the submit, since WebGPU rejects work that uses a mapped
  // buffer.
  w().BufferUnmap(buffer);
  WGPUCommandEncoder enc = w().DeviceCreateCommandEncoder(c.device, nullptr);
  WGPUTexelCopyBufferInfo src{{0, 256, kSceneH}, buffer};
  WGPUTexelCopyTextureInfo dst{c.color.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUExtent3D extent{kSceneW, kSceneH, 1};
  gfx::wx().CommandEncoderCopyBufferToTexture(enc, &src, &dst, &extent);
  WGPUCommandBuffer cmd = w().CommandEncoderFinish(enc, nullptr);
  w().QueueSubmit(c.queue, 1, &cmd);
  // The handles may go right after the submit: WebGPU keeps the resources alive until the queue
  // has finished with them.
  w().CommandBufferRelease(cmd);
  w().CommandEncoderRelease(enc);
  w().BufferRelease(buffer);
}
void fill_scene_with_stripes() {
  fill_scene([](uint32_t x) { return x % 2 == 0; });
}

std::vector<uint8_t> read_back(WGPUTexture texture) { return test_support::read_texture(texture, kOutW, kOutH); }

// A scripted surface: a test sets the answers beforehand and reads the counters afterwards to see
// what the presentation asked for.
struct FakeSurface : SurfaceTarget {
  bool present_ok = true, surface = true;
  uint32_t status = 1;
  WGPUTexture texture = nullptr;
  int presents = 0, reconfigures = 0, new_surfaces = 0;
  bool exists() override { return surface; }
  bool presentable() override { return present_ok; }
  uint32_t acquire(Ref<WGPUTextureView>* view, uint32_t* width, uint32_t* height) override {
    // Status 1 is the only one that comes with a view and a size; with the others the outputs stay
    // untouched, so the caller must look at the status first.
    if (status == 1) {
      *view = Ref<WGPUTextureView>::adopt(w().TextureCreateView(texture, nullptr));
      *width = kOutW;
      *height = kOutH;
    }
    return status;
  }
  bool present_result = true;
  bool present() override {
    ++presents;
    return present_result;
  }
  void request_reconfigure() override { ++reconfigures; }
  void request_new_surface() override { ++new_surfaces; }
};

class PresentGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The device is started once for the whole suite, and the presentation is set up only if that
    // worked. The result is kept for SetUp, which fails each test with the reason.
    ok_ = test_support::start_headless(kSceneW, kSceneH) && init_presentation();
  }
  static void TearDownTestSuite() {
    shutdown_presentation();
    shutdown();
  }
  void SetUp() override { ASSERT_TRUE(ok_) << test_support::kStartFailed; }
  // A WebGPU encoder cannot be used again once finished, so each presented frame gets a new one.
  static Ref<WGPUCommandEncoder> encoder() {
    return Ref<WGPUCommandEncoder>::adopt(w().DeviceCreateCommandEncoder(context().device, nullptr));
  }
  static bool ok_;
};
bool PresentGpuTest::ok_ = false;

TEST_F(PresentGpuTest, SceneIsLetterboxedAndResampledWithTheOverlayOnTop) {
  fill_scene_with_stripes();
  Ref<WGPUTexture> target = make_target();
  FakeSurface surface;
  surface.texture = target.get();
  const FittedViewport v = fit_rect(kOutW, kOutH, kSceneW, kSceneH);
  // Width allows a scale of 192 / 64 = 3, height only 108 / 48 = 2.25. The smaller one fits: 64 x
  // 2.25 = 144 wide, leaving (192 - 144) / 2 = 24 pixels of bar on either side.
  ASSERT_EQ(v, (FittedViewport{24, 0, 144, 108, 0, 1}));
  // Starts at 0 so that an overlay callback that never runs fails the width check below. The
  // callback draws nothing, which leaves the scene's pixels as they are for the read-back.
  uint32_t overlay_w = 0;
  int callbacks_run = 0;
  present_frame(surface, encoder(), {[&] { ++callbacks_run; }}, v,
                [&](WGPURenderPassEncoder, uint32_t width, uint32_t) { overlay_w = width; });
  EXPECT_EQ(surface.presents, 1);
  EXPECT_EQ(callbacks_run, 1);
  EXPECT_EQ(overlay_w, kOutW);
  std::vector<uint8_t> p = read_back(target.get());
  ASSERT_EQ(p.size(), kOutW * kOutH * 4);
  auto px = [&](uint32_t x, uint32_t y) {
    const uint8_t* q = &p[(y * kOutW + x) * 4];
    return std::array<int, 4>{q[0], q[1], q[2], q[3]};
  };
  for (uint32_t y = 0; y < kOutH; y += 9) {
    // Columns 23 and 168 are the bar pixels that touch the picture, which covers 24 to 167; an
    // offset of one pixel either way shows up there.
    for (uint32_t x : {0u, 10u, 23u, 168u, 180u, 191u}) EXPECT_EQ(px(x, y)[0], 0) << x << "," << y;  // bars
    // 64 stripes onto 144 pixels: the output pixels fall between the stripes' white and black,
    // and the average over a whole row is the mean of both.
    double sum = 0;
    for (uint32_t x = 24; x < 168; ++x) sum += px(x, y)[0];
    EXPECT_NEAR(sum / 144.0, 127.5, 8.0) << y;
    EXPECT_EQ(px(24, y)[3], 255);
  }
}

TEST_F(PresentGpuTest, ResampleSamplesBilinearly) {
  // White at every fourth column from 1: 64 columns onto 16. Output pixel x samples the source
  // at (x + 0.5) / 16 * 64 = 4x + 2, halfway between the centres of columns 4x + 1 (white) and
  // 4x + 2 (black): bilinear gives half of 255. (An area filter would give a quarter.)
  fill_scene([](uint32_t x) { return x % 4 == 1; });
  Ref<WGPUTexture> target = make_target();
  FakeSurface surface;
  surface.texture = target.get();
  // Both axes shrink by four, and the stripes are vertical, so filtering between rows changes
  // nothing and each row must give the same value. The completions and the overlay are left empty.
  present_frame(surface, encoder(), {}, {0, 0, 16, 12, 0, 1}, {});
  std::vector<uint8_t> p = read_back(target.get());
  ASSERT_EQ(p.size(), kOutW * kOutH * 4);
  // 127.5 cannot be stored in a byte; the tolerance of 1.0 admits both 127 and 128.
  const double half = 0.5 * 255;
  for (uint32_t y = 0; y < 12; y += 3)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_NEAR(p[(y * kOutW + x) * 4], half, 1.0) << x << "," << y;
  EXPECT_EQ(p[(30 * kOutW + 40) * 4], 0);  // outside the viewport: cleared
}

TEST_F(PresentGpuTest, OnlyTheDisplayedPartOfTheSceneReachesTheWindow) {
  fill_scene_with_stripes();
  // The game draws 320x240 of a 640x480 render: a quarter of the scene target is displayed.
  uint8_t mode[60] = {};
  const uint16_t fb_width = 320, efb_height = 240;
  std::memcpy(mode + 4, &fb_width, 2);
  std::memcpy(mode + 6, &efb_height, 2);
  gfx::set_render_mode(mode);
  // With a 640x480 render and a 320x240 display, half of each axis is shown: 64 / 2 = 32 columns
  // and 48 / 2 = 24 rows.
  gfx::set_game_render_size(640, 480);
  const WGPUExtent3D shown = efb_display_extent();
  EXPECT_EQ(shown.width, kSceneW / 2);
  EXPECT_EQ(shown.height, kSceneH / 2);
  Ref<WGPUTexture> target = make_target();
  FakeSurface surface;
  surface.texture = target.get();
  // 32x24 source pixels onto 32x24 output pixels: the stripes come through one to one.
  present_frame(surface, encoder(), {}, {0, 0, 32, 24, 0, 1}, {});
  std::vector<uint8_t> p = read_back(target.get());
  // Reset ahead of the ASSERT, which returns from the test when it fails and would otherwise leave
  // this render mode set for later tests.
  gfx::reset_efb_model();
  ASSERT_EQ(p.size(), kOutW * kOutH * 4);
  // Exact black and white prove the crop: squeezing all 64 columns into 32 pixels would sample at
  // 2x + 1, the border between a white and a black column, and give grey.
  for (uint32_t y = 0; y < 24; y += 5)
    for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(p[(y * kOutW + x) * 4], x % 2 == 0 ? 255 : 0) << x << "," << y;
}

TEST_F(PresentGpuTest, SurfaceStatusesNeverPresentAndStillRunCompletions) {
  // Each row pairs a refusal with the one recovery expected: reconfigure the surface, replace it,
  // or, for a timeout, neither. The last row keeps status 1, so that presentable() alone causes
  // the refusal.
  struct Case {
    const char* name;
    uint32_t status;
    bool presentable;
    int reconfigures, new_surfaces;
  } cases[] = {
      {"Outdated", 4, true, 1, 0}, {"Suboptimal", 2, true, 1, 0}, {"Timeout", 3, true, 0, 0},
      {"Lost", 5, true, 0, 1},     {"Error", 6, true, 0, 1},      {"not presentable", 1, false, 0, 1},
  };
  log::configure(&gfx::testing::capture, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or the message from an earlier case would satisfy the check at the
    // end of this one.
    gfx::testing::log_lines().clear();
    FakeSurface surface;
    surface.status = c.status;
    surface.present_ok = c.presentable;
    int callbacks_run = 0;
    // Two completions, so that running only the first would be noticed. The surface has no
    // texture, as none of these cases is expected to draw.
    present_frame(surface, encoder(), {[&] { ++callbacks_run; }, [&] { ++callbacks_run; }}, {0, 0, 10, 10, 0, 1}, {});
    EXPECT_EQ(surface.presents, 0);
    EXPECT_EQ(callbacks_run, 2);
    EXPECT_EQ(surface.reconfigures, c.reconfigures);
    EXPECT_EQ(surface.new_surfaces, c.new_surfaces);
    EXPECT_TRUE(gfx::testing::logged("Skipping present; window not presentable"));
  }
  log::configure(nullptr, 0);
}

TEST_F(PresentGpuTest, FailedPresentAsksForANewSurfaceAndStillRunsCompletions) {
  Ref<WGPUTexture> target = make_target();
  FakeSurface surface;
  surface.texture = target.get();
  // Here the surface is acquired normally and only the final present() fails, so presents is 1,
  // unlike the refusals above, and the remedy is a new surface and not a reconfigure.
  surface.present_result = false;
  int callbacks_run = 0;
  log::configure(&gfx::testing::capture, 0);
  gfx::testing::log_lines().clear();
  present_frame(surface, encoder(), {[&] { ++callbacks_run; }}, {0, 0, 10, 10, 0, 1}, {});
  log::configure(nullptr, 0);
  EXPECT_EQ(surface.presents, 1);
  EXPECT_EQ(surface.new_surfaces, 1);
  EXPECT_EQ(surface.reconfigures, 0);
  EXPECT_EQ(callbacks_run, 1);
  EXPECT_TRUE(gfx::testing::logged("warning: Surface present failed"));
}

}  // namespace
}  // namespace corvane::gpu
