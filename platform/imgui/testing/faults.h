// Test support: faults of the ImGui layer that the GPU or SDL cannot be made to show on request.
// The definitions live beside the state they change (imgui_layer.cc); only tests declare them.
#pragma once
#include <cstdint>

namespace corvane::imgui {

// The next `count` creations of the renderer in use (WebGPU or SDL's) fail.
void inject_renderer_failures(uint32_t count);

}  // namespace corvane::imgui
