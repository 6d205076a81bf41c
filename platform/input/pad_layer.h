// The "corvane.pad" input layer: for each of the four controller ports, the value of every pad
// action, computed from the routed key, mouse-button and gamepad events through the port's
// binding set. A port's set is rebuilt whenever what it is built from changes (the gamepad on
// the port, its mapping, the port's keyboard bindings); looking at a port loads its gamepad's
// mapping file, and with it the rumble strengths that `control_motor` uses. Nothing else in
// the program reads the action values: the game's status comes from controls.ini.
// Main thread only: the router calls the handler while it dispatches.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/input/pad_actions.h"
#include "platform/input/router.h"

namespace corvane::binding {

struct ActionChange {
  ActionId action = 0;
  float old_value = 0, new_value = 0;
  bool reset = false;  // from a release-all or a source's removal
  bool operator==(const ActionChange&) const = default;
};

// One port's action values over its binding set.
class ActionState {
 public:
  struct Result {
    std::vector<ActionId> actions;  // the distinct actions bound to the event's input
    std::vector<ActionChange> changes;
  };

  // Forgets every held input (one reset change per non-zero action) and takes `set`.
  std::vector<ActionChange> rebind(SharedBindingSet set);
  Result handle_event(const input::Event& event);
  float action_value(ActionId action) const;
  // Only non-zero values are kept.
  float current(ActionId action) const;
  const SharedBindingSet& set() const { return set_; }

 private:
  float evaluate(const Binding& b) const;
  float raw(uint64_t source, const Input& input) const;
  void reevaluate(uint64_t source, const Input* only, bool reset, std::vector<ActionChange>* changes);

  SharedBindingSet set_ = std::make_shared<const BindingSet>();
  std::map<uint64_t, input::InputState> sources_;
  std::vector<float> values_;
  std::map<ActionId, float> actions_;
};

}  // namespace corvane::binding

namespace corvane::pad {

struct PortState {
  PortSnapshot snapshot;
  bool has_snapshot = false;
  binding::SharedBindingSet set = std::make_shared<const binding::BindingSet>();
  binding::ActionState actions;
};

// Registers the layer with the program's router once (priority 0, never consumes).
void register_layer();
uint64_t layer_id();
int layer_handler(const input::Event& event, void* user);
// The port's state, its binding set brought up to date first.
PortState& port_state(int port);

}  // namespace corvane::pad
