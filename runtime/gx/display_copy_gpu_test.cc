// The display-copy filter on Dawn over lavapipe: a frame draws a test image whose texels follow
// from their coordinates, the filter pass runs over it as the host's per-image step queues it,
// and the read-back scene equals a CPU evaluation of the filter's formula on the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/gfx/frame.h"
#include "platform/gfx/pushes.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gfx/test_support.h"
#include "platform/gfx/testing/renderer.h"
#include "platform/gpu/context.h"
#include "platform/texture/conversion_pass.h"
#include "platform/window/efb.h"
#include "portable/testing/temp_dir.h"
#include "runtime/gx/display_copy.h"
#include "runtime/gx/efb_capture.h"
#include "runtime/gx/testing/png_decode.h"

namespace zarn::gx {
namespace {

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

constexpr uint32_t kSize = 64;
using Pixels = std::vector<uint8_t>;

// The test image: every channel a different function of the pixel, so the filter's three lines
// and its alpha are all seen.
std::array<uint32_t, 4> texel(uint32_t x, uint32_t y) {
  return {(x * 37 + y * 11) & 255, (y * 53 + 7) & 255, (x * y * 7 + 100) & 255, (x * 5 + y * 3) & 255};
}
// Group 0 and 1 are the renderer's own (vertices, uniform block); the draw uses neither.
const char* const kImageShader = R"(
@group(0) @binding(0) var<storage, read> verts : array<vec2f>;
struct U { base : u32, p0 : u32, p1 : u32, p2 : u32, color : vec4f };
@group(1) @binding(0) var<uniform> u : U;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.5, 1.0);
}
@fragment fn fs(@builtin(position) pos : vec4f) -> @location(0) vec4f {
  let x = u32(pos.x);
  let y = u32(pos.y);
  let t = vec4u((x * 37u + y * 11u) & 255u, (y * 53u + 7u) & 255u, (x * y * 7u + 100u) & 255u, (x * 5u + y * 3u) & 255u);
  return vec4f(t) / 255.0;
}
)";

// The filter's formula on the CPU, per channel of the target pixel (x, y).
std::array<uint32_t, 4> reference(const DisplayCopyFilter& f, uint32_t x, uint32_t y, uint32_t region_height) {
  const uint8_t* c = f.coefficients;
  const uint32_t above = c[0] + c[1], centre = c[2] + c[3] + c[4], below = c[5] + c[6];
  const double gammas[4] = {1.0, 1.7, 2.2, 1.0};
  const int64_t step = std::max<int64_t>(1, std::llround(double(region_height) / f.destination_height));
  const int64_t last = std::min<int64_t>(f.clamp_bottom ? region_height - 1 : kSize - 1, kSize - 1);
  const auto a = texel(x, uint32_t(std::clamp<int64_t>(int64_t(y) - step, 0, kSize - 1)));
  const auto b = texel(x, y);
  const auto d = texel(x, uint32_t(std::clamp<int64_t>(int64_t(y) + step, 0, last)));
  std::array<uint32_t, 4> out{};
  for (int k = 0; k < 3; ++k) {
    uint32_t v = std::min<uint32_t>((a[k] * above + b[k] * centre + d[k] * below) / 64, 255);
    if (gammas[f.gamma] != 1.0) v = uint32_t(std::lround(std::pow(v / 255.0, 1.0 / gammas[f.gamma]) * 255.0));
    out[k] = v;
  }
  out[3] = b[3];
  return out;
}

class DisplayCopyGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The frames draw no EFB clear.
    ok_ = gfx::testing::start_renderer(kSize, kSize, [] { gfx::testing::TestPipelines::install(nullptr); });
    if (!ok_) return;
    gfx::testing::StandInPipeline image;
    image.wgsl = kImageShader;
    image.depth_write = false;
    image_ = gfx::testing::TestPipelines::add(gfx::testing::make_pipeline(image).get(), nullptr);
  }
  static void TearDownTestSuite() { gfx::testing::stop_renderer(ok_); }
  void SetUp() override {
    ASSERT_TRUE(ok_) << gpu::test_support::kStartFailed;
    gfx::gx_frame_state() = gfx::GxFrameState{};
    corvane::gfx::reset_efb_model();
  }

  static void draw_test_image() {
    const float u[8] = {};
    gfx::DrawCommand d;
    d.pipeline = image_;
    d.uniform_offset = gfx::range_offset(gfx::push_uniform(u, sizeof u));
    d.vertex_count = 3;
    gfx::push_draw(d);
  }

  // One frame: the test image, then the filter as the per-image step queues it.
  static Pixels filtered_frame(DisplayCopyFilterPass& pass, const DisplayCopyFilter& filter, bool* queued) {
    EXPECT_TRUE(gfx::begin_frame());
    draw_test_image();
    *queued = pass.queue(filter);
    gfx::finish();
    gfx::end_frame(&gfx::testing::submit_only);
    return gfx::testing::scene_pixels(kSize, kSize);
  }

  static bool ok_;
  static uint64_t image_;
};
bool DisplayCopyGpuTest::ok_ = false;
uint64_t DisplayCopyGpuTest::image_ = 0;

TEST_F(DisplayCopyGpuTest, TheFilterMatchesItsFormulaOnATestImage) {
  struct Row {
    std::array<uint8_t, 7> c;
    uint8_t gamma;
    uint32_t destination_height;
    uint8_t clamp_bottom;
  };
  const Row rows[] = {
      {{8, 8, 10, 12, 10, 8, 8}, 0, kSize, 0},      // the console's default kernel
      {{0, 0, 21, 22, 21, 0, 0}, 1, kSize, 0},      // gamma 1.7 alone
      {{4, 6, 9, 30, 9, 6, 4}, 2, kSize / 2, 1},    // two lines a step, bottom clamped, gamma 2.2
      {{20, 20, 30, 20, 20, 20, 20}, 0, kSize, 0},  // weights above 64: limited to 255
  };
  DisplayCopyFilterPass pass;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "gamma " << int(r.gamma) << " height " << r.destination_height);
    DisplayCopyFilter f;
    std::copy(r.c.begin(), r.c.end(), f.coefficients);
    f.gamma = r.gamma;
    f.destination_height = r.destination_height;
    f.clamp_bottom = r.clamp_bottom;
    bool queued = false;
    const Pixels p = filtered_frame(pass, f, &queued);
    ASSERT_TRUE(queued);
    ASSERT_EQ(p.size(), size_t{kSize} * kSize * 4);
    int mismatches = 0, filtered = 0;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const auto want = reference(f, x, y, kSize);
        if (want != texel(x, y)) ++filtered;
        for (int k = 0; k < 4; ++k) {
          const int got = p[(y * kSize + x) * 4 + k];
          if (std::abs(got - int(want[k])) > 1 && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << got << ", expected " << want[k];
        }
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(filtered, int(kSize * kSize / 2)) << "the case changes most of the image";
  }
  EXPECT_FALSE(pass.disabled());
}

// The console's default kernel over the whole target.
DisplayCopyFilter default_filter() {
  DisplayCopyFilter f;
  const uint8_t c[7] = {8, 8, 10, 12, 10, 8, 8};
  std::copy(c, c + 7, f.coefficients);
  f.destination_height = kSize;
  return f;
}

TEST_F(DisplayCopyGpuTest, AnIdentityFilterLeavesTheImage) {
  DisplayCopyFilterPass pass;
  const DisplayCopyFilter f = default_filter();
  bool queued = true;
  const Pixels p = filtered_frame(pass, fold_copy_filter(f, /*unblended=*/true), &queued);
  EXPECT_FALSE(queued);
  const auto t = texel(9, 17);
  EXPECT_EQ(p[(17 * kSize + 9) * 4 + 0], t[0]);
  EXPECT_EQ(p[(17 * kSize + 9) * 4 + 3], t[3]);
}

