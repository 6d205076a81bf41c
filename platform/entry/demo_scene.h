// What the demo draws before any game renders: a four-colour test pattern copied into the scene
// target by an encoder task, and a small ImGui window. Call `draw_demo_frame` between
// corvane_begin_frame and corvane_end_frame on the main thread.
#pragma once
#include <cstdint>

namespace corvane::demo {

// Quadrant colours, RGBA8: top-left, top-right, bottom-left, bottom-right.
inline constexpr uint8_t kQuadrants[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
// Where the demo's ImGui window sits, in window coordinates.
inline constexpr float kPanelX = 40, kPanelY = 40, kPanelW = 160, kPanelH = 100;

void draw_demo_frame(uint64_t frame);
void release_demo();  // before corvane_shutdown

}  // namespace corvane::demo
