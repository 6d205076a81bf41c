// The router's rules on its own, with recording layers and a fixed clock: captures from press to
// release, priority and consumption, claims with their cancels and the re-sent sticks, deferred
// layer and source changes, and the cap on deferred work per flush.
#include "platform/input/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input/testing/router_inspection.h"

namespace corvane::input {
namespace {

uint64_t fixed_clock() { return 1234; }

// A layer that writes "name:what" for every event it gets into a shared log.
struct Probe {
  std::string name;
  std::vector<std::string>* log = nullptr;
  bool consume = false;
  uint32_t claims_kind = 99;  // claims every source of this kind
  uint32_t cursor = 0;
  std::function<void()> on_event;  // runs inside the handler

  static std::string describe(const Event& e) {
    switch (e.kind()) {
      case kKeyEvent: {
        const auto& k = std::get<KeyEvent>(e.payload);
        return std::string(k.down ? "down" : "up") + (k.repeat ? "-repeat" : "") + std::to_string(k.scancode);
      }
      case kGamepadButtonEvent: {
        const auto& b = std::get<GamepadButtonEvent>(e.payload);
        return std::string(b.down ? "press" : "release") + std::to_string(b.button);
      }
      case kGamepadAxisEvent: {
        const auto& a = std::get<GamepadAxisEvent>(e.payload);
        return "axis" + std::to_string(a.axis) + "=" + std::to_string(int(a.value * 100));
      }
      case kPointerEvent: {
        const auto& p = std::get<PointerEvent>(e.payload);
        static const char* kStates[] = {"move", "pdown", "pup", "pcancel"};
        return std::string(kStates[p.state & 3]) + std::to_string(p.button);
      }
      case kWheelEvent: return "wheel";
      case kCancelEvent: return "cancel";
      case kSourceStateEvent: return "state" + std::to_string(std::get<SourceStateEvent>(e.payload).state);
      default: return "other";
    }
  }
  static int handler(const Event& e, void* user) {
    Probe& p = *static_cast<Probe*>(user);
    p.log->push_back(p.name + ":" + describe(e));
    if (p.on_event) p.on_event();
    return p.consume ? 1 : 0;
  }
  static bool claim(const SourceRecord& s, void* user) {
    return s.ref.kind == static_cast<Probe*>(user)->claims_kind;
  }
  static uint32_t cursor_query(void* user) { return static_cast<Probe*>(user)->cursor; }
};

class RouterTest : public ::testing::Test {
 protected:
  uint64_t add(Probe& p, const char* name, int32_t priority) {
    p.name = name;
    p.log = &log_;
    Layer l;
    l.name = name;
    l.priority = priority;
    l.handler = &Probe::handler;
    l.claim = &Probe::claim;
    l.cursor = &Probe::cursor_query;
    l.user = &p;
    return router_.add_layer(l);
  }
  void key(uint32_t scancode, bool down, bool repeat = false) {
    router_.route_event({router_.keyboard(), 0, KeyEvent{scancode, 0, 0, down, repeat}}, nullptr);
  }
  void mouse(int32_t state, uint8_t button) {
    PointerEvent p;
    p.state = state;
    p.button = button;
    router_.route_event({router_.mouse(), 0, p}, nullptr);
  }
  void axis(SourceRef pad, int32_t a, float value) { router_.route_event({pad, 0, GamepadAxisEvent{a, value}}, nullptr); }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }
  using Lines = std::vector<std::string>;

