#include "platform/imgui/imgui_layer.h"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <cmath>

#include "platform/base/injected_faults.h"
#include "platform/base/log.h"
#include "platform/imgui/imgui_files.h"
#include "platform/imgui/key_releases.h"
#include "platform/imgui/renderers.h"
#include "platform/imgui/snapshot.h"
#include "platform/sdl/sdl.h"
#include "platform/worker/render_worker.h"
#include "portable/printable_text.h"

namespace corvane::imgui {
namespace {

constexpr log::Module kLog{"corvane::imgui"};
// Render scales this close to 1 count as none.
constexpr float kScaleTolerance = 0.0001f;

struct State {
  bool context = false, platform_backend = false, renderer = false;
  SDL_Renderer* sdl_renderer = nullptr;  // set: the SDL renderer path
  bool frame_open = false, cursor_flag_ours = false;
  float display_scale = 0.0f;  // WebGPU path: the window's scale at the last frame start
  std::string ini_path, log_path;
  // imgui.ini is there but could not be read: it is the user's, kept as it is (never replaced
  // by a layout that did not start from it).
  bool ini_kept = false;
  DeferredKeyReleases key_releases;  // so that a key tapped within one frame is seen down
};
State g;
InjectedFaults g_renderer_failures;

// The renderer of the path in use; false when it could not be made.
bool create_renderer() {
  if (g_renderer_failures.take()) return false;
  return g.sdl_renderer ? detail::sdl_create(g.sdl_renderer) : detail::webgpu_create();
}

void hand_on_due_key_releases() {
  for (const SDL_Event& release : g.key_releases.take_due()) ImGui_ImplSDL2_ProcessEvent(&release);
}

void save_settings() {
  ImGui::GetIO().WantSaveIniSettings = false;
  if (g.ini_kept) return;
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  if (!write_text_file(g.ini_path, std::string_view(text, size)))
    log::warn(kLog, "Failed to write {}: {}", zarn::printable_text(g.ini_path), sdl::error());
}

// The WebGPU objects hold the font atlas; a new atlas (after a display-scale change the
// application may rebuild its fonts) needs them made again, once the worker no longer draws.
void rebuild_webgpu_objects() {
  gfx::render_worker::wait_idle();
  g.renderer = create_renderer();
  if (!g.renderer) log::fatal(kLog, "Failed to create the ImGui renderer again for the new fonts");
}

}  // namespace

// Declared for tests in platform/imgui/testing/faults.h.
void inject_renderer_failures(uint32_t count) { g_renderer_failures.set(count); }

void initialize(const std::string& config_dir, const std::string& cache_dir) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  g.context = true;
  g.ini_path = config_dir + "/imgui.ini";
  g.log_path = cache_dir + "/imgui.log";
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // loaded and saved here, through the file helpers
  io.LogFilename = g.log_path.c_str();
  std::string problem;
  if (std::optional<std::string> ini = read_text_file(g.ini_path, &problem)) {
    ImGui::LoadIniSettingsFromMemory(ini->data(), ini->size());
  } else if (!problem.empty()) {
    g.ini_kept = true;
    log::warn(kLog, "Window layout file '{}' is {}: the menus start from their default layout, and the file is left "
              "as it is (the layout is not saved at exit)", zarn::printable_text(g.ini_path), problem);
  }
}

bool initialize_backends(SDL_Window* window, SDL_Renderer* sdl_renderer) {
  if (!g.context) return false;
  g.sdl_renderer = sdl_renderer;
  if (window)
    g.platform_backend = sdl_renderer ? ImGui_ImplSDL2_InitForSDLRenderer(window) : ImGui_ImplSDL2_InitForVulkan(window);
  g.renderer = create_renderer();
  return g.renderer;
}

bool uses_sdl_renderer() { return g.sdl_renderer != nullptr; }

