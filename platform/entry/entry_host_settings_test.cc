// The C entry points with the host's own settings (automatic backend, software fallback, info
// logging) on a private Xvfb and lavapipe: what start-up logs and keeps, the controller layer
// starting at the first poll with a virtual gamepad plugged in, a requested scale mode applied
// by the next poll, keys, text and the wheel typed into the window (through the X server's test
// extension) reaching ImGui, and a background worker keeping every processor while the main
// thread is pinned.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sched.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/thread.h"
#include "platform/entry/corvane.h"
#include "platform/entry/testing/private_display.h"
#include "platform/gpu/context.h"
#include "platform/gx/fifo_process.h"
#include "platform/input/gamepad.h"
#include "platform/input/router.h"
#include "platform/input/testing/router_inspection.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/testing/virtual_gamepad.h"
#include "platform/window/efb.h"
#include "platform/worker/render_worker.h"
#include "portable/thread_name.h"

namespace corvane {
namespace {

using testing::LogLines;
constexpr int kScreenW = 1600, kScreenH = 900;
constexpr int kWindowW = 1280, kWindowH = 720;

std::vector<int> affinity_of_this_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) out.push_back(i);
  return out;
}

struct Poll {
  std::vector<CorvaneEvent> events;  // without the end marker
  std::vector<uint32_t> kinds(uint32_t kind) const {
    std::vector<uint32_t> ids;
    for (const CorvaneEvent& e : events)
      if (e.kind == kind) ids.push_back(e.as<uint32_t>());
    return ids;
  }
};

Poll poll() {
  Poll p;
  for (const CorvaneEvent* e = corvane_poll_events(); e->kind != CorvaneEvent_End; ++e) p.events.push_back(*e);
  return p;
}

class EntryHostSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testing::PrivateDisplay(kScreenW, kScreenH);
    if (!display_->ok()) return;
    processors_ = affinity_of_this_thread();
    // Pinned threads share a cache domain; on a machine whose one cache domain holds every
    // processor, pinned and unpinned would look the same. A pinning decision made first on a
    // helper thread, as if the domain were two processors, makes the difference visible; the
    // main thread is then pinned by start-up itself.
    if (processors_.size() >= 3) {
      PinningState::System narrow = PinningState::linux_system();
      const std::vector<int> two{processors_[0], processors_[1]};
      narrow.caches = [two](int) { return std::vector<CacheRecord>{{3, "Unified", two}}; };
      narrow.current_processor = [two] { return two[0]; };
      std::thread([&] { process_pinning().pin(narrow); }).join();
    }

    ::CorvaneConfig config{};
    config.app_name = "Corvane host settings test";
    config.config_dir = display_->dir().c_str();
    config.cache_dir = display_->dir().c_str();
    config.window_x = config.window_y = -1;
    config.window_width = kWindowW;
    config.window_height = kWindowH;
    config.log_callback = &LogLines::callback;
    config.log_level = 1;
    config.software_fallback = true;
    info_ = corvane_initialize(&config);

    // A gamepad already plugged in when the game starts: it must open at the first poll.
    gamepad_layer_before_poll_ = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    const SDL_VirtualJoystickDesc desc = testing::virtual_gamepad_desc("Corvane test pad", 0, 0);
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    virtual_instance_ = index >= 0 ? sdl::joystick_id_from_sdl2(SDL_JoystickGetDeviceInstanceID(index)) : 0xFFFFFFFFu;
    first_poll_ = poll();
    second_poll_ = poll();
  }
  static void TearDownTestSuite() {
    if (display_->ok()) corvane_shutdown();
    delete display_;
  }
  void SetUp() override {
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    ASSERT_NE(info_.window, nullptr);
  }

  // Frames until `done` holds (checked after each frame's drawing), at most `limit`.
  template <typename Draw, typename Done>
  static bool run_frames(int limit, Draw draw, Done done) {
    for (int i = 0; i < limit; ++i) {
      poll();
      if (!corvane_begin_frame()) {
        SDL_Delay(5);
        continue;
      }
      draw();
      corvane_end_frame();
      if (done()) return true;
    }
    return false;
  }

  static testing::PrivateDisplay* display_;
  static std::vector<int> processors_;
  static CorvaneInfo info_;
  static bool gamepad_layer_before_poll_;
  static uint32_t virtual_instance_;
  static Poll first_poll_, second_poll_;
};
testing::PrivateDisplay* EntryHostSettingsTest::display_ = nullptr;
std::vector<int> EntryHostSettingsTest::processors_;
CorvaneInfo EntryHostSettingsTest::info_{};
bool EntryHostSettingsTest::gamepad_layer_before_poll_ = true;
uint32_t EntryHostSettingsTest::virtual_instance_ = 0;
Poll EntryHostSettingsTest::first_poll_, EntryHostSettingsTest::second_poll_;

