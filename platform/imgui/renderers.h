// The two renderers behind the ImGui layer. The WebGPU one draws a snapshot into a render pass on
// the render worker; its device objects are made and dropped on the main thread while the worker
// is idle. The SDL one draws with the SDL 2D renderer on the Null graphics backend, on the main
// thread: an SDL renderer belongs to the thread that made it (its drawing context is current
// there). Both set the font atlas's texture id to their own texture.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "platform/imgui/snapshot.h"
#include "platform/webgpu/webgpu.h"

namespace corvane::imgui::detail {

bool webgpu_create();  // needs the WebGPU device and the surface format
void webgpu_destroy();
void webgpu_draw(WGPURenderPassEncoder pass, const DrawSnapshot& snapshot, uint32_t width, uint32_t height);

bool sdl_create(SDL_Renderer* renderer);
void sdl_destroy();
// Clears the renderer, draws the snapshot and presents.
void sdl_draw(SDL_Renderer* renderer, const DrawSnapshot& snapshot);

}  // namespace corvane::imgui::detail