void shutdown() {
  if (!g.context) return;
  if (g.frame_open) ImGui::EndFrame();
  save_settings();
  if (g.sdl_renderer)
    detail::sdl_destroy();
  else
    detail::webgpu_destroy();
  if (g.platform_backend) ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g = State{};
}

void handle_event(const SDL_Event& event) {
  if (!g.platform_backend) return;
  hand_on_due_key_releases();
  // SDL 2's renderer converts mouse coordinates to its render coordinates itself, so the event
  // goes on unchanged on both paths.
  if (g.key_releases.pass(event)) ImGui_ImplSDL2_ProcessEvent(&event);
}

void new_frame(const WindowSize& size) {
  if (!g.context || g.frame_open) return;
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 display(static_cast<float>(size.width), static_cast<float>(size.height));
  ImVec2 fb_scale(1, 1);
  if (size.width > 0 && size.height > 0)
    fb_scale = ImVec2(static_cast<float>(size.pixel_width) / size.width, static_cast<float>(size.pixel_height) / size.height);
  if (g.sdl_renderer) {
    float sx = 0.0f, sy = 0.0f;
    SDL_RenderGetScale(g.sdl_renderer, &sx, &sy);
    if (sx > 0.0f && sy > 0.0f && (std::fabs(sx - 1.0f) > kScaleTolerance || std::fabs(sy - 1.0f) > kScaleTolerance)) {
      int ow = 0, oh = 0;
      SDL_GetRendererOutputSize(g.sdl_renderer, &ow, &oh);
      display = ImVec2(static_cast<float>(ow) / sx, static_cast<float>(oh) / sy);
      fb_scale = ImVec2(sx, sy);
    }
    g.display_scale = size.scale;
  } else {
    const bool scale_changed = g.display_scale > 0.0f && size.scale != g.display_scale;
    g.display_scale = size.scale;
    if (g.renderer && (scale_changed || !io.Fonts->IsBuilt())) rebuild_webgpu_objects();
  }
  if (g.platform_backend) {
    hand_on_due_key_releases();
    ImGui_ImplSDL2_NewFrame();
  }
  io.DisplaySize = display;
  io.DisplayFramebufferScale = fb_scale;
  if (io.DeltaTime <= 0) io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  g.key_releases.frame_started();
  g.frame_open = true;
}

bool frame_open() { return g.frame_open; }

Snapshot snapshot_draw_data() {
  if (!g.frame_open) return nullptr;
  ImGui::Render();
  g.frame_open = false;
  if (ImGui::GetIO().WantSaveIniSettings) save_settings();
  ImDrawData* d = ImGui::GetDrawData();
  auto snap = std::make_shared<DrawSnapshot>();
  if (!d || !d->Valid) return snap;
  snap->display_pos = d->DisplayPos;
  snap->display_size = d->DisplaySize;
  snap->framebuffer_scale = ImGui::GetIO().DisplayFramebufferScale;
  for (int i = 0; i < d->CmdListsCount; ++i) snap->lists.push_back(d->CmdLists[i]->CloneOutput());
  return snap;
}

size_t draw_list_count(const Snapshot& s) { return s ? s->lists.size() : 0; }

void render(WGPURenderPassEncoder pass, const Snapshot& s, uint32_t width, uint32_t height) {
  if (!s || s->lists.empty() || !g.renderer || g.sdl_renderer) return;
  detail::webgpu_draw(pass, *s, width, height);
}

void render_with_sdl_renderer(const Snapshot& s) {
  if (!s || s->lists.empty() || !g.renderer || !g.sdl_renderer) return;
  detail::sdl_draw(g.sdl_renderer, *s);
}

void set_cursor_change_blocked(bool block) {
  if (!g.context) return;
  ImGuiIO& io = ImGui::GetIO();
  if (block) {
    if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    g.cursor_flag_ours = true;
  } else if (g.cursor_flag_ours) {
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    g.cursor_flag_ours = false;
  }
}

}  // namespace corvane::imgui
