// Runs under a private Xvfb display (scripts/with-display.sh), in the sanitizer trees too.
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/base/config.h"
#include "platform/sdl/sdl.h"
#include "platform/window/efb.h"
#include "platform/window/services.h"
// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

using namespace corvane;

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CorvaneConfig c;
    c.app_name = "Corvane window test";
    set_config(c);
    ASSERT_TRUE(window::initialize_video());
    ASSERT_TRUE(window::register_user_events());
  }
  static void TearDownTestSuite() { window::shutdown(); }
  void TearDown() override {
    window::set_input_services({});
    window::destroy_window();
    gfx::reset_efb_model();
  }
  static void open(uint32_t width, uint32_t height, bool pause_when_unfocused = false) {
    CorvaneConfig c;
    c.app_name = "Corvane window test";
    c.pause_when_unfocused = pause_when_unfocused;
    c.window_x = -1;
    c.window_y = 100;
    c.window_width = width;
    c.window_height = height;
    set_config(c);
    ASSERT_TRUE(window::create_window(CorvaneBackend_Vulkan));
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
};

TEST_F(WindowTest, SizeRules) {
  struct Case {
    uint32_t w, h;
    int expected_w, expected_h;
  };
  const Case cases[] = {{320, 200, 640, 480}, {0, 720, 1280, 960}, {800, 600, 800, 600}, {1024, 0, 1280, 960}};
  for (const Case& c : cases) {
    open(c.w, c.h);
    WindowSize size = window::get_window_size();
    EXPECT_EQ(size.width, c.expected_w) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.expected_h) << c.w << "x" << c.h;
    EXPECT_EQ(size.pixel_width, c.expected_w);
    EXPECT_EQ(size.fb_width, c.expected_w);
    EXPECT_EQ(size.fb_height, c.expected_h);
    EXPECT_FLOAT_EQ(size.scale, 1.0f);
    window::destroy_window();
  }
}

// The events the pump produced for the SDL events of the given types, in order; events that
// the X server sent on its own are left out.
std::vector<std::vector<uint32_t>> groups_for(const CorvaneEvent* list, const std::vector<uint32_t>& types,
                                              std::vector<CorvaneEvent>* specific = nullptr) {
  std::vector<std::vector<uint32_t>> out;
  std::vector<uint32_t> current;
  std::vector<CorvaneEvent> current_events;
  for (const CorvaneEvent* e = list; e->kind != CorvaneEvent_End; ++e) {
    current.push_back(e->kind);
    current_events.push_back(*e);
    if (e->kind != CorvaneEvent_SdlEvent) continue;
    SDL_Event raw = e->as<SDL_Event>();
    if (std::find(types.begin(), types.end(), raw.type) != types.end()) {
      out.push_back(current);
      if (specific) specific->insert(specific->end(), current_events.begin(), current_events.end());
    }
    current.clear();
    current_events.clear();
  }
  return out;
}

SDL_Event window_event(uint8_t which, int32_t d1 = 0, int32_t d2 = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  e.window.windowID = SDL_GetWindowID(window::get_sdl_window());
  e.window.data1 = d1;
  e.window.data2 = d2;
  return e;
}

TEST_F(WindowTest, PushedEventsTranslateToPlatformEvents) {
  open(640, 480);
  const uint32_t marker_type = window::first_user_event() + 1000;  // nobody's user event
  SDL_Event marker{};
  marker.type = marker_type;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  added.cdevice.which = 99;
  SDL_Event removed{};
  removed.type = SDL_CONTROLLERDEVICEREMOVED;
  removed.cdevice.which = 4;
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = SDL_GetWindowID(window::get_sdl_window());
  SDL_Event resize{};
  resize.type = window::first_user_event();

  struct Case {
    SDL_Event event;
    std::vector<uint32_t> kinds;
  };
  const std::vector<Case> cases = {
      // The window is hidden: the first event of the window reports it inactive.
      {marker, {7, 2}},
      {quit, {1, 2}},
      {window_event(SDL_WINDOWEVENT_MOVED, 10, 20), {3, 2}},
      {window_event(SDL_WINDOWEVENT_CLOSE), {1, 2}},
      {added, {5, 2}},
      {removed, {6, 2}},
      {window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480), {4, 2}},
      {resize, {4, 2}},
      {key, {2}},
  };
  std::vector<uint32_t> types = {marker_type, SDL_QUIT, SDL_WINDOWEVENT, SDL_CONTROLLERDEVICEADDED,
                                 SDL_CONTROLLERDEVICEREMOVED, SDL_KEYDOWN, window::first_user_event()};
  for (const Case& c : cases) {
    SDL_Event copy = c.event;
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
  }
  // The window is hidden, so the pump first blocks for one event: there are several queued.
  std::vector<CorvaneEvent> specific;
  auto groups = groups_for(window::poll_events(), types, &specific);
  ASSERT_EQ(groups.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(groups[i], cases[i].kinds) << "event " << i;

  auto find = [&](uint32_t kind) {
    for (const CorvaneEvent& e : specific)
      if (e.kind == kind) return e;
    return CorvaneEvent{};
  };
  auto xy = find(CorvaneEvent_WindowMoved).as<std::array<int32_t, 2>>();
  EXPECT_EQ(xy[0], 10);
  EXPECT_EQ(xy[1], 20);
  EXPECT_EQ(find(CorvaneEvent_ControllerAdded).as<uint32_t>(), 0xFFFFFFFFu) << "no controller layer: not opened";
  EXPECT_EQ(find(CorvaneEvent_ControllerRemoved).as<uint32_t>(), 5u) << "SDL 2's instance 4 is joystick id 5";
  WindowSize size = find(CorvaneEvent_WindowResized).as<WindowSize>();
  EXPECT_EQ(size.pixel_width, 640);
  EXPECT_EQ(size.fb_height, 480);
}

