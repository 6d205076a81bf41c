/*
 * Turns routed input events into action values for each controller port. layer_handler refreshes a
 * port through port_state, which compares a new snapshot of its mappings with the stored one and
 * rebinds when they differ, then passes the event on if one of the port's bindings names its
 * source. ActionState applies the event to the held state of that source, re-evaluates the
 * bindings on the moved input and combines them into one value per action. The port states live in
 * one function-local static, and values_ runs parallel to the current set's bindings.
 */
#include "platform/input/pad_layer.h"

#include <algorithm>
#include <cmath>

#include "platform/input/gamepad.h"
#include "platform/input/pad.h"

namespace corvane::binding {
namespace {

using input::Event;
using input::InputState;

// The input an event moves, if any; an axis event names its axis, either half.
bool event_input(const Event& e, Input* out) {
  if (const auto* key = std::get_if<input::KeyEvent>(&e.payload)) {
    *out = KeyInput{key->scancode};
  } else if (const auto* button = std::get_if<input::GamepadButtonEvent>(&e.payload)) {
    *out = GamepadButtonInput{uint32_t(button->button)};
  } else if (const auto* axis = std::get_if<input::GamepadAxisEvent>(&e.payload)) {
    *out = GamepadAxisInput{uint32_t(axis->axis), 0};
  } else if (const auto* p = std::get_if<input::PointerEvent>(&e.payload)) {
    const bool press = p->state == input::kPointerDown || p->state == input::kPointerUp;
    if (e.source.kind != input::kMouseSource || !press || p->button == 0) return false;
    *out = MouseButtonInput{p->button};
  } else {
    return false;
  }
  return true;
}

bool same_input(const Input& bound, const Input& moved) {
  if (bound.index() != moved.index()) return false;
  if (const auto* a = std::get_if<GamepadAxisInput>(&bound)) return a->axis == std::get<GamepadAxisInput>(moved).axis;
  return bound == moved;
}

float input_value(const InputState& s, const Input& input) {
  if (const auto* k = std::get_if<KeyInput>(&input))
    return k->scancode < uint32_t(input::kScancodes) && s.keys.test(k->scancode) ? 1.0f : 0.0f;
  if (const auto* m = std::get_if<MouseButtonInput>(&input))
    return m->button >= 1 && m->button <= input::kMouseButtons && (s.mouse_buttons >> (m->button - 1) & 1) ? 1.0f : 0.0f;
  if (const auto* b = std::get_if<GamepadButtonInput>(&input))
    return b->button < uint32_t(input::kGamepadButtons) && (s.gamepad_buttons >> b->button & 1) ? 1.0f : 0.0f;
  const auto& a = std::get<GamepadAxisInput>(input);
  if (a.axis >= uint32_t(input::kGamepadAxes)) return 0.0f;
  const float v = s.axes[a.axis];
  // A half reads as a magnitude: an axis at -0.5 gives 0.5 on the negative half and 0 on the
  // other. A binding's negative scale brings the sign back.
  return a.half == kNegativeHalf ? (v < 0 ? -v : 0.0f) : (v > 0 ? v : 0.0f);
}

}  // namespace

float ActionState::raw(uint64_t source, const Input& input) const {
  auto it = sources_.find(source);
  return it == sources_.end() ? 0.0f : input_value(it->second, input);
}

float ActionState::evaluate(const Binding& b) const {
  if (b.action == 0) return 0;
  for (const Modifier& m : b.modifiers)
    if (raw(m.source, m.input) < m.threshold) return 0;
  const float r = raw(b.source, b.input);
  const float x = std::fabs(r) > b.dead_zone ? r : 0.0f;
  if (action_kind(b.action) != kDigital) return std::clamp(x * b.scale, -1.0f, 1.0f);
  // The x != 0 test keeps a binding with threshold 0 from counting as pressed at rest.
  return x != 0 && b.threshold <= x ? 1.0f : 0.0f;
}

float ActionState::action_value(ActionId action) const {
  const bool analog = action_kind(action) != kDigital;
  float sum = 0;
  for (size_t i = 0; i < set_->bindings.size(); ++i) {
    if (set_->bindings[i].action != action) continue;
    if (analog) {
      sum += values_[i];
    } else if (values_[i] != 0) {
      return 1.0f;
    }
  }
  return analog ? std::clamp(sum, -1.0f, 1.0f) : 0.0f;
}

float ActionState::current(ActionId action) const {
  auto it = actions_.find(action);
  return it == actions_.end() ? 0.0f : it->second;
}

// Works in two passes: the stored values are all updated before any action is summed, so an action
// with several touched bindings goes straight from its old value to its final one. A null `only`
// covers every binding of the source.
void ActionState::reevaluate(uint64_t source, const Input* only, bool reset, std::vector<ActionChange>* changes) {
  std::vector<ActionId> changed;
  for (size_t i = 0; i < set_->bindings.size(); ++i) {
    const Binding& b = set_->bindings[i];
    if (b.source != source || (only && !same_input(b.input, *only))) continue;
    const float v = evaluate(b);
    if (v == values_[i] && !std::isnan(v) && !std::isnan(values_[i])) continue;
    values_[i] = v;
    changed.push_back(b.action);
  }
  for (ActionId a : changed) {
    const float before = current(a);
    const float now = action_value(a);
    if (now == before) continue;
    // Zero is erased rather than stored, which lets rebind report every entry in the map as a held
    // action.
    if (now == 0) {
      actions_.erase(a);
    } else {
      actions_[a] = now;
    }
    changes->push_back({a, before, now, reset});
  }
}

// The changes are collected before the maps are cleared, since they carry the old values. A null
// set becomes an empty one because set_ is dereferenced without a check, and values_ is resized to
// keep one slot per binding. An input still held counts as released until a later event reports
// it.
std::vector<ActionChange> ActionState::rebind(SharedBindingSet set) {
  std::vector<ActionChange> changes;
  for (const auto& [action, value] : actions_) changes.push_back({action, value, 0, true});
  actions_.clear();
  sources_.clear();
  set_ = set ? std::move(set) : std::make_shared<const BindingSet>();
  values_.assign(set_->bindings.size(), 0.0f);
  return changes;
}

ActionState::Result ActionState::handle_event(const Event& e) {
  Result r;
  const uint64_t source = e.source.id;
  if (std::holds_alternative<input::CancelEvent>(e.payload)) {
    sources_[source] = InputState{};
    reevaluate(source, nullptr, true, &r.changes);
    return r;
  }
  if (const auto* state = std::get_if<input::SourceStateEvent>(&e.payload)) {
    if (state->state != input::kSourceRemoved) return r;
    sources_.erase(source);
    reevaluate(source, nullptr, true, &r.changes);
    return r;
  }
  Input moved;
  if (!event_input(e, &moved)) return r;
  // Lists every action bound to the input even if its value stays put, as with a key repeat.
  for (const Binding& b : set_->bindings)
    if (b.source == source && b.action != 0 && same_input(b.input, moved) &&
        std::find(r.actions.begin(), r.actions.end(), b.action) == r.actions.end())
      r.actions.push_back(b.action);
  // Must come before reevaluate, which reads the new value back out of sources_.
  sources_[source].apply(e);
  reevaluate(source, &moved, false, &r.changes);
  return r;
}

}  // namespace corvane::binding