// Within one recorded frame the same filter queues on a single-sampled scene and not on a
// multisampled one (its snapshot is resolved to one sample, which the filter cannot read back
// per line); the image is then left as it was drawn.
TEST_F(DisplayCopyGpuTest, AMultisampledSceneQueuesNoFilter) {
  DisplayCopyFilterPass pass;
  const DisplayCopyFilter f = default_filter();
  corvane::gpu::Context& context = corvane::gpu::context();
  const uint32_t samples = context.surface_setup.sample_count;
  ASSERT_TRUE(gfx::begin_frame());
  draw_test_image();
  context.surface_setup.sample_count = 4;
  const bool multisampled = pass.queue(f);
  context.surface_setup.sample_count = samples;
  const bool single = pass.queue(f);
  gfx::finish();
  gfx::end_frame(&gfx::testing::submit_only);
  const Pixels p = gfx::testing::scene_pixels(kSize, kSize);
  EXPECT_FALSE(multisampled);
  EXPECT_TRUE(single) << "the same filter in the same frame, one sample";
  ASSERT_EQ(p.size(), size_t{kSize} * kSize * 4);
  const auto want = reference(f, 9, 17, kSize);
  EXPECT_LE(std::abs(int(p[(17 * kSize + 9) * 4]) - int(want[0])), 1) << "the one queued pass ran";
  EXPECT_FALSE(pass.disabled());
}

TEST_F(DisplayCopyGpuTest, AnEfbCaptureWritesThePassAsAPngOfItsPixels) {
  zarn::testing::TempDir dir;
  EfbCapture capture;
  EXPECT_FALSE(capture.request(dir / "none.png")) << "no pass is open";
  EXPECT_EQ(capture.count(), 0u);

  ASSERT_TRUE(gfx::begin_frame());
  draw_test_image();
  ASSERT_TRUE(capture.request(dir / "efb.png"));
  EXPECT_EQ(capture.count(), 1u);
  gfx::finish();
  gfx::end_frame(&gfx::testing::submit_only);
  const Pixels scene = gfx::testing::scene_pixels(kSize, kSize);
  bool finished = false;
  EXPECT_EQ(capture.finish_all(30, &finished), 1u) << "one PNG written";
  ASSERT_TRUE(finished);
  EXPECT_EQ(capture.count(), 0u);
  const EfbCapture::Totals t = capture.totals();
  EXPECT_EQ(t.requested, 1u);
  EXPECT_EQ(t.buffers_created, 1u);
  EXPECT_EQ(t.read, 1u);
  EXPECT_EQ(t.failed, 0u);

  uint32_t width = 0, height = 0;
  const Pixels png = testing::decode_png(dir / "efb.png", &width, &height);
  ASSERT_EQ(width, kSize);
  ASSERT_EQ(height, kSize);
  ASSERT_EQ(png.size(), scene.size());
  int differ = 0;
  for (size_t i = 0; i < png.size(); ++i) {
    const uint8_t want = i % 4 == 3 ? 255 : scene[i];  // captures are opaque
    if (png[i] != want && ++differ <= 5) ADD_FAILURE() << "byte " << i << ": " << int(png[i]) << ", expected " << int(want);
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(png[(17 * kSize + 9) * 4 + 1], texel(9, 17)[1]);

  // A second capture of the same size reuses the readback buffer.
  ASSERT_TRUE(gfx::begin_frame());
  draw_test_image();
  ASSERT_TRUE(capture.request(dir / "again.png"));
  gfx::finish();
  gfx::end_frame(&gfx::testing::submit_only);
  finished = false;
  EXPECT_EQ(capture.finish_all(30, &finished), 1u);
  ASSERT_TRUE(finished);
  EXPECT_EQ(capture.totals().buffers_created, 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "again.png"));
}

}  // namespace
}  // namespace zarn::gx
