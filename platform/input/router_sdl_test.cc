// The router bound to SDL: SDL 2 events in the router's terms, gamepad sources as the pump
// registers them, focus loss, and the cursor policy, on the program's one router with a layer
// that records what reaches it.
#include "platform/input/router_sdl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input/gamepad_test_support.h"
#include "platform/input/testing/router_inspection.h"

namespace corvane::input {
namespace {

using testing::VirtualPad;

// The recorder of what the test layer sees. Its functions are static because a layer takes plain
// function pointers, with the recorder itself passed back as `user`. The handler returns 0, so it
// consumes nothing and layers below it still get their events.
struct Recorder {
  std::vector<Event> events;
  static int handler(const Event& e, void* user) {
    static_cast<Recorder*>(user)->events.push_back(e);
    return 0;
  }
  static uint32_t cursor(void* user) { return static_cast<Recorder*>(user)->mode; }
  // Filters by source id and keeps the order of arrival, so a test can check one source without
  // being disturbed by events of the others.
  std::vector<uint32_t> kinds(uint64_t source) const {
    std::vector<uint32_t> out;
    for (const Event& e : events)
      if (e.source.id == source) out.push_back(e.kind());
    return out;
  }
  uint32_t mode = 0;
};

// Puts the recorder on the program's one router for the length of a test. The layer holds a
// pointer to recorder_, so TearDown must remove it before the fixture goes; otherwise later tests
// would route into a dead object.
class RouterSdlTest : public testing::GamepadEnvironment {
 protected:
  void SetUp() override {
    Layer l;
    l.name = "test.recorder";
    l.priority = 100;
    l.handler = &Recorder::handler;
    l.cursor = &Recorder::cursor;
    l.user = &recorder_;
    layer_ = router().add_layer(l);
  }
  void TearDown() override { router().remove_layer(layer_); }
  Recorder recorder_;
  uint64_t layer_ = 0;
};

// `which` is SDL's joystick instance, one less than the id the gamepad functions take, hence the
// `id - 1` in the calls below.
SDL_Event axis_event(SDL_JoystickID which, uint8_t axis, int16_t value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = axis;
  e.caxis.value = value;
  return e;
}

TEST_F(RouterSdlTest, Sdl2EventsInTheRoutersTerms) {
  Event out;
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.common.timestamp = 5;
  key.key.keysym.scancode = SDL_SCANCODE_AUDIONEXT;  // SDL 2's 258
  key.key.keysym.mod = KMOD_LSHIFT;
  key.key.repeat = 1;
  ASSERT_TRUE(translate(key, &out));
  EXPECT_EQ(out.source, router().keyboard());
  EXPECT_EQ(out.timestamp, 5'000'000u) << "milliseconds become nanoseconds";
  const auto& k = std::get<KeyEvent>(out.payload);
  EXPECT_EQ(k.scancode, 267u) << "SDL 3's MEDIA_NEXT_TRACK";
  EXPECT_EQ(k.modifiers, KMOD_LSHIFT);
  EXPECT_TRUE(k.down && k.repeat);

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseX = 1.5f;
  wheel.wheel.preciseY = 2.0f;
  wheel.wheel.mouseX = 10;
  // With the direction flipped, the router still gets y as it came and x negated: 1.5 and 2.0
  // become -1.5 and 2.0.
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  ASSERT_TRUE(translate(wheel, &out));
  const auto& w = std::get<WheelEvent>(out.payload);
  EXPECT_EQ(w.dx, -1.5f);
  EXPECT_EQ(w.dy, 2.0f);
  EXPECT_EQ(w.x, 10.0f);

  wheel.wheel.which = SDL_TOUCH_MOUSEID;
  EXPECT_FALSE(translate(wheel, &out)) << "mouse events SDL made from touch are not routed";

  SDL_Event finger{};
  finger.type = SDL_FINGERMOTION;
  finger.tfinger.fingerId = 77;
  // SDL gives finger positions and movements as fractions of the window, so the expected values
  // imply 640 by 480: 0.5 * 640 = 320 and 0.25 * 480 = 120.
  finger.tfinger.x = 0.5f;
  finger.tfinger.dy = 0.25f;
  finger.tfinger.pressure = 0.75f;
  ASSERT_TRUE(translate(finger, &out));
  const auto& p = std::get<PointerEvent>(out.payload);
  EXPECT_EQ(out.source, router().touch());
  EXPECT_EQ(p.pointer, 77u);
  EXPECT_EQ(p.state, kPointerMove);
  EXPECT_EQ(p.x, 320.0f) << "in window coordinates";
  EXPECT_EQ(p.dy, 120.0f);
  EXPECT_EQ(p.pressure, 0.75f);

  struct AxisCase {
    uint8_t axis;
    int16_t raw;
    float value;
  };
  // Both ends of a stick's uneven range must reach exactly -1 and 1. Axes 4 and 5 are the
  // triggers, which have no negative half: -32768 becomes 0, and 16384 / 32767 is just over a
  // half.
  const AxisCase axes[] = {{0, -32768, -1.0f}, {1, 32767, 1.0f}, {4, -32768, 0.0f}, {5, 16384, 16384.0f / 32767}};
  for (const AxisCase& c : axes) {
    ASSERT_TRUE(translate(axis_event(0, c.axis, c.raw), &out));
    EXPECT_EQ(out.source.id, 0u) << "no gamepad source for that joystick: the router drops it";
    EXPECT_FLOAT_EQ(std::get<GamepadAxisEvent>(out.payload).value, c.value) << int(c.axis) << " at " << c.raw;
  }
  SDL_Event window{};
  window.type = SDL_WINDOWEVENT;
  EXPECT_FALSE(handles_event(window));
  EXPECT_FALSE(translate(window, &out));
}

TEST_F(RouterSdlTest, GamepadSourcesComeOnceAndGoForGood) {
  gamepad::shutdown();
  VirtualPad pad("Router pad", 0x6789, 0x0001);
  const uint32_t id = pad.arrive();
  const SourceRef first = add_gamepad(id);
  const SourceRef again = add_gamepad(id);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.kind, uint32_t{kGamepadSource});
  EXPECT_EQ(router().find_source(first.id)->name, "Router pad");
  EXPECT_EQ(recorder_.kinds(first.id), std::vector<uint32_t>{kSourceStateEvent}) << "one added notice";