uint32_t g_added_seen = 0;
std::vector<uint32_t> g_router_sources;

TEST_F(WindowTest, ControllerLayerAndRouterAreCalled) {
  open(640, 480);
  g_router_sources.clear();
  g_added_seen = 0;
  window::InputServices services;
  services.controller_added = [](int32_t index) -> uint32_t { return static_cast<uint32_t>(index) + 100; };
  services.add_gamepad = [](uint32_t id) { g_router_sources.push_back(id); };
  services.handle_event = [](const SDL_Event& e) { g_added_seen = e.type; };
  window::set_input_services(services);
  SDL_Event added{};
  added.type = SDL_CONTROLLERDEVICEADDED;
  added.cdevice.which = 3;
  SDL_Event key{};
  key.type = SDL_KEYUP;
  SDL_PushEvent(&added);
  SDL_PushEvent(&key);
  std::vector<CorvaneEvent> specific;
  auto groups = groups_for(window::poll_events(), {SDL_CONTROLLERDEVICEADDED, SDL_KEYUP}, &specific);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(g_router_sources, std::vector<uint32_t>{103});
  EXPECT_EQ(g_added_seen, static_cast<uint32_t>(SDL_KEYUP));
  for (const CorvaneEvent& e : specific) {
    if (e.kind == CorvaneEvent_ControllerAdded) {
      EXPECT_EQ(e.as<uint32_t>(), 103u);
    }
  }
}

TEST_F(WindowTest, DropTextsStayReadableUntilTheNextPump) {
  open(640, 480);
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup("/tmp/disc image.iso");
  drop.drop.windowID = SDL_GetWindowID(window::get_sdl_window());
  ASSERT_EQ(SDL_PushEvent(&drop), 1);
  std::vector<CorvaneEvent> specific;
  auto groups = groups_for(window::poll_events(), {SDL_DROPFILE}, &specific);
  ASSERT_EQ(groups.size(), 1u);
  const char* text = nullptr;
  for (const CorvaneEvent& e : specific)
    if (e.kind == CorvaneEvent_SdlEvent) text = e.as<SDL_Event>().drop.file;
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "/tmp/disc image.iso");
}

