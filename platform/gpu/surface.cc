// The window surface: created, configured with the scene targets, released and re-created; and
// the start-up step that sets up the surface (or the headless size) and the targets.
#include "platform/gpu/context.h"

#include "platform/base/config.h"
#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"
#include "platform/sdl/sdl.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace corvane::gpu {

using namespace detail;

namespace {

// Refills the context's format and present-mode lists for the current surface and adapter. A
// surface that reports none of either counts as a failure, so the choices made from these lists in
// set_up_targets have at least one entry to pick from.
bool read_surface_capabilities() {
  Context& c = context();
  WGPUSurfaceCapabilities caps{};
  if (wgpu().SurfaceGetCapabilities(c.surface, c.adapter, &caps) != WGPUStatus_Success) {
    log::error(kLog, "Failed to get surface capabilities: {}", "Error");
    return false;
  }
  c.surface_formats.assign(caps.formats, caps.formats + caps.formatCount);
  c.present_modes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
  // The arrays in `caps` belong to the WebGPU implementation and end with this call, so the lists
  // are copied before it and the checks below read the copies.
  wgpu().SurfaceCapabilitiesFreeMembers(caps);
  if (c.surface_formats.empty()) {
    log::error(kLog, "Surface has no formats");
    return false;
  }
  if (c.present_modes.empty()) {
    log::error(kLog, "Surface has no present modes");
    return false;
  }
  return true;
}

}  // namespace

namespace detail {

// The surface (or the headless size), the presentation pipelines and the scene targets.
bool set_up_targets() {
  Context& c = context();
  const ConfigCopy& cfg = config();
  c.vsync = cfg.record.vsync;
  SurfaceSetup& s = c.surface_setup;
  // Starts again from the defaults, so nothing chosen by an earlier set-up, such as
  // `scene_normals`, carries over.
  s = SurfaceSetup{};
  // A configured 0 stands for unset here: it gives 1 sample, and 16 for the anisotropy below,
  // while another value passes through as it is.
  s.sample_count = cfg.record.msaa_samples ? cfg.record.msaa_samples : 1;
  s.max_anisotropy = cfg.record.max_anisotropy ? cfg.record.max_anisotropy : 16;
  int32_t fw, fh, pw, ph;
  if (c.headless) {
    s.config.format = s.view_format = kHeadlessFormat;
    fw = pw = static_cast<int32_t>(g_options.width);
    fh = ph = static_cast<int32_t>(g_options.height);
    // A window without native handles gives its own size, so a run without a display draws
    // what the same window would.
    if (!g_options.headless && window::get_sdl_window()) {
      const WindowSize size = window::get_window_size();
      fw = size.fb_width;
      fh = size.fb_height;
      pw = size.pixel_width;
      ph = size.pixel_height;
    }
  } else {
    if (!read_surface_capabilities()) return false;
    SurfaceFormatChoice format = choose_surface_format(c.surface_formats);
    uint32_t present = choose_present_mode(c.present_modes, c.vsync, c.backend_type);
    log::info(kLog, "Using surface format {}, present mode {}", texture_format_name(format.view_format),
              present_mode_name(present));
    s.config.format = format.configure_format;
    s.view_format = format.view_format;
    s.config.presentMode = present;
    WindowSize size = window::get_window_size();
    fw = size.fb_width;
    fh = size.fb_height;
    pw = size.pixel_width;
    ph = size.pixel_height;
  }
  s.config.usage = WGPUTextureUsage_RenderAttachment;
  s.config.alphaMode = WGPUCompositeAlphaMode_Auto;
  // The hook is optional and runs once the formats and the sample count are settled. If it fails,
  // release_presentation() is called before the set-up gives up.
  if (g_presentation.create && !g_presentation.create()) {
    log::error(kLog, "Failed to create the presentation pipelines");
    release_presentation();
    return false;
  }
  // configure_surface releases the old targets and does not wait itself, so the render worker must
  // have finished with them first. resize_surface and recreate_surface keep the same order.
  gfx::render_worker::wait_idle();
  configure_surface(fw, fh, pw, ph, true);
  // configure_surface returns nothing and leaves early on a size of zero, so the colour texture is
  // what shows whether targets exist.
  if (!c.color.texture) {
    log::error(kLog, "Failed to create the scene targets");
    return false;
  }
  return true;
}

}  // namespace detail

