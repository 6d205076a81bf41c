// The input router: every keyboard, mouse, touch and gamepad event passes through it to the
// layers that registered, highest priority first. A press is captured by the layers that saw it
// until its release; a layer may claim a whole source, and the layers below it then lose that
// source (with a cancel for whatever they held); changes asked for while input is dispatched
// wait until the dispatch is over. Events, sources and layers are plain records; the SDL side
// lives in router_sdl.h.
// Main thread only, no locks: re-entrancy is handled by the dispatch depth and the flushing
// flag (commands issued inside handlers are queued, events routed inside handlers dropped).
// Nothing reports errors: unknown ids, inactive sources and out-of-range inputs are ignored.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

union SDL_Event;

namespace corvane::input {

enum SourceKind : uint32_t { kKeyboardSource = 0, kMouseSource = 1, kGamepadSource = 2, kTouchSource = 3 };

struct SourceRef {
  uint64_t id = 0;  // from 1; 0: no source
  uint32_t kind = kKeyboardSource;
  uint32_t index = 0;
  bool operator==(const SourceRef&) const = default;
};

inline constexpr int kScancodes = 512;
inline constexpr int kGamepadButtons = 26;
inline constexpr int kGamepadAxes = 6;
inline constexpr int kMouseButtons = 32;
// A gamepad axis further than this from rest is held, like a pressed button.
inline constexpr float kAxisActive = 0.25f;

// ---- Events ---------------------------------------------------------------------------------
struct KeyEvent {
  uint32_t scancode = 0, key = 0;
  uint16_t modifiers = 0;
  bool down = false, repeat = false;
};
struct GamepadButtonEvent {
  int32_t button = 0;  // 0..25
  bool down = false;
};
struct GamepadAxisEvent {
  int32_t axis = 0;  // 0..5
  float value = 0;   // -1..1, triggers 0..1
};
enum PointerState : int32_t { kPointerMove = 0, kPointerDown = 1, kPointerUp = 2, kPointerCancel = 3 };
struct PointerEvent {
  uint64_t pointer = 0;  // 0 for the mouse, the finger id for touch
  int32_t state = kPointerMove;
  float x = 0, y = 0, dx = 0, dy = 0;
  uint8_t button = 0;  // mouse buttons from 1
  float pressure = 0;
  uint16_t modifiers = 0;
};
struct WheelEvent {
  float x = 0, y = 0, dx = 0, dy = 0;
  uint16_t modifiers = 0;
};
struct TextInputEvent {
  std::string text;
};
struct TextEditingEvent {
  std::string text;
  int32_t start = 0, length = 0;
};
// Whatever the layer holds from this source is released.
struct CancelEvent {};
enum SourceState : int32_t { kSourceAdded = 0, kSourceRemoved = 1, kSourceRemapped = 2 };
struct SourceStateEvent {
  int32_t state = kSourceAdded;
};

// The alternative's index is the event kind a layer sees (0 key ... 7 cancel, 8 source state).
using Payload = std::variant<KeyEvent, GamepadButtonEvent, GamepadAxisEvent, PointerEvent, WheelEvent, TextInputEvent,
                             TextEditingEvent, CancelEvent, SourceStateEvent>;
enum EventKind : uint32_t {
  kKeyEvent = 0, kGamepadButtonEvent, kGamepadAxisEvent, kPointerEvent, kWheelEvent, kTextInputEvent,
  kTextEditingEvent, kCancelEvent, kSourceStateEvent,
};

struct Event {
  SourceRef source;
  uint64_t timestamp = 0;  // nanoseconds on SDL's clock; 0: stamped when routed
  Payload payload;
  uint32_t kind() const { return uint32_t(payload.index()); }
};

// ---- Source state ---------------------------------------------------------------------------
// What one source holds now (also a port's view of a source in the pad layer).
struct InputState {
  std::bitset<kScancodes> keys;  // bit n: SDL scancode n
  uint32_t mouse_buttons = 0;    // bit b - 1: mouse button b
  uint32_t gamepad_buttons = 0;  // bit n: SDL gamepad button n
  std::array<float, kGamepadAxes> axes{};

  // Key presses and releases (not repeats), gamepad buttons and axes, and the mouse source's
  // button presses and releases; a cancel clears everything; other events change nothing.
  void apply(const Event& event);
  bool operator==(const InputState&) const = default;
};

struct ClaimState {
  bool blocked = false;  // a layer above claims the source: this layer gets nothing of it
  bool claimed = false;  // this layer wanted the source at the last claim pass
};

struct SourceRecord {
  SourceRef ref;
  std::string name;
  uint32_t instance = 0;  // gamepads: the joystick id
  bool active = true;     // cleared on removal; the record stays
  InputState snapshot;
  uint32_t axis_active = 0;  // bit a: gamepad axis a is held
  std::map<uint64_t, ClaimState> claims;  // by layer id
};

// ---- Layers ---------------------------------------------------------------------------------
// Cursor modes a layer may ask for; any other non-zero value hides the cursor.
enum CursorMode : uint32_t { kCursorNoOpinion = 0, kCursorShown = 1, kCursorShownWhenMoved = 2, kCursorRelative = 4 };

struct Layer {
  const char* name = "";
  int32_t priority = 0;  // higher runs first
  int (*handler)(const Event& event, void* user) = nullptr;  // 1: consumed
  bool (*claim)(const SourceRecord& source, void* user) = nullptr;  // wants the source to itself
  uint32_t (*cursor)(void* user) = nullptr;
  void* user = nullptr;
  bool enabled = true;
};

// ---- The router -----------------------------------------------------------------------------
}  // namespace corvane::input
namespace corvane::testing {
struct RouterInspection;
}
namespace corvane::input {

class Router {
 public:
  // The clock stamps events routed without a time and the events the router makes itself.
  explicit Router(uint64_t (*clock)() = nullptr);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // 0 without a handler; otherwise the new id at once, while the insertion may wait.
  uint64_t add_layer(const Layer& layer);
  void remove_layer(uint64_t id);
  void set_layer_enabled(uint64_t id, bool enabled);

