#include "platform/entry/corvane.h"

#include <SDL2/SDL.h>

#include <string>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/base/thread.h"
#include "platform/gfx/frame.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/services.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/gpu/fallback.h"
#include "platform/gpu/startup.h"
#include "platform/gx/fifo_process.h"
#include "platform/imgui/imgui_layer.h"
#include "platform/present/present.h"
#include "platform/texture/subsystem.h"
#include "platform/window/services.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace {

constexpr corvane::log::Module kLog{"corvane"};

struct EntryState {
  std::string config_dir, cache_dir, resource_dir;
  bool initialized = false;
  bool frame_begun = false;
};
EntryState g;

std::string pref_path(const std::string& app) {
  char* p = SDL_GetPrefPath(nullptr, app.c_str());
  std::string out = p ? p : ".";
  SDL_free(p);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

corvane::CorvaneConfig to_record(const CorvaneConfig& c) {
  corvane::CorvaneConfig r;
  r.app_name = c.app_name;
  r.config_dir = c.config_dir;
  r.cache_dir = c.cache_dir;
  r.resource_dir = c.resource_dir;
  r.backend = c.backend;
  r.msaa_samples = c.msaa_samples;
  r.max_anisotropy = c.max_anisotropy;
  r.vsync = c.vsync;
  r.start_fullscreen = c.start_fullscreen;
  r.background_input = c.background_input;
  r.pause_when_unfocused = c.pause_when_unfocused;
  r.log_missing_replacements = c.log_missing_replacements;
  r.allow_software_adapter = c.allow_software_adapter;
  r.window_x = c.window_x;
  r.window_y = c.window_y;
  r.window_width = c.window_width;
  r.window_height = c.window_height;
  r.icon_pixels = c.icon_pixels;
  r.icon_width = c.icon_width;
  r.icon_height = c.icon_height;
  r.log_callback = c.log_callback;
  r.log_level = c.log_level;
  r.on_window_created = c.on_window_created;
  r.software_fallback = c.software_fallback;
  return r;
}

void imgui_event(const SDL_Event& event) { corvane::imgui::handle_event(event); }

}  // namespace

extern "C" CorvaneInfo corvane_initialize(const CorvaneConfig* config) {
  using namespace corvane;
  const ::CorvaneConfig zero{};
  const ::CorvaneConfig& in = config ? *config : zero;
  log::configure(in.log_callback, in.log_level);
  set_config(to_record(in));
  log::info(kLog, "Corvane initializing");
  const std::string app = corvane::config().app_name;
  g.config_dir = in.config_dir ? in.config_dir : pref_path(app);
  g.cache_dir = in.cache_dir ? in.cache_dir : pref_path(app);
  if (in.resource_dir) {
    g.resource_dir = in.resource_dir;
  } else {
    char* base = SDL_GetBasePath();
    g.resource_dir = base ? base : ".";
    SDL_free(base);
  }
  window::InputServices input;
  input.imgui_event = &imgui_event;
  window::set_input_services(input);
  gfx::fifo::init();  // the "Corvane FIFO processor" waits for the first published commands

  const gpu::StartResult started = gpu::start_window_and_gpu();
  configure_current_thread({"Main thread", 1, true});
  texture::install();
  gfx::init_shared_buffers();
  if (!gpu::init_presentation()) log::fatal(kLog, "Failed to create the presentation pipelines");
  imgui::initialize(g.config_dir, g.cache_dir);
  const WindowSize size = window::get_window_size();
  log::info(kLog, "Using framebuffer size {}x{} scale {}", size.fb_width, size.fb_height, size.scale);
  if (in.on_window_created) in.on_window_created(&size);
  imgui::initialize_backends(window::get_sdl_window());
  g.initialized = true;

  CorvaneInfo info{};
  info.backend = started.backend;
  info.config_dir = g.config_dir.c_str();
  info.cache_dir = g.cache_dir.c_str();
  info.window = window::get_sdl_window();
  info.window_size = size;
  info.software_adapter = started.software_adapter;
  return info;
}

extern "C" const CorvaneEvent* corvane_poll_events(void) {
  corvane::gx::take_scale_mode();
  return corvane::window::poll_events();
}

extern "C" bool corvane_begin_frame(void) {
  using namespace corvane;
  if (!g.initialized || g.frame_begun) return false;
  if (!window::is_presentable()) {
    gpu::release_surface();
    return false;
  }
  if (window::is_inactive()) return false;
  // Only this thread replaces the surface; the worker asks for it.
  if (gpu::take_new_surface_request()) gpu::recreate_surface(true);
  if (!gpu::context().surface && !gpu::recreate_surface(true)) return false;
  const WindowSize size = window::get_window_size();
  if (!gfx::begin_frame()) return false;
  gfx::fifo::begin_frame();
  // Started only now, so a skipped frame leaves no ImGui frame open.
  imgui::new_frame(size);
  g.frame_begun = true;
  return true;
}

extern "C" void corvane_end_frame(void) {
  using namespace corvane;
  if (!g.frame_begun) return;
  g.frame_begun = false;
  gfx::fifo::flush();  // every GX command of the frame is recorded before the last pass closes
  gfx::fifo::end_frame();
  gfx::finish();
  imgui::Snapshot snapshot = imgui::snapshot_draw_data();
  const gpu::Context& c = gpu::context();
  const WGPUExtent3D shown = gpu::efb_display_extent();
  const gpu::FittedViewport viewport = gpu::fit_rect(c.configured_width, c.configured_height, shown.width, shown.height);
  gpu::Overlay overlay;
  if (imgui::draw_list_count(snapshot) > 0)
    overlay = [snapshot](WGPURenderPassEncoder pass, uint32_t w, uint32_t h) { imgui::render(pass, snapshot, w, h); };
  gfx::end_frame(gpu::make_present_callback(viewport, std::move(overlay)));
}

extern "C" void corvane_shutdown(void) {
  using namespace corvane;
  if (!g.initialized) return;
  if (g.frame_begun) corvane_end_frame();
  // The processor records into frames: it stops before the worker drains them.
  gfx::fifo::shutdown();
  // Device objects go only once the worker has drawn everything that uses them.
  gfx::render_worker::wait_idle();
  imgui::shutdown();
  gfx::shutdown_shared_buffers();
  gpu::shutdown_presentation();
  gpu::stop_window_and_gpu();
  window::set_input_services({});
  g = EntryState{};
}
