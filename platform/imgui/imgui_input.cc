#include "platform/imgui/imgui_input.h"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/imgui/imgui_layer.h"

namespace corvane::imgui {

bool wants_capture(uint32_t source) {
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (source == kMouseSource) return io.WantCaptureMouse;
  if (source == kKeyboardSource) return io.WantCaptureKeyboard || io.WantTextInput;
  return false;
}

bool handle_input(uint32_t source, uint32_t event_kind, const SDL_Event* raw) {
  if (!ImGui::GetCurrentContext() || (source != kKeyboardSource && source != kMouseSource)) return false;
  ImGuiIO& io = ImGui::GetIO();
  if (event_kind == kCancelEvent) {
    if (source == kMouseSource) {
      for (bool& down : io.MouseDown) down = false;
      io.MouseWheel = io.MouseWheelH = 0.0f;
    } else {
      io.ClearInputKeys();
      io.ClearInputCharacters();
    }
    return false;
  }
  if (raw) handle_event(*raw);
  return wants_capture(source);
}

bool classify_input(const SDL_Event& e, uint32_t* source, uint32_t* kind) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: *source = kKeyboardSource, *kind = kKeyEvent; return true;
    case SDL_TEXTINPUT: *source = kKeyboardSource, *kind = kTextInputEvent; return true;
    case SDL_TEXTEDITING: *source = kKeyboardSource, *kind = kTextEditingEvent; return true;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return false;
      *source = kMouseSource, *kind = kPointerEvent;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID) return false;
      *source = kMouseSource, *kind = kPointerEvent;
      return true;
    case SDL_MOUSEWHEEL:
      if (e.wheel.which == SDL_TOUCH_MOUSEID) return false;
      *source = kMouseSource, *kind = kWheelEvent;
      return true;
    case SDL_CONTROLLERAXISMOTION: *source = kGamepadSource, *kind = kGamepadAxisEvent; return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: *source = kGamepadSource, *kind = kGamepadButtonEvent; return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: *source = kTouchSource, *kind = kPointerEvent; return true;
    default: return false;
  }
}

void deliver_without_router(const SDL_Event& event) {
  uint32_t source = 0, kind = 0;
  if (classify_input(event, &source, &kind)) handle_input(source, kind, &event);
}

void cancel_without_router() {
  handle_input(kKeyboardSource, kCancelEvent, nullptr);
  handle_input(kMouseSource, kCancelEvent, nullptr);
}

}  // namespace corvane::imgui
