// ImGui drawn by our WebGPU renderer into a texture on lavapipe: the window's pixels appear where
// ImGui placed it and nowhere else; an empty snapshot draws nothing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <vector>

#include "platform/gpu/context.h"
#include "platform/gpu/testing/headless.h"
#include "platform/gpu/testing/read_back.h"
#include "platform/imgui/imgui_layer.h"
#include "platform/imgui/testing/faults.h"
#include "platform/present/present.h"

namespace corvane::imgui {
namespace {

using gfx::Ref;
const webgpu::Api& w() { return webgpu::api(); }
constexpr uint32_t kW = 160, kH = 120;

// Draws the snapshot into a fresh kW by kH texture and returns its bytes, four per pixel. The pass
// starts from opaque black, so a pixel with any colour in it was put there by ImGui.
std::vector<uint8_t> draw(const Snapshot& snap) {
  gpu::Context& c = gpu::context();
  WGPUTextureDescriptor td{};
  // CopySrc is what lets the texture be read back after the pass.
  td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {kW, kH, 1};
  // `render` expects a target of the surface format, so the texture takes the view format the
  // context was set up with.
  td.format = c.surface_setup.view_format;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  auto tex = Ref<WGPUTexture>::adopt(w().DeviceCreateTexture(c.device, &td));
  auto view = Ref<WGPUTextureView>::adopt(w().TextureCreateView(tex.get(), nullptr));
  gpu::test_support::submit_pass(view.get(), {0, 0, 0, 1},
                                 [&](WGPURenderPassEncoder pass) { render(pass, snap, kW, kH); });
  return gpu::test_support::read_texture(tex.get(), kW, kH);
}

// One device and one ImGui context serve the whole suite, so frame, font and flag state passes
// from test to test. Each test has to close the frames it opens: `new_frame` returns at once while
// one is open.
class ImGuiGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("imgui_gpu_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The device comes first, since the WebGPU renderer made by `initialize_backends` needs it.
    ok_ = gpu::test_support::start_headless(64, 64);
    if (!ok_) return;
    initialize(dir_.string(), dir_.string());
    // A null window means no SDL platform backend, and leaving out the SDL renderer selects the
    // WebGPU path.
    ok_ = initialize_backends(nullptr);
  }
  static void TearDownTestSuite() {
    // The layer goes before the device its renderer objects belong to, and before the folder is
    // removed, because shutting down writes imgui.ini there.
    shutdown();
    gpu::shutdown();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "start-up failed: see the log above"; }
  static bool ok_;
  static std::filesystem::path dir_;
};
bool ImGuiGpuTest::ok_ = false;
std::filesystem::path ImGuiGpuTest::dir_;

// A new display scale makes the renderer again (the application may have rebuilt its fonts); one
// that cannot be made ends the process with its message, where every later frame drew nothing.
TEST_F(ImGuiGpuTest, RendererThatCannotBeMadeAgainEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // Dawn's threads run in this process
  const int32_t w = static_cast<int32_t>(kW), h = static_cast<int32_t>(kH);
  // This frame records scale 1.0. A change counts only against an earlier scale above zero, so
  // without it the 2.0 below might not cause a rebuild.
  new_frame({w, h, 64, 64, w, h, 1.0f});
  snapshot_draw_data();
  // The statement runs in a child process, so the injected failure and the scale of 2.0 never
  // reach the tests that follow.
  EXPECT_DEATH(
      {
        inject_renderer_failures(1);
        new_frame({w, h, 64, 64, w, h, 2.0f});
      },
      "\\[fatal\\] \\[corvane::imgui\\] Failed to create the ImGui renderer again");
}

TEST_F(ImGuiGpuTest, WindowPixelsAppearWhereImGuiPutThem) {
  new_frame({static_cast<int32_t>(kW), static_cast<int32_t>(kH), 64, 64, static_cast<int32_t>(kW), static_cast<int32_t>(kH), 1.0f});
  ImGui::SetNextWindowPos(ImVec2(20, 30));
  ImGui::SetNextWindowSize(ImVec2(80, 50));
  ImGui::Begin("Corvane", nullptr, ImGuiWindowFlags_NoCollapse);
  ImGui::TextUnformatted("hello");
  ImGui::End();
  Snapshot snap = snapshot_draw_data();
  ASSERT_GE(draw_list_count(snap), 1u);
  EXPECT_FALSE(frame_open());
  // The live context may move on: the snapshot owns its lists.
  new_frame({static_cast<int32_t>(kW), static_cast<int32_t>(kH), 64, 64, static_cast<int32_t>(kW), static_cast<int32_t>(kH), 1.0f});
  // Drawn while the second frame is open, so the pixels can come only from the cloned lists.
  std::vector<uint8_t> p = draw(snap);
  snapshot_draw_data();
  ASSERT_EQ(p.size(), kW * kH * 4);
  // Alpha is left out because the clear already makes it 255. Pixel (20, 30) starts at byte (30 *
  // 160 + 20) * 4 = 19280.
  auto lit = [&](uint32_t x, uint32_t y) {
    const uint8_t* q = &p[(y * kW + x) * 4];
    return q[0] + q[1] + q[2] > 0;
  };
  int inside = 0, outside = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      // Half-open bounds: position 20, 30 and size 80 by 50 cover columns 20 to 99 and rows 30 to
      // 79.
      const bool in = x >= 20 && x < 100 && y >= 30 && y < 80;
      (in ? inside : outside) += lit(x, y);
    }
  EXPECT_GT(inside, 80 * 50 * 9 / 10);  // the window background covers its rectangle
  EXPECT_EQ(outside, 0);
}

