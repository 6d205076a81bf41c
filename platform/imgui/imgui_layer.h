// The platform's one Dear ImGui context: settings and log files in the configured folders, the
// SDL 2 platform backend on the window, and our own WebGPU renderer. The frame is started at
// frame begin and snapshotted at frame end on the main thread; the snapshot owns copies of every
// draw list, so the render worker draws it while the main thread already builds the next frame.
// Everything but `render` runs on the main thread; `render` runs on the render worker.
#pragma once
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/webgpu/webgpu.h"
#include "platform/window/events.h"

struct ImDrawList;

namespace corvane::imgui {

struct DrawSnapshot;  // owns the cloned draw lists
using Snapshot = std::shared_ptr<const DrawSnapshot>;

void initialize(const std::string& config_dir, const std::string& cache_dir);
// `window` may be null (headless): no platform backend then. Needs the WebGPU device.
bool initialize_backends(SDL_Window* window);
void shutdown();
bool ready();

void handle_event(const SDL_Event& event);
void new_frame(const WindowSize& size);
bool frame_open();
// Ends the ImGui frame begun by `new_frame`; null when none is open.
Snapshot snapshot_draw_data();
size_t draw_list_count(const Snapshot& snapshot);

// Draws the snapshot into a render pass on a target of the surface format.
void render(WGPURenderPassEncoder pass, const Snapshot& snapshot, uint32_t width, uint32_t height);

// Only clears a "no cursor change" flag this layer set itself.
void set_cursor_change_blocked(bool block);

}  // namespace corvane::imgui
