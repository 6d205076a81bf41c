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
#include "platform/gx/draw_services.h"
#include "platform/gx/fifo_process.h"
#include "platform/gx/pipelines.h"
#include "platform/imgui/imgui_input.h"
#include "platform/imgui/imgui_layer.h"
#include "platform/input/gamepad.h"
#include "platform/input/router_sdl.h"
#include "platform/present/present.h"
#include "platform/texture/subsystem.h"
#include "platform/texture/texture_invalidation.h"
#include "platform/window/efb.h"
#include "platform/window/services.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace {

constexpr corvane::log::Module kLog{"corvane"};

struct EntryState {
  bool initialized = false;
  bool first_poll = false;  // the controller layer starts at the first poll
  bool frame_begun = false;
};
EntryState g;

// A folder SDL hands out (freed here), without its trailing separators; "." when SDL has none.
std::string sdl_folder(char* path) {
  std::string out = path ? path : ".";
  SDL_free(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The copy keeps its folders filled in: the preference folders are asked for only once the
// application name is settled, and the resource folder defaults to the executable's.
void copy_config_with_folders(const CorvaneConfig& in) {
  using corvane::set_config;
  set_config(in);
  const std::string app = corvane::config().app_name;
  const std::string config_dir = in.config_dir ? in.config_dir : sdl_folder(SDL_GetPrefPath(nullptr, app.c_str()));
  const std::string cache_dir = in.cache_dir ? in.cache_dir : sdl_folder(SDL_GetPrefPath(nullptr, app.c_str()));
  const std::string resource_dir = in.resource_dir ? in.resource_dir : sdl_folder(SDL_GetBasePath());
  CorvaneConfig record = in;
  record.config_dir = config_dir.c_str();
  record.cache_dir = cache_dir.c_str();
  record.resource_dir = resource_dir.c_str();
  set_config(record);
}

// What the event pump hands out: gamepads to the gamepad table and the router, routed input
// to the router's layers (ImGui's among them), the rest to ImGui.
void install_input_services() {
  using namespace corvane;
  window::InputServices in;
  in.controller_added = &gamepad::controller_added;
  in.controller_removed = &gamepad::controller_removed;
  in.handles_event = &input::handles_event;
  in.handle_event = &input::handle_event;
  in.add_gamepad = [](uint32_t id) { input::add_gamepad(id); };
  in.remove_gamepad = &input::remove_gamepad;
  in.release_gamepad = &input::release_gamepad;
  in.focus_lost = &input::detail::focus_lost;
  in.flush = &input::flush;
  in.update = &input::update;
  in.imgui_event = &imgui::handle_event;
  window::set_input_services(in);
  input::set_cursor_listener(&imgui::set_cursor_change_blocked);
  imgui::register_layer();
}

}  // namespace

extern "C" CorvaneInfo corvane_initialize(const CorvaneConfig* config) {
  using namespace corvane;
  const ::CorvaneConfig zero{};
  const ::CorvaneConfig& in = config ? *config : zero;
  log::configure(in.log_callback, in.log_level);
  copy_config_with_folders(in);
  log::info(kLog, "Corvane initializing");
  gpu::settle_drivers_and_log_system();

  gpu::set_presentation_objects({&gpu::init_presentation, &gpu::shutdown_presentation});
  // Before the device: Dawn's blob cache callbacks are installed with it.
  gx::install_pipelines();
  const gpu::StartResult started = gpu::start_window_and_gpu();
  if (started.closed) {
    gpu::set_presentation_objects({});
    CorvaneInfo closed{};
    closed.closed = true;
    closed.config_dir = corvane::config().config_dir.c_str();
    closed.cache_dir = corvane::config().cache_dir.c_str();
    closed.resource_dir = corvane::config().resource_dir.c_str();
    return closed;
  }
  // The first pinned thread: it fixes the processors the render worker and FIFO processor share.
  configure_current_thread({"Main thread", 1, true});
  texture::install();
  gx::install_draw_assembly();
  gfx::init_shared_buffers();
  // After the main thread: the processor is pinned to the set the main thread fixed.
  gfx::fifo::init();
  imgui::initialize(corvane::config().config_dir, corvane::config().cache_dir);
  const WindowSize size = window::get_window_size();
  log::info(kLog, "Using framebuffer size {}x{} scale {}", size.fb_width, size.fb_height, size.scale);
  if (in.on_window_created) in.on_window_created(&size);
  install_input_services();
  // Without it the setup menu and every overlay would be drawn into nothing.
  if (!imgui::initialize_backends(window::get_sdl_window(), window::get_sdl_renderer()))
    log::fatal(kLog, "Failed to create the ImGui renderer");
  g.initialized = true;
  g.first_poll = true;
  set_backend_in_use(started.backend);

  const ConfigCopy& copy = corvane::config();
  CorvaneInfo info{};
  info.backend = started.backend;
  info.config_dir = copy.config_dir.c_str();
  info.cache_dir = copy.cache_dir.c_str();
  info.window = window::get_sdl_window();
  info.window_size = size;
  info.software_adapter = started.software_adapter;
  info.resource_dir = copy.resource_dir.c_str();
  return info;
}

extern "C" const CorvaneEvent* corvane_poll_events(void) {
  using namespace corvane;
  if (g.first_poll) {
    g.first_poll = false;
    // SDL reports the connected gamepads in this and later pumps (unless the start-up has
    // opened those present at launch already).
    if (!gamepad::initialized()) gamepad::initialize();
  }
  gx::take_scale_mode();
  return window::poll_events();
}

extern "C" bool corvane_begin_frame(void) {
  using namespace corvane;
  if (!g.initialized || g.frame_begun) return false;
  if (!window::is_presentable()) {
    gpu::release_surface();
    return false;
  }
  if (window::is_inactive()) return false;
  const gpu::Context& c = gpu::context();
  if (c.headless) {
    // Without a surface the frame is drawn into the targets alone; the Null backend draws nothing.
    if (c.backend_type == WGPUBackendType_Null) return false;
  } else {
    // Only this thread replaces the surface; the worker asks for it.
    if (gpu::take_new_surface_request()) gpu::recreate_surface(true);
    if (!c.surface && !gpu::recreate_surface(true)) return false;
  }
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
  // The processor is idle after the flush; the frame is still open for finished replacements.
  gx::texture_cache_end_frame(texture::side().cache);
  gfx::finish();
  imgui::Snapshot snapshot = imgui::snapshot_draw_data();
  const gpu::Context& c = gpu::context();
  const WGPUExtent3D shown = gpu::efb_display_extent();
  const gpu::FittedViewport viewport = gpu::fit_rect(c.configured_width, c.configured_height, shown.width, shown.height);
  gpu::Overlay overlay;
  if (!imgui::uses_sdl_renderer() && imgui::draw_list_count(snapshot) > 0)
    overlay = [snapshot](WGPURenderPassEncoder pass, uint32_t w, uint32_t h) { imgui::render(pass, snapshot, w, h); };
  gfx::end_frame(gpu::make_present_callback(viewport, std::move(overlay)));
  // The SDL renderer draws on the thread that made it, while the worker runs the frame.
  if (imgui::uses_sdl_renderer()) imgui::render_with_sdl_renderer(snapshot);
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
  gpu::shutdown();
  gamepad::shutdown();
  gpu::stop_window();
  gpu::set_presentation_objects({});
  window::set_input_services({});
  input::set_cursor_listener(nullptr);
  imgui::unregister_layer();
  g = EntryState{};
}
