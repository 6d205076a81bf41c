// Test support: what a test inspects of the input router and its SDL binding (the layers in
// order, the captures, the commands waiting, the cursor as last applied) and the cursor policy
// run at a chosen time. The router's readers are here, friends of the router; the binding's are
// defined beside its state (router_sdl.cc). For tests only; main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/input/router.h"

namespace corvane::input {

// The cursor as the binding last applied it.
struct CursorState {
  uint32_t mode = kCursorShown;
  uint64_t last_mouse_activity = 0;  // SDL nanoseconds
  bool relative = false;
  bool visible = true;
};
CursorState cursor_state();
// Runs the cursor policy at `now` (SDL nanoseconds).
void apply_cursor_policy(uint64_t now);

}  // namespace corvane::input

namespace corvane::testing {

using input::Router;

struct LayerInfo {
  uint64_t id;
  std::string name;
  int32_t priority;
  bool enabled, removed;
};

struct RouterInspection {
  static std::vector<LayerInfo> layers(const Router& r) {
    std::vector<LayerInfo> out;
    for (const Router::LayerEntry& l : r.layers_) out.push_back({l.id, l.name, l.priority, l.enabled, l.removed});
    return out;
  }
  static size_t capture_count(const Router& r) { return r.captures_.size(); }
  static size_t queued_commands(const Router& r) { return r.commands_.size(); }
};

inline std::vector<LayerInfo> layers(const Router& r) { return RouterInspection::layers(r); }
inline size_t capture_count(const Router& r) { return RouterInspection::capture_count(r); }
inline size_t queued_commands(const Router& r) { return RouterInspection::queued_commands(r); }

}  // namespace corvane::testing
