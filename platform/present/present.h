// Presentation: at the end of every frame, on the render worker, the displayed part of the scene
// target is resampled bilinearly to the fitted size, copied into the surface texture
// centred with black bars, the overlay (ImGui) drawn on top, the frame's single command buffer
// submitted, the surface presented, and the post-submit callbacks run whatever happened.
// Surface trouble is never mended here: the worker asks the main thread (reconfigure through the
// window's user event, a new surface through `take_new_surface_request`).
// init/shutdown: main thread, after the device exists / before it goes. The rest: render worker.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gfx/frame.h"
#include "platform/gfx/records.h"
#include "platform/present/fit.h"

namespace corvane::gpu {

// Creates the pipelines, their layouts and the uniform buffer inside WebGPU error scopes; false
// when any of them failed (logged). Each backend attempt runs it (gpu::set_presentation_objects).
bool init_presentation();
void shutdown_presentation();

// Draws into a pass on the presented target (ImGui); may be empty.
using Overlay = std::function<void(WGPURenderPassEncoder pass, uint32_t width, uint32_t height)>;

// The part of the presented source that holds the displayed EFB.
WGPUExtent3D efb_display_extent();

// Records the resample, the letterboxed copy into `target` and the overlay pass.
void record_presentation(WGPUCommandEncoder encoder, WGPUTextureView target, uint32_t target_width,
                         uint32_t target_height, const FittedViewport& viewport, const Overlay& overlay);

// Where the presented image goes. The real one wraps the window surface; tests supply their own.
struct SurfaceTarget {
  virtual ~SurfaceTarget() = default;
  virtual bool exists() = 0;
  virtual bool presentable() = 0;
  // The current texture's status; on SuccessOptimal also a view and its size.
  virtual uint32_t acquire(gfx::Ref<WGPUTextureView>* view, uint32_t* width, uint32_t* height) = 0;
  virtual bool present() = 0;  // false: the present failed
  virtual void request_reconfigure() = 0;  // the surface stays; its configuration is redone
  virtual void request_new_surface() = 0;  // the surface is released and made again
};
SurfaceTarget& window_surface();

// The presentation run of one frame (steps in present.cc).
void present_frame(SurfaceTarget& surface, gfx::Ref<WGPUCommandEncoder> encoder,
                   std::vector<std::function<void()>> callbacks, const FittedViewport& viewport, const Overlay& overlay);
gfx::PresentCallback make_present_callback(FittedViewport viewport, Overlay overlay);

// Main thread, at frame begin: true once after the worker found the surface lost or broken.
bool take_new_surface_request();

}  // namespace corvane::gpu