  Router router_{&fixed_clock};
  std::vector<std::string> log_;
};

TEST_F(RouterTest, BuiltInSourcesAndLayerOrder) {
  EXPECT_EQ(router_.keyboard().id, 1u);
  EXPECT_EQ(router_.mouse().id, 2u);
  EXPECT_EQ(router_.touch().id, 3u);
  EXPECT_EQ(router_.find_source(2)->name, "Mouse");
  EXPECT_EQ(router_.add_layer(Layer{}), 0u) << "a layer without a handler is refused";
  Probe a, b, c, d;
  add(a, "a", 0);
  add(b, "b", 200);
  add(c, "c", 0);  // after the other 0
  add(d, "d", 100);
  std::vector<std::string> names;
  for (const auto& l : corvane::testing::layers(router_)) names.push_back(l.name);
  EXPECT_EQ(names, (Lines{"b", "d", "a", "c"}));
}

TEST_F(RouterTest, APressIsCapturedByTheLayersThatSawItUntilItsRelease) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  top.consume = true;
  key(4, true);
  top.consume = false;  // it no longer wants keys, but holds this one
  key(4, true, true);
  key(4, false);
  EXPECT_EQ(take(), (Lines{"top:down4", "top:down-repeat4", "top:up4"}));

  key(5, true);  // nobody consumes: both saw it, both get the release
  key(5, false);
  EXPECT_EQ(take(), (Lines{"top:down5", "low:down5", "top:up5", "low:up5"}));

  key(6, true, true);  // a repeat and a release without a press reach nobody
  key(6, false);
  key(0, true);  // no scancode 0, nor 512 and above
  key(512, true);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(corvane::testing::capture_count(router_), 0u);
}

TEST_F(RouterTest, MouseButtonsShareOneCaptureAndTouchMovesNeedAPress) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  top.consume = true;
  mouse(kPointerDown, 1);
  top.consume = false;
  mouse(kPointerDown, 3);  // joins the capture
  mouse(kPointerMove, 0);
  mouse(kPointerUp, 1);  // one button still held
  mouse(kPointerUp, 3);  // the last one ends it
  mouse(kPointerMove, 0);  // no capture: every layer in order
  EXPECT_EQ(take(), (Lines{"top:pdown1", "top:pdown3", "top:move0", "top:pup1", "top:pup3", "top:move0", "low:move0"}));

  PointerEvent touch;
  touch.pointer = 9;
  touch.state = kPointerMove;
  router_.route_event({router_.touch(), 0, touch}, nullptr);
  touch.state = kPointerUp;
  router_.route_event({router_.touch(), 0, touch}, nullptr);
  EXPECT_TRUE(take().empty()) << "a touch move or lift without its finger down reaches nobody";
  touch.state = kPointerDown;
  router_.route_event({router_.touch(), 0, touch}, nullptr);
  touch.state = kPointerCancel;
  router_.route_event({router_.touch(), 0, touch}, nullptr);
  EXPECT_EQ(take(), (Lines{"top:pdown0", "low:pdown0", "top:pcancel0", "low:pcancel0"}));
}

TEST_F(RouterTest, AnAxisIsHeldBeyondAQuarterOfItsTravel) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  const SourceRef pad = router_.create_source(kGamepadSource, "Pad", 7, {});
  axis(pad, 0, 0.1f);  // at rest: every layer hears it, nothing is captured
  top.consume = true;
  axis(pad, 0, 0.3f);  // held: captured by top alone
  top.consume = false;
  axis(pad, 0, 0.5f);
  axis(pad, 0, 0.2f);  // back to rest: the capture ends with this event
  EXPECT_EQ(take(), (Lines{"top:axis0=10", "low:axis0=10", "top:axis0=30", "top:axis0=50", "top:axis0=20"}));
  EXPECT_EQ(router_.find_source(pad.id)->snapshot.axes[0], 0.2f);

  // Held, but its capture went with the one layer that held it: later values reach nobody
  // until the axis rests again.
  top.consume = true;
  axis(pad, 1, 0.9f);
  router_.remove_layer(1);
  take();
  axis(pad, 1, 0.8f);
  EXPECT_TRUE(take().empty());
  axis(pad, 1, 0.0f);
  EXPECT_EQ(take(), (Lines{"low:axis1=0"}));
  axis(pad, 6, 1.0f);  // no such axis
  EXPECT_TRUE(take().empty());
}