  SourceRef keyboard() const { return builtin_[0]; }
  SourceRef mouse() const { return builtin_[1]; }
  SourceRef touch() const { return builtin_[2]; }
  // A new source; the caller announces it (`notify_source_state`).
  SourceRef create_source(uint32_t kind, std::string name, uint32_t instance, const InputState& snapshot);
  void remove_source(uint64_t id);
  const SourceRecord* find_source(uint64_t id) const;
  // The active gamepad source (index 0) of a joystick; null when there is none.
  const SourceRecord* find_gamepad(uint32_t instance) const;

  void run_or_defer(std::function<void()> command);
  void flush();
  void route_event(Event event, const SDL_Event* raw);
  // The platform event being routed; null outside `route_event`.
  const SDL_Event* current_raw() const { return raw_; }
  void deliver(uint64_t layer, Event event, bool conditional);
  void release_source_captures(uint64_t source);
  void notify_source_state(uint64_t source, int32_t state);

  bool dispatching() const { return depth_ > 0; }
  // The cursor mode the layers ask for: the first non-zero answer above the first layer blocked
  // for the mouse; 1 (shown) when none answers.
  uint32_t cursor_mode();


 private:
  friend struct corvane::testing::RouterInspection;  // what a test inspects (testing/router_inspection.h)

  enum CaptureKind : uint32_t { kCaptureKey = 0, kCaptureButton = 1, kCaptureAxis = 2, kCapturePointer = 3 };
  struct LayerEntry {
    uint64_t id = 0;
    std::string name;
    int32_t priority = 0;
    int (*handler)(const Event&, void*) = nullptr;
    bool (*claim)(const SourceRecord&, void*) = nullptr;
    uint32_t (*cursor)(void*) = nullptr;
    void* user = nullptr;
    bool enabled = true, removed = false;
  };
  struct Capture {
    uint64_t source;
    uint32_t kind;
    uint64_t index;
    std::vector<uint64_t> layers;  // in layer order
    uint32_t buttons = 0;          // pointer captures: the held mouse buttons
  };
  struct Delivery {
    uint64_t layer;
    Event event;
    bool conditional;
  };

  uint64_t now() const;
  SourceRecord* source(uint64_t id);
  LayerEntry* layer(uint64_t id);
  bool blocked(const LayerEntry& layer, const SourceRecord& source) const;
  bool live(const LayerEntry& layer) const { return layer.enabled && !layer.removed; }
  int call(LayerEntry& layer, const Event& event);

  std::vector<uint64_t> priority_dispatch(SourceRecord& source, const Event& event);
  Capture* find_capture(uint64_t source, uint32_t kind, uint64_t index);
  void begin_capture(SourceRecord& source, uint32_t kind, uint64_t index, uint32_t buttons, const Event& event);
  void deliver_to(const std::vector<uint64_t>& layers, const Event& event);
  // Delivers to the capture's layers, through a copy of its list: the loop never depends on the
  // capture staying in place while the handlers run.
  void deliver_to_capture(const Capture& capture, const Event& event);
  void end_capture(Capture* capture, const Event& event);
  void route_press(SourceRecord& source, uint32_t kind, uint64_t index, bool down, bool repeat, const Event& event);
  void route_axis(SourceRecord& source, const GamepadAxisEvent& axis, const Event& event);
  void route_pointer(SourceRecord& source, const PointerEvent& pointer, const Event& event);
  // Takes the layer out of the source's captures; `drop_empty` also removes those left empty.
  bool drop_from_captures(uint64_t source, uint64_t layer, bool drop_empty);
  void join_capture(uint64_t source, uint32_t kind, uint64_t index, uint64_t layer);
  void cancel(uint64_t layer, const SourceRecord& source);

  void claim_pass();
  void insert_layer(LayerEntry entry);
  void erase_layer(uint64_t id);
  void apply_enabled(uint64_t id, bool enabled);
  void remove_source_now(uint64_t id);

  uint64_t (*clock_)();
  std::vector<LayerEntry> layers_;  // by descending priority
  std::deque<std::unique_ptr<SourceRecord>> sources_;  // index = id - 1
  std::vector<Capture> captures_;
  std::vector<Delivery> deliveries_;
  std::vector<std::function<void()>> commands_;
  uint64_t next_layer_ = 1;
  int depth_ = 0;
  bool flushing_ = false;
  const SDL_Event* raw_ = nullptr;
  std::array<SourceRef, 3> builtin_{};
};

// Deferred work waits at most this many flush iterations; the rest waits for the next flush.
inline constexpr int kFlushIterations = 32;

// The program's one router, made on first use with the keyboard, mouse and touch sources.
Router& router();

}  // namespace corvane::input
