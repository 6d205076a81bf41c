// The C entry points under a private 1920x1080 Xvfb: start-up, frames of the demo scene, a
// screenshot of the screen compared with the layout expected (the 640x480 scene fitted to
// 1440x1080 and centred between black bars, the ImGui window on top), hiding the window, and
// the state shutdown leaves.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include <cstdlib>

#include "platform/entry/corvane.h"
#include "platform/entry/demo_scene.h"
#include "platform/entry/testing/private_display.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gx/fifo_process.h"
#include "platform/gx/stream_writer.h"
#include "platform/sdl/sdl.h"
#include "platform/window/efb.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"
// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
constexpr int kW = 1920, kH = 1080;

// Whether a thread of this process carries `name` (the kernel keeps its first 15 bytes).
bool thread_named(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name.substr(0, 15)) return true;
  }
  return false;
}

TEST(EntryWindowTest, DemoIsLetterboxedWithTheImGuiWindowAndShutsDownCleanly) {
  corvane::testing::PrivateDisplay display(kW, kH);
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  CorvaneConfig config{};
  config.app_name = "Corvane entry test";
  config.config_dir = display.dir().c_str();
  config.cache_dir = display.dir().c_str();
  config.backend = 4;  // Vulkan
  config.allow_software_adapter = true;
  config.window_x = config.window_y = 0;
  config.window_width = kW;
  config.window_height = kH;
  config.log_level = 2;
  // The scene keeps the EFB's 4:3 shape, as a game's does.
  corvane::gfx::request_scale_mode(0);  // applied by the first poll
  CorvaneInfo info = corvane_initialize(&config);
  ASSERT_NE(info.window, nullptr);
  EXPECT_EQ(info.backend, 4u);
  EXPECT_TRUE(corvane::gpu::ready());
  EXPECT_TRUE(corvane::gfx::render_worker::instance().running());

  int drawn = 0;
  // Every frame shows the same layout; several make sure one has reached the screen even when
  // the presentation engine queues images.
  for (int i = 0; i < 400 && drawn < 10; ++i) {
    corvane_poll_events();
    if (!corvane_begin_frame()) continue;
    corvane::demo::draw_demo_frame(drawn++);
    corvane_end_frame();
  }
  ASSERT_EQ(drawn, 10);
  corvane::gfx::render_worker::wait_idle();

  const std::vector<uint8_t> shot = display.screenshot();
  ASSERT_EQ(shot.size(), size_t{kW} * kH * 3);
  auto px = [&](int x, int y) { return corvane::testing::rgb_at(shot, kW, x, y); };
  // Bars: x < 240 and x >= 1680 (away from the ImGui window).
  for (int y : {300, 700, 1070})
    for (int x : {0, 120, 239, 1680, 1800, 1919}) EXPECT_EQ(px(x, y), (std::array<int, 3>{0, 0, 0})) << x << "," << y;
  // The image: quadrant centres, and the edges just inside the bars.
  const int cx[2] = {240 + 360, 240 + 1080}, cy[2] = {270, 810};
  for (int q = 0; q < 4; ++q) {
    const auto& c = corvane::demo::kQuadrants[q];
    EXPECT_EQ(px(cx[q % 2], cy[q / 2]), (std::array<int, 3>{c[0], c[1], c[2]})) << "quadrant " << q;
  }
  EXPECT_EQ(px(241, 100), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(px(1678, 1000), (std::array<int, 3>{255, 255, 255}));
  // The ImGui window covers part of the left bar: not black there.
  int lit = 0;
  for (int y = 45; y < 135; y += 5)
    for (int x = 45; x < 195; x += 5) lit += px(x, y) != std::array<int, 3>{0, 0, 0};
  EXPECT_GT(lit, 18 * 30 * 9 / 10);

  // GX commands written during a frame reach the FIFO processor, which start-up runs, and are in
  // the GX state when the frame has ended; the poll applies a requested scale mode first.
  EXPECT_TRUE(corvane::gfx::fifo::instance().processor_running());
  EXPECT_TRUE(thread_named("Corvane FIFO processor"));
  corvane::gfx::request_scale_mode(2);
  bool gx_frame = false;
  for (int i = 0; i < 100 && !gx_frame; ++i) {
    corvane_poll_events();
    if (!corvane_begin_frame()) continue;
    corvane::gx::StreamWriter w;
    w.load_bp(0x00, 1 << 14);  // GX culls front faces: "back" in the renderer's numbering
    // GX_SetViewport(10, 20, 320, 240, 0, 1) as XF words.
    w.load_xf(0x101A, std::vector<float>{160, -120, 16777215, 342 + 170, 342 + 140, 16777215});
    corvane::gfx::fifo::write_data(w.bytes().data(), static_cast<uint32_t>(w.size()));
    corvane::gfx::fifo::publish();
    corvane_end_frame();
    gx_frame = true;
  }
  ASSERT_TRUE(gx_frame);
  const corvane::gx::GxState& gx = corvane::gx::context().state;
  EXPECT_EQ(gx.cull_mode, 2u);
  EXPECT_EQ(gx.scale_mode.load(), 2u);
  EXPECT_FALSE(corvane::window::aspect_fit());
  EXPECT_EQ(gx.efb_viewport.left, 10.0f);
  EXPECT_EQ(gx.target_viewport.width, 320.0f);  // unscaled
  EXPECT_EQ(corvane::gfx::fifo::instance().size(), 0u);

  // Hidden: no frame begins and no packet is touched.
  const uint32_t frames = corvane::gfx::frame_counter();
  SDL_HideWindow(info.window);
  EXPECT_FALSE(corvane_begin_frame());
  EXPECT_EQ(corvane::gfx::frame_counter(), frames);
  SDL_ShowWindow(info.window);

  corvane::demo::release_demo();
  corvane_shutdown();
  EXPECT_FALSE(corvane::gfx::fifo::instance().processor_running());
  EXPECT_FALSE(thread_named("Corvane FIFO processor"));
  EXPECT_FALSE(corvane::gfx::render_worker::instance().running());
  EXPECT_EQ(corvane::gpu::context().device, nullptr);
  EXPECT_EQ(corvane::gfx::frame_counter(), 0xFFFFFFFFu);
  size_t count = 0;  // this build's list: Vulkan, then Null
  EXPECT_EQ(corvane_get_backends(&count)[1], 8u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(corvane_get_backends(nullptr)[0], 4u);
}

// The demo in a window of a private display that another X client destroys.
class WindowLostFromOutside : public ::testing::Test {
 protected:
  // Started, with three frames drawn.
  void open(const char* app_name) {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    CorvaneConfig config{};
    config.app_name = app_name;
    config.config_dir = display_.dir().c_str();
    config.cache_dir = display_.dir().c_str();
    config.backend = 4;  // Vulkan
    config.allow_software_adapter = true;
    config.log_level = 2;
    window_ = corvane_initialize(&config).window;
    ASSERT_NE(window_, nullptr);
    for (int i = 0; i < 400 && drawn_ < 3; ++i) {
      corvane_poll_events();
      if (!corvane_begin_frame()) continue;
      draw();
      corvane_end_frame();
    }
    ASSERT_EQ(drawn_, 3);
  }
  void draw() { corvane::demo::draw_demo_frame(drawn_++); }
  void open_in_a_frame(const char* app_name);
  void lose_the_device_and_pump();
  // As xdotool's windowclose or a window manager's forced close do.
  void destroy_the_window() {
    Display* other = XOpenDisplay(display_.name().c_str());
    ASSERT_NE(other, nullptr);
    const std::optional<corvane::sdl::X11Handles> handles = corvane::sdl::x11_handles(window_);
    ASSERT_TRUE(handles);
    XDestroyWindow(other, Window(handles->window));
    XSync(other, False);
    XCloseDisplay(other);
  }
  static bool pump_asks_to_close() {
    bool closed = false;
    for (const CorvaneEvent* e = corvane_poll_events(); e->kind != corvane::CorvaneEvent_End; ++e)
      closed = closed || e->kind == corvane::CorvaneEvent_ExitRequested;
    return closed;
  }
  static void shut_down() {
    corvane::demo::release_demo();
    corvane_shutdown();
    EXPECT_FALSE(corvane::gfx::render_worker::instance().running());
  }

  corvane::testing::PrivateDisplay display_{800, 600};
  SDL_Window* window_ = nullptr;
  int drawn_ = 0;
};

// Another X client destroys the window while frames are drawn, before any event pump has seen
// it: the requests made on the gone window (Vulkan's presentation among them) end nothing, a
// pump reports a close request, no frame begins for the window any more and the shutdown ends
// cleanly. Under Xlib's default handler the first of those requests would end this test program.
TEST_F(WindowLostFromOutside, ASurfaceLostWithItsWindowEndsAsACloseRequest) {
  ASSERT_NO_FATAL_FAILURE(open("Corvane entry test, lost window"));
  corvane::gfx::render_worker::wait_idle();
  ASSERT_NO_FATAL_FAILURE(destroy_the_window());

  // Frames without a pump.
  for (int i = 0; i < 20; ++i) {
    if (!corvane_begin_frame()) continue;
    draw();
    corvane_end_frame();
    corvane::gfx::render_worker::wait_idle();
  }
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) closed = pump_asks_to_close();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(corvane::window::destroyed_from_outside());
  EXPECT_FALSE(corvane_begin_frame()) << "a frame began for a window that is gone";
  shut_down();
}

// This Dawn loses the device when a present meets the window gone, as it does when the window
// is destroyed between a frame's acquisition and its present. That race is rare, so the loss is
// forced where it happens (on the render worker, amid a frame) through Dawn's own entry point.
void lose_the_device_as_a_present_on_a_gone_window_does() {
  void* dawn = dlopen(std::getenv("ZARN_DAWN_LIBRARY"), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dawn, nullptr) << "the WebGPU library is not loaded";
  using ForceLoss = void (*)(WGPUDevice, uint32_t, WGPUStringView);
  const auto force_loss = reinterpret_cast<ForceLoss>(dlsym(dawn, "wgpuDeviceForceLoss"));
  ASSERT_NE(force_loss, nullptr);
  corvane::gfx::render_worker::instance().post([force_loss] {
    static const char kText[] = "QueuePresent failed with VK_ERROR_SURFACE_LOST_KHR";
    force_loss(corvane::gpu::context().device, WGPUDeviceLostReason_Unknown,
               WGPUStringView{kText, sizeof kText - 1});
  });
  dlclose(dawn);
}

// For the death tests, whose process the display's loss ends: the window opened with a frame
// begun, then the device lost with the frame in flight, the frame ended and the events pumped.
void WindowLostFromOutside::open_in_a_frame(const char* app_name) {
  open(app_name);
  for (int i = 0; i < 400 && !corvane_begin_frame(); ++i) {
  }
}

void WindowLostFromOutside::lose_the_device_and_pump() {
  lose_the_device_as_a_present_on_a_gone_window_does();
  draw();
  corvane_end_frame();
  corvane::gfx::render_worker::wait_idle();
  for (int i = 0; i < 400; ++i) corvane_poll_events();
}

// The window destroyed while a frame is being drawn, and the device lost with it before the
// frame's passes and its presentation are encoded: the loss ends nothing (under the rule for any
// other loss of the device it ends the process), the frame in flight finishes without encoding
// anything on the lost device (this Dawn would deadlock there), no frame begins after it, the
// pump reports a close request and the shutdown ends cleanly.
TEST_F(WindowLostFromOutside, ADeviceLostWithItsWindowEndsAsACloseRequest) {
  ASSERT_NO_FATAL_FAILURE(open("Corvane entry test, device lost with the window"));
  bool begun = false;
  for (int i = 0; i < 400 && !begun; ++i) begun = corvane_begin_frame();
  ASSERT_TRUE(begun);

  EXPECT_EQ(corvane::window::confirm_loss_from_outside(), corvane::window::Loss::present) << "the window is still there";
  ASSERT_NO_FATAL_FAILURE(destroy_the_window());
  ASSERT_NO_FATAL_FAILURE(lose_the_device_as_a_present_on_a_gone_window_does());
  draw();
  corvane_end_frame();
  corvane::gfx::render_worker::wait_idle();

  EXPECT_EQ(corvane::window::confirm_loss_from_outside(), corvane::window::Loss::destroyed);
  EXPECT_FALSE(corvane_begin_frame()) << "a frame began for a window that is gone";
  EXPECT_TRUE(pump_asks_to_close());
  shut_down();
}

// The X server ends while a frame is being drawn, and the device is lost with its window before
// the main thread's connection has noticed: the device's loss ends nothing and says that the
// display went (the server that takes no connection any more is asked in vain whether the window
// is still there), and the main thread's next use of its connection ends the process with the
// display's line and code 1 (no action of the program's is set here). Without that the device's
// loss aborts the process.
TEST_F(WindowLostFromOutside, ADeviceLostWithTheDisplayEndsWithTheDisplaysLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        open_in_a_frame("Corvane entry test, device lost with the display");
        display_.kill_server();
        lose_the_device_and_pump();
      },
      ::testing::ExitedWithCode(1),
      "Device lost with the X display \\(the X server ended or closed the connection\\).*Connection to the X "
      "display :[0-9]+ lost");
}

// The X server kills the program's connection while a frame is being drawn (xdotool's
// windowkill: XKillClient on its window), which destroys its windows with it, and the device is
// lost before the main thread has noticed. Asked from outside the window is gone, as if another
// program had destroyed it, but it was the display that was lost: the device's loss says so, and
// the main thread's next use of its connection ends the process with the display's line.
TEST_F(WindowLostFromOutside, ADeviceLostWithAKilledConnectionSaysTheDisplayWent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        open_in_a_frame("Corvane entry test, device lost with a killed connection");
        Display* other = XOpenDisplay(display_.name().c_str());
        const std::optional<corvane::sdl::X11Handles> handles = corvane::sdl::x11_handles(window_);
        if (other && handles) {
          XKillClient(other, XID(handles->window));
          XSync(other, False);
          XCloseDisplay(other);
        }
        lose_the_device_and_pump();
      },
      ::testing::ExitedWithCode(1),
      "Device lost with the X display \\(the X server ended or closed the connection\\).*Connection to the X "
      "display :[0-9]+ lost");
}

}  // namespace
