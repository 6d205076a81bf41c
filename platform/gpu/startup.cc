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

bool attempt(const Attempt& a) {
  if (!window::create_window(a.backend)) return false;
  if (initialize(a.backend, a.accept_cpu, a.cpu_only)) return true;
  window::destroy_window();
  return false;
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
  auto chosen = choose_backend(c.backend, c.allow_software_adapter, c.software_fallback, attempt);
  if (!chosen) log::fatal(kLog, "Error creating window: {}", sdl::error());
  const Context& gpu = context();
  if (gpu.backend_type == WGPUBackendType_Null && !window::create_sdl_renderer())
    log::fatal(kLog, "Failed to initialize SDL renderer: {}", sdl::error());
  window::show_window();
  return {chosen->backend,
          gpu.adapter_type == WGPUAdapterType_CPU && gpu.backend_type != WGPUBackendType_Null};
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