namespace corvane::pad {
namespace {

struct LayerState {
  uint64_t layer = 0;
  std::array<PortState, kPortCount> ports;
};

LayerState& state() {
  static LayerState s;
  return s;
}

// What the snapshot holds of an absent gamepad or a disabled keyboard: zeros.
constexpr DeadZones kNoDeadZones{false, false, 0, 0, 0, 0};

PortSnapshot take_snapshot(int port) {
  PortSnapshot s;
  s.dead_zones = kNoDeadZones;
  if (gamepad::GamepadRecord* r = gamepad::find_by_port(port)) {
    // Must come before the fields of r are copied, or the snapshot would hold the mapping from
    // before the file was read.
    load_mapping_once(*r);
    const input::SourceRecord* source = input::router().find_gamepad(r->instance);
    s.gamepad_source = source ? source->ref.id : 0;
    s.gamepad_buttons = r->buttons;
    s.gamepad_axes = r->axes;
    s.dead_zones = r->dead_zones;
  }
  const KeyboardPortBindings& keys = keyboard_bindings_for_port(port);
  s.keyboard_enabled = keys.enabled;
  if (keys.enabled) {
    s.keyboard_buttons = keys.buttons;
    s.keyboard_axes = keys.axes;
  } else {
    // KeyAxisMapping defaults its key to -1, so the axes need clearing by hand, while default
    // button mappings are already zeros. Editing the bindings of a disabled keyboard therefore
    // leaves the snapshot equal and causes no rebind.
    for (KeyAxisMapping& a : s.keyboard_axes) a = {0, 0};
  }
  return s;
}

}  // namespace

void register_layer() {
  LayerState& s = state();
  if (s.layer != 0) return;
  input::Layer layer;
  layer.name = "corvane.pad";
  layer.priority = 0;
  layer.handler = &layer_handler;
  s.layer = input::router().add_layer(layer);
}

uint64_t layer_id() { return state().layer; }

PortState& port_state(int port) {
  PortState& p = state().ports[size_t(std::clamp(port, 0, kPortCount - 1))];
  PortSnapshot snapshot = take_snapshot(port);
  // This runs for every event, so an equal snapshot must leave early: rebinding forgets held
  // inputs. has_snapshot makes the first call build a set even if its snapshot equals a default
  // one.
  if (p.has_snapshot && snapshot == p.snapshot) return p;
  p.snapshot = snapshot;
  p.has_snapshot = true;
  const input::Router& r = input::router();
  p.set = build_binding_set(snapshot, r.keyboard().id, r.mouse().id);
  p.actions.rebind(p.set);
  return p;
}

int layer_handler(const input::Event& event, void*) {
  for (int port = 0; port < kPortCount; ++port) {
    PortState& p = port_state(port);
    const auto& bindings = p.set->bindings;
    if (std::any_of(bindings.begin(), bindings.end(),
                    [&](const binding::Binding& b) { return b.source == event.source.id; }))
      p.actions.handle_event(event);
  }
  return 0;
}

}  // namespace corvane::pad