TEST_F(EntryHostSettingsTest, StartUpLogsTheMachineAndKeepsFoldersAndTheBackendInUse) {
  LogLines& log = LogLines::instance();
  EXPECT_EQ(log.matching("Corvane initializing").size(), 1u);
  EXPECT_EQ(log.matching("CPU model: ").size(), 1u);
  EXPECT_EQ(log.matching("Memory: ").size(), 1u);
  EXPECT_GE(log.matching("Detected GPU: ").size(), 1u);
  // lavapipe is a CPU adapter: the hardware pass refuses it, the software pass takes it.
  EXPECT_EQ(log.matching("No usable hardware graphics adapter").size(), 1u);
  EXPECT_EQ(info_.backend, uint32_t{CorvaneBackend_Vulkan});
  EXPECT_TRUE(info_.software_adapter);
  EXPECT_EQ(config().record.backend, uint32_t{CorvaneBackend_Vulkan});
  EXPECT_EQ(config().config_dir, display_->dir());
  EXPECT_STREQ(info_.config_dir, display_->dir().c_str());
  char* base = SDL_GetBasePath();
  std::string exe_dir = base ? base : "";
  SDL_free(base);
  while (exe_dir.size() > 1 && exe_dir.back() == '/') exe_dir.pop_back();
  EXPECT_EQ(config().resource_dir, exe_dir);
  EXPECT_STREQ(info_.resource_dir, exe_dir.c_str());
}

TEST_F(EntryHostSettingsTest, VirtualGamepadOpensAtTheFirstPollOnly) {
  ASSERT_NE(virtual_instance_, 0xFFFFFFFFu) << "SDL could not attach a virtual joystick: " << SDL_GetError();
  EXPECT_FALSE(gamepad_layer_before_poll_) << "start-up itself must not start the controller layer";
  EXPECT_EQ(first_poll_.kinds(CorvaneEvent_ControllerAdded), std::vector<uint32_t>{virtual_instance_});
  EXPECT_TRUE(second_poll_.kinds(CorvaneEvent_ControllerAdded).empty());
  const gamepad::GamepadRecord* pad = gamepad::find(virtual_instance_);
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(SDL_GameControllerGetAttached(pad->handle));
  EXPECT_EQ(LogLines::instance().matching("Added controller 'Corvane test pad'").size(), 1u);
  // The pump registered its router source, and ImGui's layer hears the router.
  const input::SourceRecord* source = input::router().find_gamepad(virtual_instance_);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name, "Corvane test pad");
  bool imgui_layer = false;
  for (const auto& l : corvane::testing::layers(input::router())) imgui_layer = imgui_layer || l.name == "corvane.imgui";
  EXPECT_TRUE(imgui_layer);
}

