// Start-up failures that would leave the window blank end the process with their message instead:
// the ImGui renderer of either path (ours on WebGPU, SDL's 2D renderer on the Null backend), which
// the setup menu draws with, and the per-draw constants that every GX draw reads; and so does a
// WebGPU library that cannot be loaded.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>

#include "platform/base/config.h"
#include "platform/entry/corvane.h"
#include "platform/entry/testing/private_display.h"
#include "platform/gfx/testing/faults.h"
#include "platform/imgui/testing/faults.h"

namespace corvane {
namespace {

void start(uint32_t backend, const testing::PrivateDisplay& display) {
  ::CorvaneConfig config{};
  config.app_name = "Corvane setup failure test";
  config.config_dir = display.dir().c_str();
  config.cache_dir = display.dir().c_str();
  config.backend = backend;
  config.allow_software_adapter = true;
  config.window_x = config.window_y = 0;
  config.window_width = 640;
  config.window_height = 480;
  config.log_level = 2;
  corvane_initialize(&config);
}

TEST(EntrySetupFailureDeathTest, FailuresThatWouldLeaveTheWindowBlankEndTheProcess) {
  // The children fork from here (gtest's default style), so they draw on this display: no thread
  // runs yet. A child started afresh would leave its own server holding gtest's pipe at its abort.
  testing::PrivateDisplay display(640, 480);
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");  // the Null backend's SDL renderer
  struct Case {
    const char* what;
    uint32_t backend;
    void (*inject)();
    const char* message;
  } cases[] = {
      {"ImGui renderer on WebGPU", CorvaneBackend_Vulkan, [] { imgui::inject_renderer_failures(1); },
       "\\[fatal\\] \\[corvane\\] Failed to create the ImGui renderer"},
      {"ImGui renderer on SDL's", CorvaneBackend_Null, [] { imgui::inject_renderer_failures(1); },
       "\\[fatal\\] \\[corvane\\] Failed to create the ImGui renderer"},
      {"per-draw constants", CorvaneBackend_Vulkan, [] { gfx::inject_draw_constants_failures(1); },
       "\\[fatal\\] \\[corvane::gfx\\] Failed to create the per-draw constants"},
      // Its line names the library as given, escaped: a newline in the path forges no line.
      {"a WebGPU library that cannot be loaded", CorvaneBackend_Vulkan,
       [] { setenv("ZARN_DAWN_LIBRARY", "/nonexistent/l\n[platform] forged\x1b[2J.so", 1); },
       "\\[error\\] \\[corvane::gpu\\] WebGPU library not loaded: /nonexistent/l\\\\x0a\\[platform\\] "
       "forged\\\\x1b\\[2J\\.so: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          c.inject();
          start(c.backend, display);
        },
        c.message);
  }
}

}  // namespace
}  // namespace corvane
