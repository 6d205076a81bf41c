/*
 * Connects the input router to Dear ImGui. Routed keyboard and mouse events go through the layer's
 * handler to the SDL backend, and ImGui's own capture flags then decide whether the layers below
 * see them. The claim query reads the same flags, so both answers agree.
 */
#include "platform/imgui/imgui_input.h"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/imgui/imgui_layer.h"
#include "platform/input/router.h"
#include "platform/input/router_sdl.h"

namespace corvane::imgui {
namespace {

constexpr int32_t kLayerPriority = 200;

// Zero stands for "not registered"; both registration functions rely on it to be harmless when
// repeated.
uint64_t& layer_id() {
  static uint64_t id = 0;
  return id;
}

int layer_handler(const input::Event& event, void*) {
  return handle_input(event.source.kind, event.kind(), input::current_event()) ? 1 : 0;
}

bool layer_claim(const input::SourceRecord& source, void*) { return wants_capture(source.ref.kind); }

}  // namespace

bool wants_capture(uint32_t source) {
  // `GetIO` needs a context, and the router may ask before one exists or after shutdown.
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (source == input::kMouseSource) return io.WantCaptureMouse;
  if (source == input::kKeyboardSource) return io.WantCaptureKeyboard || io.WantTextInput;
  return false;
}

bool handle_input(uint32_t source, uint32_t event_kind, const SDL_Event* raw) {
  if (!ImGui::GetCurrentContext() || (source != input::kKeyboardSource && source != input::kMouseSource)) return false;
  ImGuiIO& io = ImGui::GetIO();
  if (event_kind == input::kCancelEvent) {
    if (source == input::kMouseSource) {
      for (bool& down : io.MouseDown) down = false;
      io.MouseWheel = io.MouseWheelH = 0.0f;
    } else {
      io.ClearInputKeys();
      io.ClearInputCharacters();
    }
    // Not consumed, so ImGui lets go of its held input without keeping the cancel to itself.
    return false;
  }
  // Passed on even when ImGui does not want the source, so its view of the input stays current.
  if (raw) handle_event(*raw);
  return wants_capture(source);
}

void register_layer() {
  if (layer_id() != 0) return;
  input::Layer layer;
  layer.name = "corvane.imgui";
  layer.priority = kLayerPriority;
  layer.handler = &layer_handler;
  layer.claim = &layer_claim;
  layer_id() = input::router().add_layer(layer);
}

void unregister_layer() {
  if (layer_id() == 0) return;
  input::router().remove_layer(layer_id());
  layer_id() = 0;
}

}  // namespace corvane::imgui