TEST_F(ImGuiGpuTest, EmptySnapshotDrawsNothing) {
  new_frame({static_cast<int32_t>(kW), static_cast<int32_t>(kH), 64, 64, static_cast<int32_t>(kW), static_cast<int32_t>(kH), 1.0f});
  // No window was begun, yet the snapshot is an object without lists, not null; `render` returns
  // early and only the clear is left.
  Snapshot snap = snapshot_draw_data();
  std::vector<uint8_t> p = draw(snap);
  ASSERT_EQ(p.size(), kW * kH * 4);
  for (size_t i = 0; i < p.size(); i += 4) ASSERT_EQ(p[i] + p[i + 1] + p[i + 2], 0) << i / 4;
  EXPECT_EQ(draw_list_count(nullptr), 0u);
}

TEST_F(ImGuiGpuTest, NewFontAtlasIsUploadedAtTheNextFrame) {
  // What an application does when the display scale changes: fonts of another size.
  ImGuiIO& io = ImGui::GetIO();
  // Clearing drops the built atlas, and ImGui allows it only between frames.
  io.Fonts->Clear();
  ImFontConfig big;
  big.SizePixels = 26.0f;
  io.Fonts->AddFontDefault(&big);
  ASSERT_FALSE(io.Fonts->IsBuilt());
  const WindowSize size{static_cast<int32_t>(kW), static_cast<int32_t>(kH), 64, 64, static_cast<int32_t>(kW),
                        static_cast<int32_t>(kH), 1.0f};
  // The scale stays 1.0, so it is the unbuilt atlas that makes `new_frame` create the renderer
  // again.
  new_frame(size);
  EXPECT_TRUE(io.Fonts->IsBuilt());
  EXPECT_NE(io.Fonts->TexID, nullptr);
  int width = 0, height = 0;
  unsigned char* pixels = nullptr;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kW, kH));
  // With a transparent background, the bright pixels counted below are those of the text.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("Text", nullptr, ImGuiWindowFlags_NoTitleBar);
  ImGui::TextUnformatted("WWW");
  ImGui::End();
  ImGui::PopStyleColor();
  Snapshot snap = snapshot_draw_data();
  std::vector<uint8_t> p = draw(snap);
  ASSERT_EQ(p.size(), kW * kH * 4);
  // The glyphs of the 26-pixel font: taller than the default 13 pixels.
  int lowest_lit = -1;
  // Rows run downwards, so the last assignment keeps the lowest bright row; -1 remains if nothing
  // was drawn.
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      if (p[(y * kW + x) * 4] > 128) lowest_lit = static_cast<int>(y);
  // With ImGui's default padding of 8, a 13-pixel line fills rows 8 to 20, so only a taller font
  // reaches past 20.
  EXPECT_GT(lowest_lit, 20) << "atlas " << width << "x" << height;
}

TEST_F(ImGuiGpuTest, CursorFlagOfTheApplicationIsNeverCleared) {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  // The flag is already set, so the layer does not mark it as its own and the unblock leaves it
  // alone.
  set_cursor_change_blocked(true);
  set_cursor_change_blocked(false);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
  io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  // Now the layer sets the flag itself, so the next unblock may clear it.
  set_cursor_change_blocked(true);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
  set_cursor_change_blocked(false);
  EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
}

}  // namespace
}  // namespace corvane::imgui
