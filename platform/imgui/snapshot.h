// The draw-data snapshot that the ImGui layer hands to its renderers: the draw data's header and
// owned clones of every draw list, so a renderer may draw it while the live context already
// builds the next frame. Immutable once made; freed with its last reference.
#pragma once
#include <imgui.h>

#include <vector>

namespace corvane::imgui {

struct DrawSnapshot {
  ImVec2 display_pos{0, 0}, display_size{0, 0}, framebuffer_scale{1, 1};
  std::vector<ImDrawList*> lists;

  DrawSnapshot() = default;
  DrawSnapshot(const DrawSnapshot&) = delete;
  DrawSnapshot& operator=(const DrawSnapshot&) = delete;
  ~DrawSnapshot() {
    for (ImDrawList* l : lists) IM_DELETE(l);
  }
};

}  // namespace corvane::imgui