bool create_surface() {
  Context& c = context();
  SDL_Window* window = window::get_sdl_window();
  if (!window) {
    log::error(kLog, "Failed to create surface: no window");
    return false;
  }
  // The old surface goes before the new one is made, so after a failure below the context holds no
  // surface at all.
  if (c.surface) wgpu().SurfaceRelease(c.surface);
  c.surface = nullptr;
  // A new surface is not configured yet. Zero matches no size that configure_surface accepts, so
  // its next call cannot take the shortcut for an unchanged size.
  c.configured_width = c.configured_height = 0;
  auto handles = sdl::x11_handles(window);
  if (!handles) {
    log::error(kLog, "Failed to create surface: {}", sdl::error());
    return false;
  }
  WGPUSurfaceSourceXlibWindow source{};
  source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  source.display = handles->display;
  source.window = handles->window;
  WGPUSurfaceDescriptor desc{};
  desc.nextInChain = &source.chain;
  desc.label = sv("Surface");
  c.surface = wgpu().InstanceCreateSurface(c.instance, &desc);
  if (!c.surface) {
    log::error(kLog, "Failed to create surface");
    return false;
  }
  return true;
}

// Takes two sizes: `fw` by `fh` for the scene targets and `pw` by `ph` for the surface. With 1280,
// 720, 2560 and 1440 the surface is configured at 2560x1440 while the targets are made at
// 1280x720. The caller must have brought the render worker to rest.
void configure_surface(int32_t fw, int32_t fh, int32_t pw, int32_t ph, bool force) {
  Context& c = context();
  // Headless passes without a surface: the sizes are recorded and the targets made, and only the
  // SurfaceConfigure step is left out. A zero or negative size leaves the present state untouched.
  if ((!c.surface && !c.headless) || !c.device || fw <= 0 || fh <= 0 || pw <= 0 || ph <= 0) return;
  const bool same = c.configured_width == static_cast<uint32_t>(pw) && c.configured_height == static_cast<uint32_t>(ph) &&
                    c.color.width == static_cast<uint32_t>(fw) && c.color.height == static_cast<uint32_t>(fh) &&
                    c.color.texture;
  if (same && !force) return;
  // Views of the old targets die with them, whether the size changed or the re-creation was
  // forced: the caches that hold such views are emptied first.
  for (auto reset : g_cache_resets) reset();
  c.configured_width = static_cast<uint32_t>(pw);
  c.configured_height = static_cast<uint32_t>(ph);
  if (c.surface) {
    WGPUSurfaceConfiguration config = c.surface_setup.config;
    config.device = c.device;
    config.width = c.configured_width;
    config.height = c.configured_height;
    const uint32_t view_format = c.surface_setup.view_format;
    // WebGPU needs a view format other than the surface's own to be announced at configuration.
    // `config` only points at the local `view_format`, which therefore has to live until
    // SurfaceConfigure returns.
    if (view_format != config.format) {
      config.viewFormatCount = 1;
      config.viewFormats = &view_format;
    }
    wgpu().SurfaceConfigure(c.surface, &config);
  }
  create_targets(static_cast<uint32_t>(fw), static_cast<uint32_t>(fh));
}

void resize_surface(int32_t fw, int32_t fh, int32_t pw, int32_t ph, bool force) {
  gfx::render_worker::wait_idle();
  configure_surface(fw, fh, pw, ph, force);
}

// Gives up the surface alone: the device and the scene targets stay, and recreate_surface can make
// a new surface on them later.
void release_surface() {
  gfx::render_worker::wait_idle();
  Context& c = context();
  if (c.surface) wgpu().SurfaceRelease(c.surface);
  c.surface = nullptr;
  c.configured_width = c.configured_height = 0;
}

// True once a surface is configured at the window's current size. A window that cannot be
// presented to loses its surface here, and a later call, finding none, creates it anew even
// without `force_new`.
bool recreate_surface(bool force_new) {
  gfx::render_worker::wait_idle();
  Context& c = context();
  if (!c.instance || !c.device) return false;
  if (c.headless) return false;
  if (!window::is_presentable()) {
    release_surface();
    return false;
  }
  if (force_new || !c.surface) {
    if (!create_surface()) return false;
  }
  WindowSize size = window::get_window_size();
  // A surface created just above stays in the context unconfigured when the window has no area; a
  // later call with a real size configures it.
  if (size.fb_width <= 0 || size.fb_height <= 0 || size.pixel_width <= 0 || size.pixel_height <= 0) return false;
  configure_surface(size.fb_width, size.fb_height, size.pixel_width, size.pixel_height, true);
  return c.configured_width != 0;
}

}  // namespace corvane::gpu