TEST_F(RouterTest, AClaimCancelsTheLayersBelowAndItsEndResendsTheSticks) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  const SourceRef pad = router_.create_source(kGamepadSource, "Pad", 7, {});

  top.claims_kind = kKeyboardSource;
  router_.flush();
  EXPECT_EQ(take(), (Lines{"low:cancel"})) << "one cancel for the keyboard, none for the others";
  key(5, true);
  key(5, false);
  EXPECT_EQ(take(), (Lines{"top:down5", "top:up5"}));

  axis(pad, 1, 0.5f);  // both hold the stick
  axis(pad, 3, -0.1f);
  take();
  top.claims_kind = kGamepadSource;  // the keyboard is free again; the gamepad is taken
  router_.flush();
  // The claimer lets go of what it held; the layer below is cancelled and blocked.
  EXPECT_EQ(take(), (Lines{"top:cancel", "low:cancel"}));
  axis(pad, 1, 0.6f);
  EXPECT_TRUE(take().empty()) << "still held, and its capture is gone: nobody hears it";

  top.claims_kind = 99;
  router_.flush();
  // Unblocked: low hears the non-zero sticks again and takes the held one's capture.
  EXPECT_EQ(take(), (Lines{"low:axis1=60", "low:axis3=-10"}));
  axis(pad, 1, 0.1f);
  EXPECT_EQ(take(), (Lines{"low:axis1=10"})) << "the capture low joined ends";
  key(6, true);
  EXPECT_EQ(take(), (Lines{"top:down6", "low:down6"}));
}

TEST_F(RouterTest, ALayerThatStartsWantingASourceLetsGoOfWhatItHeld) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  key(4, true);
  take();
  top.claims_kind = kKeyboardSource;
  router_.flush();
  // Both held the key: the claimer gives it up, the one below is blocked.
  EXPECT_EQ(take(), (Lines{"top:cancel", "low:cancel"}));
  key(4, false);
  EXPECT_TRUE(take().empty()) << "nobody holds the key any more";
}

TEST_F(RouterTest, ChangesAskedForDuringADispatchWaitForTheFlush) {
  Probe top, low, late;
  add(top, "top", 200);
  add(low, "low", 0);
  uint64_t added = 0;
  late.name = "late";
  late.log = &log_;
  top.on_event = [&] {
    if (added) return;
    Layer l;
    l.name = "late";
    l.priority = 100;
    l.handler = &Probe::handler;
    l.user = &late;
    added = router_.add_layer(l);
    router_.remove_layer(2);  // "low": gone at once, erased later
    key(9, true);             // routed from inside a handler: dropped
  };
  key(4, true);
  EXPECT_EQ(added, 3u) << "the id is given at once";
  EXPECT_EQ(take(), (Lines{"top:down4"})) << "low is removed at once; late is not in yet";
  key(4, false);
  key(5, true);
  EXPECT_EQ(take(), (Lines{"top:up4", "top:down5", "late:down5"}));
  std::vector<std::string> names;
  for (const auto& l : corvane::testing::layers(router_)) names.push_back(l.name);
  EXPECT_EQ(names, (Lines{"top", "late"}));
}

TEST_F(RouterTest, DeferredWorkRunsAtMostThirtyTwoIterationsPerFlush) {
  Probe top;
  add(top, "top", 0);
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    router_.run_or_defer(again);  // queued: a flush is running
  };
  top.on_event = [&] { router_.run_or_defer(again); };  // queued: a dispatch is running
  key(4, true);
  EXPECT_EQ(runs, 32) << "one per iteration of the flush that ends the routing";
  EXPECT_EQ(corvane::testing::queued_commands(router_), 1u) << "the rest waits for the next flush";
  router_.flush();
  EXPECT_EQ(runs, 64);
}

