// Start-up with the host's settings where the presentation pipelines fail on the one usable GPU
// adapter: that backend attempt fails and the fallback ends on Null, where the SDL 2D renderer
// shows ImGui. The image SDL presented is read back from the renderer (its software driver keeps
// the window surface) and from the X server's screen.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL2/SDL.h>

#include <array>
#include <string>
#include <vector>

#include "platform/base/config.h"
#include "platform/entry/corvane.h"
#include "platform/entry/testing/private_display.h"
#include "platform/imgui/imgui_layer.h"
#include "platform/present/testing/faults.h"
#include "platform/window/window.h"

namespace corvane {
namespace {

using testing::LogLines;
constexpr int kScreenW = 800, kScreenH = 600;
constexpr int kWindowW = 640, kWindowH = 480;
// The ImGui window: its body is filled with this colour.
constexpr int kBoxX = 40, kBoxY = 30, kBoxW = 200, kBoxH = 120;
constexpr std::array<int, 3> kBody{0, 128, 255};

// The index of the first log line from `from` on that contains `part`; SIZE_MAX when none does.
size_t first_line(const std::string& part, size_t from = 0) {
  LogLines& log = LogLines::instance();
  std::lock_guard lock(log.mutex);
  for (size_t i = from; i < log.lines.size(); ++i)
    if (log.lines[i].find(part) != std::string::npos) return i;
  return SIZE_MAX;
}

TEST(EntryNullBackendTest, FailedPresentationPipelinesFailOverToNullWhereSdlShowsImGui) {
  testing::PrivateDisplay display(kScreenW, kScreenH);
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  // One shader module fails: the first attempt that reaches the pipelines fails, later ones not.
  gpu::inject_presentation_pipeline_failures(1);

  ::CorvaneConfig config{};
  config.app_name = "Corvane Null backend test";
  config.config_dir = display.dir().c_str();
  config.cache_dir = display.dir().c_str();
  config.window_x = config.window_y = 0;
  config.window_width = kWindowW;
  config.window_height = kWindowH;
  config.log_callback = &LogLines::callback;
  config.log_level = 1;
  config.software_fallback = true;
  const CorvaneInfo info = corvane_initialize(&config);
  ASSERT_NE(info.window, nullptr);

  // The software pass: Vulkan (lavapipe, a CPU adapter) is the attempt that fails, then Null,
  // the last of this build's backends, is tried.
  const size_t software = first_line("No usable hardware graphics adapter");
  const size_t vulkan = first_line("Attempting to initialize Vulkan", software);
  const size_t failed = first_line("Failed to create the presentation pipelines");
  const size_t null = first_line("Attempting to initialize Null", vulkan);
  ASSERT_NE(failed, SIZE_MAX);
  EXPECT_LT(software, vulkan);
  EXPECT_LT(vulkan, failed);
  EXPECT_LT(failed, null);
  EXPECT_NE(null, SIZE_MAX);
  EXPECT_EQ(first_line("Failed to create the presentation pipelines", failed + 1), SIZE_MAX);
  EXPECT_EQ(info.backend, uint32_t{CorvaneBackend_Null});
  EXPECT_FALSE(info.software_adapter);
  SDL_Renderer* renderer = window::get_sdl_renderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(imgui::uses_sdl_renderer());

  int drawn = 0;
  for (int i = 0; i < 200 && drawn < 3; ++i) {
    corvane_poll_events();
    if (!corvane_begin_frame()) {
      SDL_Delay(5);
      continue;
    }
    ImGui::SetNextWindowPos(ImVec2(kBoxX, kBoxY));
    ImGui::SetNextWindowSize(ImVec2(kBoxW, kBoxH));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(kBody[0] / 255.0f, kBody[1] / 255.0f, kBody[2] / 255.0f, 1.0f));
    ImGui::Begin("Null backend", nullptr, ImGuiWindowFlags_NoCollapse);
    ImGui::End();
    ImGui::PopStyleColor();
    corvane_end_frame();
    ++drawn;
  }
  ASSERT_EQ(drawn, 3) << "frames did not begin on the Null backend";

  std::vector<uint8_t> pixels(size_t(kWindowW) * kWindowH * 4);
  ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), kWindowW * 3), 0)
      << SDL_GetError();
  const std::vector<uint8_t> shot = display.screenshot();
  ASSERT_FALSE(shot.empty());
  // Inside the window's body (below its title bar, away from the border), and well outside it.
  for (auto [x, y] : {std::pair{kBoxX + 20, kBoxY + 60}, {kBoxX + kBoxW - 20, kBoxY + kBoxH - 20}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    EXPECT_EQ(testing::rgb_at(pixels, kWindowW, x, y), kBody) << "read back from the renderer";
    EXPECT_EQ(testing::rgb_at(shot, kScreenW, x, y), kBody) << "on the screen";
  }
  for (auto [x, y] : {std::pair{400, 300}, {kWindowW - 1, kWindowH - 1}, {5, 5}}) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    EXPECT_EQ(testing::rgb_at(pixels, kWindowW, x, y), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(testing::rgb_at(shot, kScreenW, x, y), (std::array<int, 3>{0, 0, 0}));
  }
  corvane_shutdown();
}

}  // namespace
}  // namespace corvane
