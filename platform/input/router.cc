/*
 * Keeps the layers sorted by priority, tracks what each source holds, and decides which layers see
 * an event. An event enters through `route_event`, updates its source's snapshot and goes to the
 * capture that holds its press, or else down the layers, where a press leaves a new capture
 * behind. Handlers run with `depth_` raised, so changes they ask for through `run_or_defer` queue
 * up until `flush`. That runs the commands, lets `claim_pass` settle who owns each source, and
 * only then hands out the queued deliveries. Queued work names layers and sources by id and looks
 * them up again when it runs.
 */
#include "platform/input/router.h"

#include <algorithm>
#include <cmath>

#include "platform/sdl/sdl_input.h"

namespace corvane::input {

// ---- InputState -----------------------------------------------------------------------------

void InputState::apply(const Event& event) {
  if (const auto* key = std::get_if<KeyEvent>(&event.payload)) {
    // A repeat leaves the bit as the press set it. The range test keeps scancode 0 and anything
    // from 512 up away from the bitset, whose `set` throws when out of range.
    if (!key->repeat && key->scancode >= 1 && key->scancode < uint32_t(kScancodes)) keys.set(key->scancode, key->down);
  } else if (const auto* button = std::get_if<GamepadButtonEvent>(&event.payload)) {
    if (button->button >= 0 && button->button < kGamepadButtons) {
      const uint32_t bit = 1u << button->button;
      gamepad_buttons = button->down ? gamepad_buttons | bit : gamepad_buttons & ~bit;
    }
  } else if (const auto* axis = std::get_if<GamepadAxisEvent>(&event.payload)) {
    if (axis->axis >= 0 && axis->axis < kGamepadAxes) axes[size_t(axis->axis)] = axis->value;
  } else if (const auto* pointer = std::get_if<PointerEvent>(&event.payload)) {
    const bool press = pointer->state == kPointerDown || pointer->state == kPointerUp;
    if (event.source.kind == kMouseSource && press && pointer->button >= 1 && pointer->button <= kMouseButtons) {
      // Buttons count from 1 and bits from 0: button 3 is bit 2, value 4, and button 32 just fits
      // in bit 31.
      const uint32_t bit = 1u << (pointer->button - 1);
      mouse_buttons = pointer->state == kPointerDown ? mouse_buttons | bit : mouse_buttons & ~bit;
    }
  } else if (std::holds_alternative<CancelEvent>(event.payload)) {
    *this = InputState{};
  }
}

// ---- Construction and look-ups --------------------------------------------------------------

Router::Router(uint64_t (*clock)()) : clock_(clock ? clock : &sdl::ticks_ns) {
  // `sources_` is still empty here, so these three get ids 1, 2 and 3.
  builtin_[0] = create_source(kKeyboardSource, "Keyboard", 0, {});
  builtin_[1] = create_source(kMouseSource, "Mouse", 0, {});
  builtin_[2] = create_source(kTouchSource, "Touch", 0, {});
}

uint64_t Router::now() const { return clock_(); }

// An id is the record's position plus one, so 0 and ids past the end give null. Removed sources
// keep their record and are returned too; callers that care must test `active`.
SourceRecord* Router::source(uint64_t id) {
  return id >= 1 && id <= sources_.size() ? sources_[id - 1].get() : nullptr;
}

const SourceRecord* Router::find_source(uint64_t id) const {
  return id >= 1 && id <= sources_.size() ? sources_[id - 1].get() : nullptr;
}

// Skipping inactive records lets a joystick id that comes back after a removal get a new source
// instead of the old one.
const SourceRecord* Router::find_gamepad(uint32_t instance) const {
  for (const auto& s : sources_)
    if (s->active && s->ref.kind == kGamepadSource && s->ref.index == 0 && s->instance == instance) return s.get();
  return nullptr;
}

// The pointer goes into the vector and holds only until a layer is inserted or erased; keep the id
// for anything longer.
Router::LayerEntry* Router::layer(uint64_t id) {
  for (LayerEntry& l : layers_)
    if (l.id == id) return &l;
  return nullptr;
}

// A layer with no claim state for the source has not been through a claim pass yet and counts as
// unblocked.
bool Router::blocked(const LayerEntry& layer, const SourceRecord& source) const {
  auto it = source.claims.find(layer.id);
  return it != source.claims.end() && it->second.blocked;
}

int Router::call(LayerEntry& layer, const Event& event) {
  // Copied out first: the entry may move once the handler's deferred commands run.
  auto handler = layer.handler;
  void* user = layer.user;
  // While this is above zero, `run_or_defer` queues, `flush` returns at once and `route_event`
  // drops its event.
  ++depth_;
  const int result = handler(event, user);
  --depth_;
  return result;
}

// ---- Layers and sources ---------------------------------------------------------------------

uint64_t Router::add_layer(const Layer& desc) {
  if (!desc.handler) return 0;
  LayerEntry entry;
  entry.id = next_layer_++;
  entry.name = desc.name ? desc.name : "";
  entry.priority = desc.priority;
  entry.handler = desc.handler;
  entry.claim = desc.claim;
  entry.cursor = desc.cursor;
  entry.user = desc.user;
  entry.enabled = desc.enabled;
  const uint64_t id = entry.id;
  // The id is handed out before the insertion runs. A handler can add a layer and disable or
  // remove it at once: those commands queue behind this one and find the layer in place.
  run_or_defer([this, entry] { insert_layer(entry); });
  return id;
}

// Inserts before the first layer of lower priority, so equal priorities run in the order they were
// added: a new 5 joining 10, 5, 1 lands between the 5 and the 1.
void Router::insert_layer(LayerEntry entry) {
  auto at = std::find_if(layers_.begin(), layers_.end(),
                         [&](const LayerEntry& l) { return l.priority < entry.priority; });
  entry.removed = false;
  layers_.insert(at, std::move(entry));
}

void Router::remove_layer(uint64_t id) {
  // The flag takes effect at once, even in the middle of a dispatch, while the entry stays in the
  // vector until the loops over it are done. A marked layer is called no more, not even with a
  // cancel.
  if (LayerEntry* l = layer(id)) l->removed = true;
  run_or_defer([this, id] { erase_layer(id); });
}

// Clears the id out of captures and claim states before the entry goes. Layers it had blocked are
// freed by the claim pass of the flush that follows.
void Router::erase_layer(uint64_t id) {
  for (auto& s : sources_) {
    drop_from_captures(s->ref.id, id, true);
    s->claims.erase(id);
  }
  std::erase_if(layers_, [id](const LayerEntry& l) { return l.id == id; });
}

void Router::set_layer_enabled(uint64_t id, bool enabled) {
  run_or_defer([this, id, enabled] { apply_enabled(id, enabled); });
}

void Router::apply_enabled(uint64_t id, bool enabled) {
  LayerEntry* l = layer(id);
  if (!l || l->removed || l->enabled == enabled) return;
  if (!enabled) {
    for (auto& s : sources_) {
      // A blocked layer already got its cancel and left its captures when it was blocked.
      if (!s->active || blocked(*l, *s)) continue;
      cancel(id, *s);
      drop_from_captures(s->ref.id, id, true);
      // Marking the layer blocked makes the first claim pass after it is enabled again treat it as
      // freed, which sends it the current stick positions. Claim passes skip it until then.
      s->claims[id].blocked = true;
    }
  }
  // Enabling only sets the flag: the next claim pass unblocks the layer.
  l->enabled = enabled;
}

SourceRef Router::create_source(uint32_t kind, std::string name, uint32_t instance, const InputState& snapshot) {
  auto record = std::make_unique<SourceRecord>();
  // Records are not erased from the list, so the size gives an unused id: the first source after
  // the three built-in ones gets 4.
  record->ref = {uint64_t(sources_.size()) + 1, kind, 0};
  record->name = std::move(name);
  record->instance = instance;
  record->snapshot = snapshot;
  sources_.push_back(std::move(record));
  return sources_.back()->ref;
}

void Router::remove_source(uint64_t id) {
  run_or_defer([this, id] { remove_source_now(id); });
}

void Router::remove_source_now(uint64_t id) {
  SourceRecord* s = source(id);
  if (!s || !s->active) return;
  // The order matters: releasing reads the claims to see who is blocked, and layers get the cancel
  // before the removal notice. Both are queued unconditionally, so they still arrive once the
  // source is inactive.
  release_source_captures(id);
  notify_source_state(id, kSourceRemoved);
  s->active = false;
  s->claims.clear();
}

void Router::cancel(uint64_t layer, const SourceRecord& source) {
  // Unconditional, because by the time it is delivered the layer may be disabled or blocked, or
  // the source inactive.
  deliver(layer, Event{source.ref, now(), CancelEvent{}}, false);
}

// Cancels every live, unblocked layer, whether or not it is in a capture, and resets the source to
// match. A key still held down is forgotten: its later release finds no capture and reaches no
// layer. The cancels are only queued, so a flush has to follow.
void Router::release_source_captures(uint64_t id) {
  SourceRecord* s = source(id);
  if (!s) return;
  for (const LayerEntry& l : layers_)
    if (live(l) && !blocked(l, *s)) cancel(l.id, *s);
  std::erase_if(captures_, [id](const Capture& c) { return c.source == id; });
  s->snapshot = InputState{};
  s->axis_active = 0;
}

void Router::notify_source_state(uint64_t id, int32_t state) {
  const SourceRecord* s = source(id);
  if (!s) return;
  // Blocked layers are told as well: a claim withholds input, not the coming and going of a
  // source.
  for (const LayerEntry& l : layers_)
    if (live(l)) deliver(l.id, Event{s->ref, now(), SourceStateEvent{state}}, false);
}

void Router::deliver(uint64_t layer, Event event, bool conditional) {
  deliveries_.push_back({layer, std::move(event), conditional});
}

// ---- Deferred work --------------------------------------------------------------------------

void Router::run_or_defer(std::function<void()> command) {
  // A loop further up the stack may be walking the layers or captures, so the command must wait.
  if (depth_ > 0 || flushing_) {
    commands_.push_back(std::move(command));
    return;
  }
  command();
  // Even a command run at once needs this: it may have queued deliveries or changed which layer's
  // claim counts.
  flush();
}

void Router::flush() {
  if (depth_ > 0 || flushing_) return;
  flushing_ = true;
  // Handlers called below can queue more work each time round. The bound stops layers that keep
  // answering one another from holding the program here.
  for (int i = 0; i < kFlushIterations; ++i) {
    // Commands queued by these commands wait for the next iteration.
    std::vector<std::function<void()>> commands;
    commands.swap(commands_);
    for (auto& c : commands) c();
    // Runs in each iteration, even without commands, since a claim callback may change its answer
    // at any time. It comes before the deliveries so that conditional ones are tested against the
    // new blocks, and so that cancels it queues go out in this same iteration.
    claim_pass();
    if (commands_.empty() && deliveries_.empty()) break;
    std::vector<Delivery> deliveries;
    // Handlers may queue deliveries while the loop runs; taking the list out keeps the loop's
    // iterators valid and leaves the new ones for the next iteration.
    deliveries.swap(deliveries_);
    for (const Delivery& d : deliveries) {
      LayerEntry* l = layer(d.layer);
      const SourceRecord* s = source(d.event.source.id);
      // Looked up for each delivery, as a handler earlier in the batch may have removed the layer.
      if (!l || l->removed || !s) continue;
      if (d.conditional && (!l->enabled || !s->active || blocked(*l, *s))) continue;
      call(*l, d.event);
    }
  }
  flushing_ = false;
}

// Walks the layers from the top for each active source. Once one wants the source, `claimed` is
// set and the live layers below become blocked. Say A is above B: when A starts to claim, B gets a
// cancel and is blocked; on the first pass where A no longer wants the source, B is unblocked and
// hears of the sticks. Claim callbacks run inside a flush, so layer changes they ask for are
// queued and the indexes stay valid.
void Router::claim_pass() {
  for (auto& sp : sources_) {
    SourceRecord& s = *sp;
    if (!s.active) continue;
    bool claimed = false;
    for (size_t i = 0; i < layers_.size(); ++i) {
      if (!live(layers_[i])) continue;
      const uint64_t id = layers_[i].id;
      const bool wants = layers_[i].claim ? layers_[i].claim(s, layers_[i].user) : false;
      auto it = s.claims.find(id);
      if (it == s.claims.end()) {
        // A layer new to the source starts blocked when one above already claims it.
        s.claims[id] = {claimed, wants};
        claimed = claimed || wants;
        continue;
      }
      ClaimState& st = it->second;
      if (!claimed && st.blocked) {
        st = {};
        // The claim ended: what the layer missed of the sticks is sent again.
        for (int a = 0; a < 4; ++a) {
          const float value = s.snapshot.axes[size_t(a)];
          if (value == 0) continue;
          if (s.axis_active & (1u << a)) join_capture(s.ref.id, kCaptureAxis, uint64_t(a), id);
          deliver(id, Event{s.ref, now(), GamepadAxisEvent{a, value}}, true);
        }
      }
      // `st.claimed` still has the last pass's answer, so this holds only when a claim begins. A
      // layer that was already holding something gets a cancel and starts its claim with nothing
      // held.
      if (!claimed && !st.blocked && wants && !st.claimed) {
        bool held = false;
        for (const Capture& c : captures_)
          if (c.source == s.ref.id && std::find(c.layers.begin(), c.layers.end(), id) != c.layers.end()) held = true;
        if (held) {
          cancel(id, s);
          drop_from_captures(s.ref.id, id, false);
        }
      }
      // Only the change to blocked sends a cancel; later passes under the same claim leave the
      // layer alone.
      if (claimed && !st.blocked) {
        cancel(id, s);
        drop_from_captures(s.ref.id, id, true);
        st.blocked = true;
      }
      st.claimed = wants;
      claimed = claimed || wants;
    }
  }
}

// ---- Captures -------------------------------------------------------------------------------

Router::Capture* Router::find_capture(uint64_t source, uint32_t kind, uint64_t index) {
  for (Capture& c : captures_)
    if (c.source == source && c.kind == kind && c.index == index) return &c;
  return nullptr;
}

bool Router::drop_from_captures(uint64_t source, uint64_t layer, bool drop_empty) {
  bool found = false;
  for (Capture& c : captures_) {
    if (c.source != source) continue;
    const size_t before = c.layers.size();
    std::erase(c.layers, layer);
    found = found || c.layers.size() != before;
  }
  // An empty capture left in place would still be found, and would swallow the later events of its
  // press until the release.
  if (drop_empty) std::erase_if(captures_, [source](const Capture& c) { return c.source == source && c.layers.empty(); });
  return found;
}

void Router::join_capture(uint64_t source, uint32_t kind, uint64_t index, uint64_t id) {
  Capture* c = find_capture(source, kind, index);
  if (!c) {
    captures_.push_back({source, kind, index, {id}, 0});
    return;
  }
  if (std::find(c->layers.begin(), c->layers.end(), id) != c->layers.end()) return;
  // Keep the list in layer order: before the first listed layer that comes later.
  auto position = [this](uint64_t layer_id) {
    for (size_t i = 0; i < layers_.size(); ++i)
      if (layers_[i].id == layer_id) return i;
    return layers_.size();
  };
  // With layers 7, 3, 9 in order and a capture listing 7 and 9, layer 3 has position 1 and 9 has
  // position 2, so 3 goes in between.
  const size_t mine = position(id);
  auto at = std::find_if(c->layers.begin(), c->layers.end(), [&](uint64_t l) { return position(l) > mine; });
  c->layers.insert(at, id);
}

// Returns the layers called, including the one that consumed the event, for `begin_capture` to
// record.
std::vector<uint64_t> Router::priority_dispatch(SourceRecord& source, const Event& event) {
  std::vector<uint64_t> called;
  for (size_t i = 0; i < layers_.size(); ++i) {
    LayerEntry& l = layers_[i];
    if (!live(l)) continue;
    // Stopping is enough: the claim that blocks this layer sits above it and so covers the layers
    // below too.
    if (blocked(l, source)) break;
    called.push_back(l.id);
    if (call(l, event) == 1) break;
  }
  return called;
}

void Router::begin_capture(SourceRecord& source, uint32_t kind, uint64_t index, uint32_t buttons, const Event& event) {
  std::vector<uint64_t> called = priority_dispatch(source, event);
  // Layers that let the press pass are captured along with the one that consumed it. If A returns
  // 0 and B returns 1, both get the release and C below gets neither. When no layer was called, no
  // capture is made and the release is dropped.
  if (!called.empty()) captures_.push_back({source.ref.id, kind, index, std::move(called), buttons});
}

void Router::deliver_to(const std::vector<uint64_t>& ids, const Event& event) {
  for (uint64_t id : ids) {
    // Layers disabled or removed since the press are skipped. Return values are ignored, so one
    // layer cannot keep a release from the next.
    LayerEntry* l = layer(id);
    if (l && live(*l)) call(*l, event);
  }
}

void Router::deliver_to_capture(const Capture& capture, const Event& event) {
  const std::vector<uint64_t> ids = capture.layers;
  deliver_to(ids, event);
}

// The capture is gone before the first handler runs, so `capture` must not be used after this
// call.
void Router::end_capture(Capture* capture, const Event& event) {
  std::vector<uint64_t> ids;
  ids.swap(capture->layers);  // the capture is now empty, and goes with every other empty one
  std::erase_if(captures_, [](const Capture& c) { return c.layers.empty(); });
  deliver_to(ids, event);
}

// ---- Routing --------------------------------------------------------------------------------

void Router::route_press(SourceRecord& source, uint32_t kind, uint64_t index, bool down, bool repeat,
                         const Event& event) {
  if (Capture* c = find_capture(source.ref.id, kind, index)) {
    if (!down) {
      end_capture(c, event);
    } else {
      deliver_to_capture(*c, event);
    }
  } else if (down && !repeat) {
    // A repeat without a capture starts nothing, so a key still held after a cancel does not turn
    // into a new press.
    begin_capture(source, kind, index, 0, event);
  }
}

// For 0.1, 0.4, 0.6, 0.2 the first value goes down the layers, 0.4 begins a capture, 0.6 follows
// it, and 0.2 is delivered to it and ends it. Exactly 0.25 counts as rest. An axis still held
// whose capture was dropped reaches no layer until it has been at rest. `axis.axis` must already
// be range-checked, as it is shifted by.
void Router::route_axis(SourceRecord& source, const GamepadAxisEvent& axis, const Event& event) {
  const bool active = std::fabs(axis.value) > kAxisActive;
  const uint32_t bit = 1u << axis.axis;
  const bool was = (source.axis_active & bit) != 0;
  source.axis_active = active ? source.axis_active | bit : source.axis_active & ~bit;
  if (Capture* c = find_capture(source.ref.id, kCaptureAxis, uint64_t(axis.axis))) {
    if (!active) {
      end_capture(c, event);
    } else {
      deliver_to_capture(*c, event);
    }
  } else if (!active) {
    priority_dispatch(source, event);
  } else if (!was) {
    begin_capture(source, kCaptureAxis, uint64_t(axis.axis), 0, event);
  }
}

void Router::route_pointer(SourceRecord& source, const PointerEvent& p, const Event& event) {
  const bool mouse = source.ref.kind == kMouseSource;
  // The mouse has one capture for all its buttons; each finger has its own.
  const uint64_t index = mouse ? 0 : p.pointer;
  const uint32_t bit = mouse && p.button >= 1 && p.button <= kMouseButtons ? 1u << (p.button - 1) : 0;
  Capture* c = find_capture(source.ref.id, kCapturePointer, index);
  switch (p.state) {
    case kPointerMove:
      if (c) {
        deliver_to_capture(*c, event);
      } else if (mouse) {
        priority_dispatch(source, event);
      }
      break;
    case kPointerDown:
      if (c) {
        c->buttons |= bit;
        deliver_to_capture(*c, event);
      } else {
        begin_capture(source, kCapturePointer, index, bit, event);
      }
      break;
    case kPointerUp:
      if (!c) break;
      // The mouse capture lasts until the last button is up: pressing 1 then 3 gives masks 1 and
      // 5, releasing 1 leaves 4, releasing 3 leaves 0 and ends it. For touch the mask stays 0, so
      // the first up ends it.
      c->buttons &= ~bit;
      if (c->buttons != 0) {
        deliver_to_capture(*c, event);
      } else {
        end_capture(c, event);
      }
      break;
    case kPointerCancel:
      if (c) end_capture(c, event);
      break;
    default:
      break;
  }
}

void Router::route_event(Event event, const SDL_Event* raw) {
  SourceRecord* s = source(event.source.id);
  if (!s || !s->active || depth_ > 0 || flushing_) return;
  // Only the router itself makes these two kinds, through `deliver`.
  if (event.kind() == kCancelEvent || event.kind() == kSourceStateEvent) return;
  // Callers need to fill in only the id; kind and index come from the record.
  event.source = s->ref;
  if (event.timestamp == 0) event.timestamp = now();
  flush();
  // Applied before the dispatch, so a handler that looks up the source finds this event already
  // counted.
  s->snapshot.apply(event);
  raw_ = raw;
  if (const auto* key = std::get_if<KeyEvent>(&event.payload)) {
    if (key->scancode >= 1 && key->scancode < uint32_t(kScancodes))
      route_press(*s, kCaptureKey, key->scancode, key->down, key->repeat, event);
  } else if (const auto* button = std::get_if<GamepadButtonEvent>(&event.payload)) {
    if (button->button >= 0 && button->button < kGamepadButtons)
      route_press(*s, kCaptureButton, uint64_t(button->button), button->down, false, event);
  } else if (const auto* axis = std::get_if<GamepadAxisEvent>(&event.payload)) {
    if (axis->axis >= 0 && axis->axis < kGamepadAxes) route_axis(*s, *axis, event);
  } else if (const auto* pointer = std::get_if<PointerEvent>(&event.payload)) {
    route_pointer(*s, *pointer, event);
  } else {
    // Wheel, text input and text editing: no press to capture.
    priority_dispatch(*s, event);
  }
  // Cleared before the flush, so handlers called for queued deliveries do not take this platform
  // event for theirs.
  raw_ = nullptr;
  flush();
}

uint32_t Router::cursor_mode() {
  const SourceRecord* m = source(mouse().id);
  for (LayerEntry& l : layers_) {
    if (!live(l)) continue;
    // Claiming the mouse therefore also keeps the layers below from choosing the cursor.
    if (m && blocked(l, *m)) break;
    if (!l.cursor) continue;
    if (const uint32_t mode = l.cursor(l.user)) return mode;
  }
  return kCursorShown;
}

Router& router() {
  static Router instance;
  return instance;
}

}  // namespace corvane::input
