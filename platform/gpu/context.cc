// The context record, the setters, one backend attempt (`initialize`) and `shutdown`; the steps
// live in the files context_internal.h names.
#include "platform/gpu/context.h"

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"
#include "platform/sdl/sdl.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace corvane::gpu {

using namespace detail;

namespace {

void drop_attempt() {
  Context& c = context();
  release_presentation();
  release_target(c.color);
  release_target(c.resolve);
  release_target(c.depth);
  release_target(c.normals);
  // Surface before device: the other order crashes in Dawn's Vulkan swap-chain teardown.
  if (c.surface) wgpu().SurfaceRelease(c.surface);
  if (c.queue) wgpu().QueueRelease(c.queue);
  if (c.device) wgpu().DeviceRelease(c.device);
  if (c.adapter) wgpu().AdapterRelease(c.adapter);
  c.surface = nullptr;
  c.queue = nullptr;
  c.device = nullptr;
  c.adapter = nullptr;
  c.configured_width = c.configured_height = 0;
}

}  // namespace

namespace detail {

InitOptions g_options;
BlobCache g_blob_cache;
PresentationObjects g_presentation;
std::vector<void (*)()> g_cache_resets;

void release_presentation() {
  if (g_presentation.release) g_presentation.release();
}

}  // namespace detail

Context& context() {
  static Context c;
  return c;
}

void set_init_options(const InitOptions& options) { g_options = options; }
void set_blob_cache(const BlobCache& cache) { g_blob_cache = cache; }
void set_presentation_objects(const PresentationObjects& objects) { g_presentation = objects; }
void add_target_cache_reset(void (*reset)()) { g_cache_resets.push_back(reset); }

bool initialize(uint32_t backend, bool accept_cpu, bool cpu_only) {
  Context& c = context();
  if (!open_instance()) return false;
  drop_attempt();
  c.lost.store(false, std::memory_order_release);
  const uint32_t type = backend_type_for(backend);
  // A window without native handles (SDL's offscreen video driver, a run without a display) has
  // no surface: the device draws into its targets alone, as headless mode does. The Null
  // backend draws nothing there, so its frames never begin.
  SDL_Window* window = window::get_sdl_window();
  c.headless = g_options.headless || (window && !sdl::x11_handles(window));
  log::info(kLog, "Attempting to initialize {}", backend_type_name(type));
  if (!c.headless && !create_surface()) return false;

  if (!request_adapter(type) || !keep_adapter(backend, accept_cpu, cpu_only)) return false;
  WGPUCompatibilityModeLimits compat{};
  const WGPULimits limits = choose_limits(&compat);
  if (!request_device(choose_features(), limits) || !set_up_targets()) return false;
  c.ready.store(true, std::memory_order_release);
  return true;
}

void shutdown() {
  Context& c = context();
  c.ready.store(false, std::memory_order_release);
  gfx::render_worker::wait_idle();
  drop_attempt();
  c.surface_setup.scene_normals = false;
  if (c.instance) wgpu().InstanceRelease(c.instance);
  c.instance = nullptr;
  if (g_blob_cache.close) g_blob_cache.close();
}

}  // namespace corvane::gpu