  release_gamepad(id);
  // The recorder has not been cleared since the pad was added, so entry 0 is the added notice and
  // entry 1 the remapped one. A cancel here would make it three.
  ASSERT_EQ(recorder_.events.size(), 2u);
  EXPECT_EQ(std::get<SourceStateEvent>(recorder_.events[1].payload).state, kSourceRemapped);

  recorder_.events.clear();
  handle_event(axis_event(SDL_JoystickID(id - 1), 0, 20000));
  EXPECT_EQ(recorder_.kinds(first.id), std::vector<uint32_t>{kGamepadAxisEvent});
  remove_gamepad(id);
  handle_event(axis_event(SDL_JoystickID(id - 1), 0, 0));
  // The first entry is the axis event from before the removal. The removal itself adds the cancel
  // and then the state notice, so layers let go before they hear that the source is gone.
  EXPECT_EQ(recorder_.kinds(first.id), (std::vector<uint32_t>{kGamepadAxisEvent, kCancelEvent, kSourceStateEvent}))
      << "after its removal the joystick's events are dropped";
  EXPECT_EQ(router().find_gamepad(id), nullptr);
  // The same joystick id gets a fresh source id, so an id kept from before the removal cannot be
  // mistaken for the new source.
  const SourceRef back = add_gamepad(id);
  EXPECT_NE(back.id, first.id) << "a gamepad that comes back is a new source";
  pad.leave_and_unregister();
}

TEST_F(RouterSdlTest, FocusLossReleasesKeyboardMouseAndTouchButNotGamepads) {
  gamepad::shutdown();
  VirtualPad pad("Focus pad", 0x6789, 0x0002);
  const uint32_t id = pad.arrive_and_register();
  const uint64_t gamepad_source = router().find_gamepad(id)->ref.id;
  pad.press(SDL_CONTROLLER_BUTTON_X, true);
  testing::route_key(SDL_SCANCODE_Q, true);
  // Counted with both the key and the pad button held, so that the loss of exactly one capture can
  // be shown below.
  const size_t captures = corvane::testing::capture_count(router());
  recorder_.events.clear();

  detail::focus_lost();
  // Only a key was held, yet the mouse and touch sources get their cancel too.
  EXPECT_EQ(recorder_.kinds(router().keyboard().id), std::vector<uint32_t>{kCancelEvent});
  EXPECT_EQ(recorder_.kinds(router().mouse().id), std::vector<uint32_t>{kCancelEvent});
  EXPECT_EQ(recorder_.kinds(router().touch().id), std::vector<uint32_t>{kCancelEvent});
  EXPECT_TRUE(recorder_.kinds(gamepad_source).empty());
  EXPECT_EQ(corvane::testing::capture_count(router()), captures - 1) << "the key's capture goes, the button's stays";
  EXPECT_FALSE(router().find_source(router().keyboard().id)->snapshot.keys.test(SDL_SCANCODE_Q));
  // The button's bit is still set in the snapshot: X is button 2, so the mask is 4.
  EXPECT_EQ(router().find_gamepad(id)->snapshot.gamepad_buttons, 1u << SDL_CONTROLLER_BUTTON_X);

  recorder_.events.clear();
  testing::route_key(SDL_SCANCODE_Q, false);
  EXPECT_TRUE(recorder_.events.empty()) << "the release of a key let go reaches nobody";
  pad.press(SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_EQ(recorder_.kinds(gamepad_source), std::vector<uint32_t>{kGamepadButtonEvent});
  pad.leave_and_unregister();
}

TEST_F(RouterSdlTest, ACursorShownOnMovementHidesTwoSecondsAfterTheLastOne) {
  // Static because the listener is a plain function pointer: its lambda can capture nothing.
  static bool hidden = false;
  set_cursor_listener([](bool h) { hidden = h; });
  recorder_.mode = kCursorShownWhenMoved;
  update();
  EXPECT_EQ(cursor_state().mode, uint32_t{kCursorShownWhenMoved});
  // The time is passed in, so the test need not wait. Exactly two seconds already hides the
  // cursor.
  apply_cursor_policy(cursor_state().last_mouse_activity + 2'000'000'000);
  EXPECT_FALSE(cursor_state().visible) << "no mouse activity for two seconds";
  EXPECT_TRUE(hidden);

  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  // SDL 2 stamps events in milliseconds. The present time makes this motion recent; a stamp of 0
  // would date it to SDL's start.
  motion.common.timestamp = uint32_t(SDL_GetTicks64());
  handle_event(motion);
  EXPECT_TRUE(cursor_state().visible) << "shown at the motion itself";
  EXPECT_FALSE(hidden);
  const uint64_t moved = cursor_state().last_mouse_activity;
  // One nanosecond short of the limit the cursor still shows.
  apply_cursor_policy(moved + 1'999'999'999);
  EXPECT_TRUE(cursor_state().visible);
  apply_cursor_policy(moved + 2'000'000'000);
  EXPECT_FALSE(cursor_state().visible);
  EXPECT_TRUE(hidden) << "ImGui is told to leave the cursor alone";

  motion.motion.which = SDL_TOUCH_MOUSEID;
  // Five seconds later than the real motion, so the activity time would visibly change if this
  // event counted.
  motion.common.timestamp += 5000;
  handle_event(motion);
  EXPECT_EQ(cursor_state().last_mouse_activity, moved) << "touch-made mouse events are no activity";

  recorder_.mode = kCursorRelative;
  update();
  EXPECT_TRUE(cursor_state().relative);
  EXPECT_FALSE(cursor_state().visible);
  recorder_.mode = 0;
  update();
  EXPECT_TRUE(cursor_state().visible) << "no layer answers: shown";
  EXPECT_FALSE(cursor_state().relative);
  EXPECT_FALSE(hidden);
  // The listener outlives the test unless it is cleared, and would be called by cursor changes in
  // later tests.
  set_cursor_listener(nullptr);
}

}  // namespace
}  // namespace corvane::input