TEST_F(WindowTest, SameRenderScaleTwicePushesOneResize) {
  open(640, 480);
  auto queued_resizes = [] {
    SDL_PumpEvents();
    SDL_Event events[8];
    return SDL_PeepEvents(events, 8, SDL_PEEKEVENT, window::first_user_event(), window::first_user_event());
  };
  EXPECT_EQ(queued_resizes(), 0);
  gfx::set_render_scale(2.0f);
  gfx::set_render_scale(2.0f);
  EXPECT_EQ(queued_resizes(), 1);
  uint8_t mode[60] = {};
  uint16_t w = 640, h = 480;  // the default EFB size: no change, no resize
  std::memcpy(mode + 4, &w, 2);
  std::memcpy(mode + 6, &h, 2);
  gfx::set_render_mode(mode);
  EXPECT_EQ(queued_resizes(), 1);
  WindowSize size = window::get_window_size();
  EXPECT_EQ(size.fb_width, 1280);
  EXPECT_EQ(size.fb_height, 960);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(WindowTest, ActivityRule) {
  open(640, 480);
  EXPECT_TRUE(window::is_inactive()) << "hidden windows are inactive";
  EXPECT_TRUE(window::is_presentable());
  window::destroy_window();
  EXPECT_TRUE(window::is_inactive());
  EXPECT_FALSE(window::is_presentable());
}

// Pumps SDL until `done` holds; false when it never did within a second.
template <typename Done>
bool pump_until(Done done) {
  for (int i = 0; i < 200; ++i) {
    SDL_PumpEvents();
    if (done()) return true;
    SDL_Delay(5);
  }
  return false;
}

// A launch in the background: with pause_when_unfocused set, a shown window that has never had
// input focus keeps counting as active however often it is asked; once it has had focus, losing
// it makes the window inactive.
TEST_F(WindowTest, WindowNeverFocusedStaysActiveUntilItHasHadFocus) {
  open(640, 480, /*pause_when_unfocused=*/true);
  SDL_Window* window = window::get_sdl_window();
  window::show_window();
  ASSERT_TRUE(pump_until([&] { return !sdl::window_hidden(window); }));
  // Focus goes to another window before this one is asked, so it has never been seen focused.
  SDL_Window* other = SDL_CreateWindow("Corvane window test, other", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
  ASSERT_NE(other, nullptr);
  SDL_SetWindowInputFocus(other);
  ASSERT_TRUE(pump_until([&] { return sdl::window_focused(other) && !sdl::window_focused(window); }));
  for (int ask = 0; ask < 3; ++ask) EXPECT_FALSE(window::is_inactive()) << "ask " << ask;

  SDL_SetWindowInputFocus(window);
  ASSERT_TRUE(pump_until([&] { return sdl::window_focused(window); }));
  EXPECT_FALSE(window::is_inactive());
  SDL_SetWindowInputFocus(other);
  ASSERT_TRUE(pump_until([&] { return !sdl::window_focused(window); }));
  EXPECT_TRUE(window::is_inactive()) << "focused once, then unfocused";
  SDL_DestroyWindow(other);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

int g_resizes = 0;

TEST_F(WindowTest, UnchangedPixelSizeStillReportsButDoesNotReconfigure) {
  open(640, 480);
  g_resizes = 0;
  window::set_surface_services({[](int32_t, int32_t, int32_t, int32_t) { ++g_resizes; }, nullptr});
  for (int round = 0; round < 2; ++round) {
    SDL_Event e = window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
    SDL_PushEvent(&e);
    auto groups = groups_for(window::poll_events(), {SDL_WINDOWEVENT});
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.back().front(), static_cast<uint32_t>(CorvaneEvent_WindowResized)) << round;
  }
  EXPECT_EQ(g_resizes, 1) << "the second, identical size must not reconfigure";
  window::set_surface_services({});
}

// Whether the pump's list holds a close request.
bool asks_to_close(const CorvaneEvent* list) {
  for (const CorvaneEvent* e = list; e->kind != CorvaneEvent_End; ++e)
    if (e->kind == CorvaneEvent_ExitRequested) return true;
  return false;
}

// Another X client destroys the window, as xdotool's windowclose or a window manager's forced
// close do: a pump reports a close request, without waiting though the window is hidden
// (unmapped) by then, and every later pump again; the window can no longer be presented. The
// requests SDL still makes on the gone window, its own destruction among them, end nothing:
// under Xlib's default handler their BadWindow would end this test program.
TEST_F(WindowTest, AWindowDestroyedByAnotherClientIsACloseRequest) {
  open(640, 480);
  SDL_Window* window = window::get_sdl_window();
  window::show_window();
  ASSERT_TRUE(pump_until([&] { return !sdl::window_hidden(window); }));
  const std::optional<sdl::X11Handles> handles = sdl::x11_handles(window);
  ASSERT_TRUE(handles);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, Window(handles->window));
  XSync(other, False);
  XCloseDisplay(other);

  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) closed = asks_to_close(window::poll_events());
  ASSERT_TRUE(closed) << "no close request for the destroyed window";
  EXPECT_TRUE(window::destroyed_from_outside());
  EXPECT_FALSE(window::is_presentable());
  SDL_SetWindowPosition(window, 10, 10);  // a request on the gone window
  EXPECT_TRUE(asks_to_close(window::poll_events())) << "the next pump does not ask again";
  window::destroy_window();
  EXPECT_FALSE(window::destroyed_from_outside());

  // A window opened after it is watched afresh.
  open(640, 480);
  EXPECT_TRUE(window::is_presentable());
  EXPECT_FALSE(window::destroyed_from_outside());
}

TEST_F(WindowTest, InputSubsystemsStartOrReportWithoutEndingTheProcess) {
  const sdl::InputStart start = sdl::init_input();
  EXPECT_EQ(start.gamepads && start.haptic && start.sensors, start.failed.empty()) << start.failed;
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR);
}

}  // namespace