TEST_F(EntryHostSettingsTest, RequestedScaleModeChangesTheFrameBufferAtTheNextPoll) {
  const gpu::Context& c = gpu::context();
  gfx::request_scale_mode(1);  // stretch: the scene fills the 16:9 window
  poll();
  ASSERT_EQ(c.color.width, uint32_t{kWindowW});
  ASSERT_EQ(c.color.height, uint32_t{kWindowH});

  gfx::request_scale_mode(0);  // fit: the scene keeps the 4:3 of the 640x480 EFB
  EXPECT_EQ(c.color.width, uint32_t{kWindowW}) << "nothing changes before the poll";
  const Poll p = poll();
  EXPECT_EQ(gx::context().state.scale_mode.load(), 0u);
  bool resized = false;
  for (const CorvaneEvent& e : p.events)
    if (e.kind == CorvaneEvent_WindowResized) {
      const WindowSize size = e.as<WindowSize>();
      EXPECT_EQ(size.fb_width, kWindowH * 4 / 3);
      EXPECT_EQ(size.fb_height, kWindowH);
      resized = true;
    }
  EXPECT_TRUE(resized);
  EXPECT_EQ(c.color.width, uint32_t{kWindowH * 4 / 3});
  EXPECT_EQ(c.color.height, uint32_t{kWindowH});
  EXPECT_EQ(c.configured_width, uint32_t{kWindowW}) << "the surface keeps the window's size";
}

TEST_F(EntryHostSettingsTest, KeysTextAndWheelTypedIntoTheWindowReachImGui) {
  Display* x = XOpenDisplay(display_->name().c_str());
  ASSERT_NE(x, nullptr);
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(info_.window, &wx, &wy);
  SDL_RaiseWindow(info_.window);
  SDL_SetWindowInputFocus(info_.window);

  char text[64] = {};
  float scroll = 0.0f;
  bool focus_asked = false;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("Typing", nullptr, ImGuiWindowFlags_NoCollapse);
    if (!focus_asked) ImGui::SetKeyboardFocusHere();
    focus_asked = true;
    ImGui::InputText("##field", text, sizeof text);
    ImGui::BeginChild("lines", ImVec2(0, 150), true);
    for (int i = 0; i < 100; ++i) ImGui::Text("line %d", i);
    scroll = ImGui::GetScrollY();
    ImGui::EndChild();
    ImGui::End();
  };
  // The pointer rests over the list (the X server sends the keyboard to the window under it).
  XTestFakeMotionEvent(x, -1, wx + 300, wy + 250, CurrentTime);
  XFlush(x);
  ASSERT_TRUE(run_frames(50, draw, [&] { return ImGui::GetIO().WantTextInput; })) << "the field never took focus";

  // ImGui 1.86 keeps no queue of key events: a key must stay down over a frame to be seen.
  auto key = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(x, sym);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XFlush(x);
    run_frames(3, draw, [] { return false; });
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XFlush(x);
  };
  key(XK_h);
  key(XK_i);
  EXPECT_TRUE(run_frames(100, draw, [&] { return std::string(text) == "hi"; })) << "typed: '" << text << "'";
  key(XK_BackSpace);  // a key, not text: ImGui sees it through its key state
  EXPECT_TRUE(run_frames(100, draw, [&] { return std::string(text) == "h"; })) << "after Backspace: '" << text << "'";

  XTestFakeButtonEvent(x, 5, True, CurrentTime);  // wheel down
  XTestFakeButtonEvent(x, 5, False, CurrentTime);
  XFlush(x);
  EXPECT_TRUE(run_frames(100, draw, [&] { return scroll > 0.0f; })) << "the wheel never scrolled the list";
  XCloseDisplay(x);
}

TEST_F(EntryHostSettingsTest, BackgroundWorkerKeepsEveryProcessorWhileTheMainThreadIsPinned) {
  const std::optional<std::vector<int>> pinned = process_pinning().pinned_set();
  if (!pinned || processors_.size() < 3) GTEST_SKIP() << "no pinning on this machine";
  EXPECT_EQ(affinity_of_this_thread(), *pinned) << "start-up pins the main thread";
  ASSERT_LT(pinned->size(), processors_.size());
  std::vector<int> worker;
  std::jthread t = start_thread({"Corvane texture worker 0", 0, false},
                                [&](std::stop_token) { worker = affinity_of_this_thread(); });
  t.join();
  EXPECT_EQ(worker, processors_);
}

}  // namespace
}  // namespace corvane
