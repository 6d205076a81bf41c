/*
 * Builds the demo picture in two places: the main thread queues an encoder task and lays out the
 * panel, and the render worker later runs the task, which records the pattern's copy. The pattern
 * stays in an upload buffer between frames and is refilled when the scene size changes.
 */
#include "platform/entry/demo_scene.h"

#include <imgui.h>

#include <vector>

#include "platform/gfx/encoder_tasks.h"
#include "platform/gfx/handle.h"
#include "platform/gpu/context.h"

namespace corvane::demo {
namespace {

using gfx::Ref;
// Zero means not registered yet.
uint64_t g_type = 0;
Ref<WGPUBuffer> g_pattern;  // render worker only
uint32_t g_w = 0, g_h = 0;

// Render worker: (re)builds the pattern for the scene size and copies it into the scene target.
void copy_pattern(const gfx::EncoderTaskContext* ctx, WGPUCommandEncoder encoder, const void*, uint32_t, void*) {
  const gpu::Context& c = gpu::context();
  const uint32_t w = c.color.width, h = c.color.height;
  // WebGPU copies buffers only into single-sampled colour textures, so a multisampled scene gets
  // no pattern.
  if (w == 0 || h == 0 || c.surface_setup.sample_count > 1) return;
  // Rows in such a copy must start at multiples of 256 bytes: width 100 needs 400 bytes and gets
  // 512.
  const uint32_t pitch = (w * 4 + 255) & ~255u;
  if (!g_pattern || w != g_w || h != g_h) {
    WGPUBufferDescriptor d{};
    d.label = {"Demo Pattern", WGPU_STRLEN};
    d.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    d.size = uint64_t{pitch} * h;
    // Mapped from the start, the buffer can be filled without waiting for a map request; it must
    // be unmapped before the copy is submitted.
    d.mappedAtCreation = 1;
    g_pattern = Ref<WGPUBuffer>::adopt(webgpu::api().DeviceCreateBuffer(ctx->device, &d));
    auto* p = static_cast<uint8_t*>(webgpu::api().BufferGetMappedRange(g_pattern.get(), 0, d.size));
    const bool bgra = c.surface_setup.view_format == WGPUTextureFormat_BGRA8Unorm ||
                      c.surface_setup.view_format == WGPUTextureFormat_BGRA8UnormSrgb;
    for (uint32_t y = 0; p && y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // At 640x480, pixel (400, 100) gives 0 * 2 + 1, the top-right colour.
        const uint8_t* q = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
        uint8_t* o = p + uint64_t{y} * pitch + x * 4;
        // The copy converts nothing, so red and blue swap places here for BGRA targets.
        o[0] = bgra ? q[2] : q[0];
        o[1] = q[1];
        o[2] = bgra ? q[0] : q[2];
        o[3] = q[3];
      }
    webgpu::api().BufferUnmap(g_pattern.get());
    g_w = w;
    g_h = h;
  }
  WGPUTexelCopyBufferInfo src{{0, pitch, h}, g_pattern.get()};
  WGPUTexelCopyTextureInfo dst{c.color.texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUExtent3D extent{w, h, 1};
  gfx::wx().CommandEncoderCopyBufferToTexture(encoder, &src, &dst, &extent);
}

}  // namespace

void draw_demo_frame(uint64_t frame) {
  if (!g_type) g_type = gfx::register_encoder_task_type({"Demo pattern", &copy_pattern, nullptr, nullptr});
  gfx::push_encoder_task(g_type, nullptr, 0);
  ImGui::SetNextWindowPos(ImVec2(kPanelX, kPanelY));
  ImGui::SetNextWindowSize(ImVec2(kPanelW, kPanelH));
  ImGui::Begin("Corvane", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize);
  ImGui::Text("Frame %llu", static_cast<unsigned long long>(frame));
  ImGui::TextUnformatted("Platform demo");
  ImGui::End();
}

void release_demo() {
  // The encoder task type goes with the renderer; a new start registers it again.
  g_type = 0;
  g_pattern.reset();
  g_w = g_h = 0;
}

}  // namespace corvane::demo
