#include "platform/gpu/startup.h"

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/base/system_info.h"
#include "platform/gpu/context.h"
#include "platform/gpu/fallback.h"
#include "platform/gpu/vulkan_drivers.h"
#include "platform/sdl/sdl.h"
#include "platform/webgpu/installed_paths.h"
#include "platform/window/services.h"
#include "platform/window/window.h"

namespace corvane::gpu {
namespace {

constexpr log::Module kLog{"corvane"};

// True ends the attempts: this one succeeded, or `closed`: another program destroyed its window
// before it was shown. The start-up then ends as a close of the window would, with no further
// attempt (the loss may be what failed this one, and the next window would be one that the
// player did not see go).
bool attempt(const Attempt& a, bool* closed) {
  if (!window::create_window(a.backend)) return false;
  if (initialize(a.backend, a.accept_cpu, a.cpu_only)) return true;
  *closed = window::destroyed_from_outside_now();
  window::destroy_window();
  return *closed;
}

StartResult end_as_closed() {
  log::warn(kLog, "The window was destroyed by another program before it was shown: closing");
  stop_window_and_gpu();
  return {0, false, true};
}

}  // namespace

void settle_drivers_and_log_system() {
  const VulkanDriverChoice choice = choose_vulkan_drivers(&detected_adapter_names, webgpu::installed_vulkan_icd());
  log::info(kLog, "{}", describe(choice));
  system_info::log_description(choice.adapters);
}

StartResult start_window_and_gpu() {
  if (!window::initialize_video()) log::fatal(kLog, "Error initializing window");
  if (!window::register_user_events()) log::fatal(kLog, "Failed to allocate user events: {}", sdl::error());
  window::SurfaceServices surface;
  surface.resize = [](int32_t fw, int32_t fh, int32_t pw, int32_t ph) { resize_surface(fw, fh, pw, ph, false); };
  surface.recreate = [](bool force_new) { return recreate_surface(force_new); };
  window::set_surface_services(surface);

  const CorvaneConfig& c = config().record;
  bool closed = false;
  auto chosen = choose_backend(c.backend, c.allow_software_adapter, c.software_fallback,
                               [&closed](const Attempt& a) { return attempt(a, &closed); });
  if (closed) return end_as_closed();
  if (!chosen) log::fatal(kLog, "Error creating window: {}", sdl::error());
  const Context& gpu = context();
  if (gpu.backend_type == WGPUBackendType_Null && !window::create_sdl_renderer())
    log::fatal(kLog, "Failed to initialize SDL renderer: {}", sdl::error());
  // Asked before and after: a window known gone is not shown (SDL would wait for its map), and
  // one that went while SDL waited had its wait ended for it (x11_map_wait.h).
  if (!window::destroyed_from_outside_now()) window::show_window();
  if (window::destroyed_from_outside_now()) return end_as_closed();
  return {chosen->backend,
          gpu.adapter_type == WGPUAdapterType_CPU && gpu.backend_type != WGPUBackendType_Null, false};
}

void stop_window() {
  window::set_surface_services({});
  window::shutdown();
}

void stop_window_and_gpu() {
  shutdown();
  stop_window();
}

}  // namespace corvane::gpu
