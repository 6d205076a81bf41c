// The platform's one Dear ImGui context: settings and log files in the configured folders, the
// SDL 2 platform backend on the window, and one renderer: our WebGPU one, or the SDL 2D
// renderer's on the Null graphics backend. The frame is started at frame begin and snapshotted at
// frame end on the main thread; the snapshot owns copies of every draw list, so the render worker
// draws it while the main thread already builds the next frame.
// Everything but `render` runs on the main thread; `render` runs on the render worker.
// Input reaches ImGui through the "corvane.imgui" layer (imgui_input.h) and `handle_event`.
#pragma once
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/webgpu/webgpu.h"
#include "platform/window/events.h"

namespace corvane::imgui {

struct DrawSnapshot;  // owns the cloned draw lists (snapshot.h)
using Snapshot = std::shared_ptr<const DrawSnapshot>;

// Creates the context and loads `config_dir`/imgui.ini; `cache_dir`/imgui.log is the log file.
void initialize(const std::string& config_dir, const std::string& cache_dir);
// `window` may be null (headless): no platform backend then. With `sdl_renderer` ImGui draws
// through it; without, through WebGPU, which needs the device. False when the renderer could not
// be made: ImGui would draw nothing (start-up ends on it).
bool initialize_backends(SDL_Window* window, SDL_Renderer* sdl_renderer = nullptr);
// Saves imgui.ini, drops the backends and the context.
void shutdown();
bool uses_sdl_renderer();

// Window and other events that the input router does not take; routed ones arrive through the
// layer. Both end in the platform backend.
void handle_event(const SDL_Event& event);
void new_frame(const WindowSize& size);
bool frame_open();
// Ends the ImGui frame begun by `new_frame`; null when none is open. Saves imgui.ini when ImGui
// asks for it.
Snapshot snapshot_draw_data();
size_t draw_list_count(const Snapshot& snapshot);

// WebGPU path: draws the snapshot into a render pass on a target of the surface format.
void render(WGPURenderPassEncoder pass, const Snapshot& snapshot, uint32_t width, uint32_t height);
// SDL renderer path (main thread): clears the renderer, draws the snapshot and presents; nothing
// for an empty snapshot.
void render_with_sdl_renderer(const Snapshot& snapshot);

// Only clears a "no cursor change" flag this layer set itself.
void set_cursor_change_blocked(bool block);

}  // namespace corvane::imgui