TEST_F(RouterTest, RemovedSourcesAndDisabledLayers) {
  Probe top, low;
  add(top, "top", 200);
  add(low, "low", 0);
  const SourceRef pad = router_.create_source(kGamepadSource, "Pad", 7, {});
  router_.notify_source_state(pad.id, kSourceAdded);
  router_.flush();
  router_.route_event({pad, 0, GamepadButtonEvent{0, true}}, nullptr);
  EXPECT_EQ(take(), (Lines{"top:state0", "low:state0", "top:press0", "low:press0"}));
  EXPECT_EQ(router_.find_gamepad(7)->ref, pad);

  router_.remove_source(pad.id);
  EXPECT_EQ(take(), (Lines{"top:cancel", "low:cancel", "top:state1", "low:state1"}));
  EXPECT_EQ(router_.find_gamepad(7), nullptr);
  router_.route_event({pad, 0, GamepadButtonEvent{0, false}}, nullptr);
  EXPECT_TRUE(take().empty()) << "an inactive source's events are dropped";
  router_.route_event({router_.keyboard(), 0, CancelEvent{}}, nullptr);
  EXPECT_TRUE(take().empty()) << "cancels come from the router only";

  key(4, true);
  take();
  router_.set_layer_enabled(1, false);
  EXPECT_EQ(take(), (Lines{"top:cancel", "top:cancel", "top:cancel"})) << "one per active source";
  key(4, false);
  key(5, true);
  EXPECT_EQ(take(), (Lines{"low:up4", "low:down5"}));
  router_.set_layer_enabled(1, true);
  key(5, false);
  key(6, true);
  EXPECT_EQ(take(), (Lines{"low:up5", "top:down6", "low:down6"}));
}

TEST_F(RouterTest, CursorModeIsTheFirstAnswerAboveTheMouseClaim) {
  Probe top, mid, low;
  add(top, "top", 200);
  add(mid, "mid", 100);
  add(low, "low", 0);
  EXPECT_EQ(router_.cursor_mode(), uint32_t{kCursorShown}) << "no layer answers";
  low.cursor = kCursorRelative;
  mid.cursor = kCursorShownWhenMoved;
  EXPECT_EQ(router_.cursor_mode(), uint32_t{kCursorShownWhenMoved});
  mid.cursor = 0;
  EXPECT_EQ(router_.cursor_mode(), uint32_t{kCursorRelative});
  top.claims_kind = kMouseSource;
  router_.flush();
  EXPECT_EQ(router_.cursor_mode(), uint32_t{kCursorShown}) << "layers blocked for the mouse have no say";
}

TEST(InputStateTest, EventsMoveTheSnapshot) {
  InputState s;
  const SourceRef keyboard{1, kKeyboardSource, 0}, mouse{2, kMouseSource, 0}, touch{3, kTouchSource, 0};
  s.apply({keyboard, 1, KeyEvent{30, 0, 0, true, false}});
  s.apply({keyboard, 1, KeyEvent{31, 0, 0, true, true}});  // a repeat is no press
  s.apply({keyboard, 1, KeyEvent{600, 0, 0, true, false}});
  PointerEvent p;
  p.state = kPointerDown;
  p.button = 3;
  s.apply({mouse, 1, p});
  s.apply({touch, 1, p});  // touch has no buttons
  s.apply({keyboard, 1, GamepadButtonEvent{25, true}});
  s.apply({keyboard, 1, GamepadButtonEvent{26, true}});
  s.apply({keyboard, 1, GamepadAxisEvent{5, 0.5f}});
  EXPECT_TRUE(s.keys.test(30));
  EXPECT_FALSE(s.keys.test(31));
  EXPECT_EQ(s.keys.count(), 1u);
  EXPECT_EQ(s.mouse_buttons, 0b100u);
  EXPECT_EQ(s.gamepad_buttons, 1u << 25);
  EXPECT_EQ(s.axes[5], 0.5f);
  s.apply({keyboard, 1, CancelEvent{}});
  EXPECT_EQ(s, InputState{});
}

}  // namespace
}  // namespace corvane::input
