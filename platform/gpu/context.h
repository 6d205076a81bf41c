// The process-wide WebGPU state on Dawn: instance, adapter, device, queue, the window surface
// and its configuration, the feature flags and the scene targets.
//
// Who calls what:
// - Start-up (main thread): `initialize` once per backend attempt; a failed attempt leaves the
//   instance and may be followed by another `initialize`. `shutdown` releases everything.
// - Surface changes (main thread only, never the render worker): `configure_surface`,
//   `resize_surface`, `create_surface`, `release_surface`, `recreate_surface`; each first waits
//   until the render worker is idle.
// - Frame code on any thread reads `context()` handles after `ready()` turned true; the handles
//   stay valid until the next surface or target change, which only happens while the render
//   worker is idle. Dawn serialises concurrent calls (ImplicitDeviceSynchronization) when the
//   adapter offers it: see `Context::implicit_sync`.
// Headless mode (`InitOptions::headless`): no window and no surface; the targets have the fixed
// format kHeadlessFormat and the size given. GPU tests use it, and every backend falls into it on
// a window without native handles (SDL's offscreen driver, a run without a display), with the
// window's size: frames are drawn into the targets and never shown (the Null backend begins none).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webgpu/loader.h"

namespace corvane::gpu {

constexpr uint32_t kHeadlessFormat = WGPUTextureFormat_RGBA8Unorm;
constexpr uint32_t kImmediateSize = 64;

struct RenderTarget {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
  uint32_t width = 0, height = 0;
};

struct SurfaceSetup {
  WGPUSurfaceConfiguration config{};  // format = the configured (offered) format
  uint32_t view_format = 0;           // format of the targets and of views of the surface
  uint32_t depth_format = WGPUTextureFormat_Depth32Float;
  uint32_t sample_count = 1;
  uint16_t max_anisotropy = 16;
  bool scene_normals = false;
};

struct Context {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUSurface surface = nullptr;
  uint32_t backend_type = WGPUBackendType_Undefined;
  uint32_t adapter_type = WGPUAdapterType_Unknown;
  std::string adapter_name;
  std::vector<uint32_t> surface_formats, present_modes;
  SurfaceSetup surface_setup;
  uint32_t configured_width = 0, configured_height = 0;  // surface size last configured
  bool vsync = false;
  bool headless = false;
  // Feature flags: offered by the adapter and requested.
  bool core_features = false, dual_source_blending = false, bc_compression = false, astc_compression = false,
       component_swizzle = false, implicit_sync = false;
  // 64 bytes of immediate data per draw (`var<immediate>`); false: the renderer uses its
  // dynamic-offset uniform block instead.
  bool immediate_data = false;
  uint32_t min_uniform_alignment = 256, min_storage_alignment = 256;
  // maxTextureDimension2D of the device (WebGPU's default before one exists): images read from
  // files are refused above it before anything is computed from their sizes.
  uint32_t max_texture_side = 8192;
  std::atomic<bool> ready{false};
  // Dawn lost the device without ending the process (with the window another program destroyed).
  // Nothing is encoded on it any more: this Dawn deadlocks in the error path of an encoder call
  // on a lost device, which takes the device's lock that the call holds.
  std::atomic<bool> lost{false};
  RenderTarget color, resolve, depth, normals;
  uint64_t target_generation = 0;  // counts target rebuilds: views of an older one are stale
};

Context& context();
inline bool ready() { return context().ready.load(std::memory_order_acquire); }
inline bool lost() { return context().lost.load(std::memory_order_acquire); }

struct InitOptions {
  bool headless = false;
  uint32_t width = 640, height = 480;  // headless target size
  bool validation = false;             // tests: keep Dawn's validation on
};
void set_init_options(const InitOptions& options);

// One backend attempt (backend number 1..8). False: logged, nothing fatal.
bool initialize(uint32_t backend, bool accept_cpu, bool cpu_only);
void shutdown();

bool create_surface();
void release_surface();
bool recreate_surface(bool force_new);  // false when it configured nothing
void configure_surface(int32_t fb_width, int32_t fb_height, int32_t pixel_width, int32_t pixel_height, bool force);
void resize_surface(int32_t fb_width, int32_t fb_height, int32_t pixel_width, int32_t pixel_height, bool force);

// Called whenever the targets are replaced (forced or resized): caches holding views of the old
// targets drop them. Owners register once at start-up.
void add_target_cache_reset(void (*reset)());

// The presentation objects (pipelines, layouts, uniform buffer): each backend attempt creates
// them once its device and surface format exist, and a failure fails that attempt; they are
// released with the device. Installed once by the entry points; null functions: none.
struct PresentationObjects {
  bool (*create)() = nullptr;
  void (*release)() = nullptr;
};
void set_presentation_objects(const PresentationObjects& objects);

// Makes sure the scene normals target exists: true when it does (now or already). Only a device
// with core features and limits and a single-sampled scene of a known size can have one; once
// created, every later target rebuild makes it again. Main thread, while the worker does not
// replace targets (frame begin).
bool create_normals_texture();

// Runs `work` inside error scopes for validation, out-of-memory and internal errors and waits for
// their verdicts: the text of the first error raised, or nullopt when there was none. WebGPU
// reports most failures this way (the call itself returns a valid-looking object). Any thread
// with a device.
std::optional<std::string> first_error_of(const std::function<void()>& work);

// Blob cache behind Dawn's cache callbacks; null functions: no cache.
struct BlobCache {
  size_t (*load)(const void* key, size_t key_size, void* value, size_t value_size) = nullptr;
  void (*store)(const void* key, size_t key_size, const void* value, size_t value_size) = nullptr;
  void (*close)() = nullptr;
};
void set_blob_cache(const BlobCache& cache);

// Names of the Vulkan adapters Dawn reports on this machine (hardware and CPU),
// through a short-lived instance of its own; empty when Dawn cannot be loaded.
std::vector<std::string> detected_adapter_names();

// Dawn's log types 1..4 map to debug..error; an unknown type maps to warning.
uint32_t log_level_for_dawn(uint32_t logging_type);

}  // namespace corvane::gpu
