#include "platform/gpu/context.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/gpu/choices.h"
#include "platform/gpu/texture_with_view.h"
#include "platform/sdl/sdl.h"
#include "platform/window/window.h"
#include "platform/worker/render_worker.h"

namespace corvane::gpu {
namespace {

constexpr log::Module kLog{"corvane::gpu"};
constexpr uint64_t kRequestTimeoutNs = 5'000'000'000ull;

InitOptions g_options;
BlobCache g_blob_cache;
PresentationObjects g_presentation;
std::vector<void (*)()> g_cache_resets;

const webgpu::Api& wgpu() { return webgpu::api(); }

WGPUStringView sv(const char* text) { return {text, WGPU_STRLEN}; }
std::string_view text_of(WGPUStringView s) {
  if (!s.data) return {};
  return s.length == WGPU_STRLEN ? std::string_view(s.data) : std::string_view(s.data, s.length);
}

void on_webgpu_log(uint32_t type, WGPUStringView message, void*, void*) {
  log::message(kLog, static_cast<log::Level>(log_level_for_dawn(type)), "WebGPU message: {}", text_of(message));
}

void on_uncaptured_error(const WGPUDevice*, uint32_t type, WGPUStringView message, void*, void*) {
  if (ready()) log::fatal(kLog, "WebGPU error {}: {}", type, text_of(message));
  log::warn(kLog, "WebGPU error {}: {}", type, text_of(message));
}

void on_device_lost(const WGPUDevice*, uint32_t reason, WGPUStringView message, void*, void*) {
  // Releasing the device reports it lost as destroyed: that is our own doing, not a loss.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) {
    log::debug(kLog, "Device released: {}", text_of(message));
    return;
  }
  if (ready()) log::fatal(kLog, "Device lost: {}", text_of(message));
  log::warn(kLog, "Device lost: {}", text_of(message));
}

size_t load_blob(const void* key, size_t key_size, void* value, size_t value_size, void*) {
  return g_blob_cache.load ? g_blob_cache.load(key, key_size, value, value_size) : 0;
}
void store_blob(const void* key, size_t key_size, const void* value, size_t value_size, void*) {
  if (g_blob_cache.store) g_blob_cache.store(key, key_size, value, value_size);
}

struct AdapterRequest {
  bool ran = false;
  uint32_t status = 0;
  std::string message;
  WGPUAdapter adapter = nullptr;
};
void on_adapter_request(uint32_t status, WGPUAdapter adapter, WGPUStringView message, void* ud, void*) {
  auto* r = static_cast<AdapterRequest*>(ud);
  r->ran = true;
  r->status = status;
  r->message = text_of(message);
  if (status == WGPURequestStatus_Success) {
    r->adapter = adapter;
    return;
  }
  log::warn(kLog, "Adapter request failed: {}: {}", request_status_name(status), r->message);
  if (adapter) wgpu().AdapterRelease(adapter);
}

struct DeviceRequest {
  bool ran = false;
  WGPUDevice device = nullptr;
};
void on_device_request(uint32_t status, WGPUDevice device, WGPUStringView message, void* ud, void*) {
  auto* r = static_cast<DeviceRequest*>(ud);
  r->ran = true;
  if (status == WGPURequestStatus_Success) {
    r->device = device;
    return;
  }
  log::warn(kLog, "Device request failed: {}", text_of(message));
  if (device) wgpu().DeviceRelease(device);
}

// Timed waits, the "allow_unsafe_apis" toggle, no backend validation, and Dawn's own messages (a
// Vulkan driver that fails to load, say) in the platform log.
WGPUInstance create_instance() {
  WGPUDawnInstanceDescriptor dawn{};
  dawn.sType = WGPUSType_DawnInstanceDescriptor;
  dawn.backendValidationLevel = WGPUDawnBackendValidationLevel_Disabled;
  dawn.loggingCallbackInfo.callback = reinterpret_cast<void*>(&on_webgpu_log);
  const char* enabled[] = {"allow_unsafe_apis"};
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.chain.next = reinterpret_cast<const WGPUChainedStruct*>(&dawn);
  toggles.enabledToggleCount = 1;
  toggles.enabledToggles = enabled;
  WGPUInstanceDescriptor desc{};
  desc.nextInChain = &toggles.chain;
  desc.capabilities.timedWaitAnyEnable = 1;
  desc.capabilities.timedWaitAnyMaxCount = 1;
  return wgpu().CreateInstance(&desc);
}

uint32_t wait(WGPUFuture future) {
  WGPUFutureWaitInfo info{future, 0};
  return wgpu().InstanceWaitAny(context().instance, 1, &info, kRequestTimeoutNs);
}

void release_target(RenderTarget& t) {
  if (t.sampler) wgpu().SamplerRelease(t.sampler);
  if (t.view) wgpu().TextureViewRelease(t.view);
  if (t.texture) wgpu().TextureRelease(t.texture);
  t = {};
}

RenderTarget make_target(const char* label, uint32_t format, uint32_t w, uint32_t h, uint32_t samples,
                         WGPUFlags usage, bool sampler) {
  const TextureWithView made = create_texture_with_view(label, format, w, h, samples, usage);
  RenderTarget t;
  t.texture = made.texture;
  t.view = made.view;
  t.width = w;
  t.height = h;
  if (t.texture && sampler)
    t.sampler = create_target_sampler(format == WGPUTextureFormat_Depth32Float ? "Depth sampler" : "Render sampler");
  return t;
}

void create_targets(uint32_t fw, uint32_t fh) {
  Context& c = context();
  const SurfaceSetup& s = c.surface_setup;
  const WGPUFlags color_usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  ++c.target_generation;
  release_target(c.color);
  c.color = make_target("Render texture", s.view_format, fw, fh, s.sample_count, color_usage, true);
  release_target(c.resolve);
  c.resolve = make_target("Render texture", s.view_format, fw, fh, 1, color_usage, true);
  release_target(c.depth);
  c.depth = make_target("Depth texture", s.depth_format, fw, fh, s.sample_count,
                        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding, true);
  release_target(c.normals);
  if (s.scene_normals)
    c.normals = make_target("Scene normals", WGPUTextureFormat_RGB10A2Unorm, fw, fh, 1,
                            WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, false);
}

bool env_starts_with_1(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

bool read_surface_capabilities() {
  Context& c = context();
  WGPUSurfaceCapabilities caps{};
  if (wgpu().SurfaceGetCapabilities(c.surface, c.adapter, &caps) != WGPUStatus_Success) {
    log::error(kLog, "Failed to get surface capabilities: {}", "Error");
    return false;
  }
  c.surface_formats.assign(caps.formats, caps.formats + caps.formatCount);
  c.present_modes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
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

void release_presentation() {
  if (g_presentation.release) g_presentation.release();
}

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

Context& context() {
  static Context c;
  return c;
}

void set_init_options(const InitOptions& options) { g_options = options; }
void set_blob_cache(const BlobCache& cache) { g_blob_cache = cache; }
void set_presentation_objects(const PresentationObjects& objects) { g_presentation = objects; }
void add_target_cache_reset(void (*reset)()) { g_cache_resets.push_back(reset); }

uint32_t log_level_for_dawn(uint32_t type) {
  switch (type) {
    case WGPULoggingType_Verbose: return static_cast<uint32_t>(log::Level::Debug);
    case WGPULoggingType_Info: return static_cast<uint32_t>(log::Level::Info);
    case WGPULoggingType_Warning: return static_cast<uint32_t>(log::Level::Warning);
    case WGPULoggingType_Error: return static_cast<uint32_t>(log::Level::Error);
    default: return static_cast<uint32_t>(log::Level::Warning);
  }
}

std::vector<std::string> detected_adapter_names() {
  std::vector<std::string> names;
  if (!webgpu::load({}, nullptr)) return names;
  WGPUInstance instance = create_instance();
  if (!instance) return names;
  for (uint32_t type : {WGPUBackendType_Vulkan}) {
    WGPURequestAdapterOptions options{};
    options.featureLevel = WGPUFeatureLevel_Compatibility;
    options.backendType = type;
    struct Found {
      WGPUAdapter adapter = nullptr;
    } found;
    auto on_found = [](uint32_t status, WGPUAdapter adapter, WGPUStringView, void* ud, void*) {
      if (status == WGPURequestStatus_Success)
        static_cast<Found*>(ud)->adapter = adapter;
      else if (adapter)
        webgpu::api().AdapterRelease(adapter);
    };
    WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_found), &found, nullptr};
    WGPUFutureWaitInfo info{wgpu().InstanceRequestAdapter(instance, &options, cb), 0};
    if (wgpu().InstanceWaitAny(instance, 1, &info, kRequestTimeoutNs) != WGPUWaitStatus_Success || !found.adapter)
      continue;
    WGPUAdapterInfo ai{};
    if (wgpu().AdapterGetInfo(found.adapter, &ai) == WGPUStatus_Success) {
      names.push_back(fmt::format("{} ({}, {})", text_of(ai.device), backend_type_name(ai.backendType),
                                  adapter_type_name(ai.adapterType)));
      wgpu().AdapterInfoFreeMembers(ai);
    }
    wgpu().AdapterRelease(found.adapter);
  }
  wgpu().InstanceRelease(instance);
  return names;
}

bool create_surface() {
  Context& c = context();
  SDL_Window* window = window::get_sdl_window();
  if (!window) {
    log::error(kLog, "Failed to create surface: no window");
    return false;
  }
  if (c.surface) wgpu().SurfaceRelease(c.surface);
  c.surface = nullptr;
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

namespace {

// ---- Start-up steps, in the order initialize runs them ------------------------------------------

bool open_instance() {
  Context& c = context();
  std::string error;
  if (!webgpu::load({}, &error)) {
    log::error(kLog, "{}", error);
    return false;
  }
  if (!c.instance) {
    log::info(kLog, "Creating WebGPU instance");
    c.instance = create_instance();
    if (!c.instance) {
      log::error(kLog, "Failed to create WebGPU instance");
      return false;
    }
  }
  return true;
}

bool request_adapter(uint32_t type) {
  Context& c = context();
  // On this platform no adapter can be chosen by LUID, and Dawn's fallback-adapter option never
  // yields one; a CPU-only attempt therefore asks normally and keeps only a CPU adapter.
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Compatibility;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.backendType = type;
  options.compatibleSurface = c.surface;
  log::info(kLog, "Requesting adapter\n  Feature level: {}\n  Power preference: {}\n  Backend: {}\n  Compatible surface: {}",
            "Compatibility", "HighPerformance", backend_type_name(type), c.surface ? "yes" : "no");
  AdapterRequest request;
  WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(&on_adapter_request), &request,
                      nullptr};
  const uint32_t status = wait(wgpu().InstanceRequestAdapter(c.instance, &options, cb));
  if (status != WGPUWaitStatus_Success) {
    if (request.ran)
      log::error(kLog, "Failed to create adapter: wait status {}, request status {}, message: {}",
                 wait_status_name(status), request_status_name(request.status), request.message);
    else
      log::error(kLog, "Failed to create adapter: wait status {}, request callback did not complete",
                 wait_status_name(status));
    if (request.adapter) wgpu().AdapterRelease(request.adapter);
    return false;
  }
  if (!request.adapter) {
    if (request.ran)
      log::error(kLog, "Failed to create adapter: request status {}, message: {}", request_status_name(request.status),
                 request.message);
    else
      log::error(kLog, "Failed to create adapter: request callback did not complete");
    return false;
  }
  c.adapter = request.adapter;
  return true;
}

// The adapter's description, and whether this attempt keeps it: a CPU adapter only when
// asked for or accepted, a hardware one never under the test switch.
bool keep_adapter(uint32_t backend, bool accept_cpu, bool cpu_only) {
  Context& c = context();
  WGPUAdapterInfo info{};
  wgpu().AdapterGetInfo(c.adapter, &info);
  std::string device_name(text_of(info.device));
  if (device_name.empty()) device_name = "Unknown";
  std::string description(text_of(info.description));
  if (description.empty()) description = "Unknown";
  const uint32_t adapter_type = info.adapterType, adapter_backend = info.backendType;
  wgpu().AdapterInfoFreeMembers(info);
  const bool is_cpu = adapter_type == WGPUAdapterType_CPU;
  auto reject = [&] {
    wgpu().AdapterRelease(c.adapter);
    c.adapter = nullptr;
    return false;
  };
  if (env_starts_with_1("CORVANE_TEST_SKIP_HARDWARE") && is_hardware_backend(backend) && !is_cpu) {
    log::warn(kLog, "Ignoring hardware adapter {} (test switch CORVANE_TEST_SKIP_HARDWARE=1)", device_name);
    return reject();
  }
  if (cpu_only && !is_cpu) {
    log::warn(kLog, "Ignoring adapter {}: not a CPU adapter", device_name);
    return reject();
  }
  if (!accept_cpu && is_hardware_backend(backend) && is_cpu) {
    log::warn(kLog, "Ignoring CPU adapter: {}", device_name);
    return reject();
  }
  c.backend_type = adapter_backend;
  c.adapter_type = adapter_type;
  c.adapter_name = device_name;
  log::info(kLog, "Graphics adapter information\n  API: {}\n  Device: {} ({})\n  Driver: {}",
            backend_type_name(adapter_backend), device_name, adapter_type_name(adapter_type), description);
  return true;
}

// The limits asked of the device; they chain `compat`, which must outlive the device request.
WGPULimits choose_limits(WGPUCompatibilityModeLimits* compat) {
  Context& c = context();
  WGPULimits adapter_limits{};
  wgpu().AdapterGetLimits(c.adapter, &adapter_limits);
  c.immediate_data = adapter_limits.maxImmediateSize != WGPU_LIMIT_U32_UNDEFINED &&
                     adapter_limits.maxImmediateSize >= kImmediateSize;
  log::info(kLog, "Adapter offers {} bytes of immediate data", adapter_limits.maxImmediateSize);
  WGPULimits limits =
      required_limits(adapter_limits, c.immediate_data ? kImmediateSize : WGPU_LIMIT_U32_UNDEFINED, compat);
  c.min_uniform_alignment = limits.minUniformBufferOffsetAlignment;
  c.min_storage_alignment = limits.minStorageBufferOffsetAlignment;
  c.max_texture_side = limits.maxTextureDimension2D;
  log::info(kLog,
            "Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n  maxTextureDimension3D: {}\n"
            "  maxTextureArrayLayers: {}\n  maxStorageBuffersPerShaderStage: {}\n  minUniformBufferOffsetAlignment: {}\n"
            "  minStorageBufferOffsetAlignment: {}\n  maxImmediateSize: {}",
            limits.maxTextureDimension1D, limits.maxTextureDimension2D, limits.maxTextureDimension3D,
            limits.maxTextureArrayLayers, limits.maxStorageBuffersPerShaderStage, limits.minUniformBufferOffsetAlignment,
            limits.minStorageBufferOffsetAlignment, limits.maxImmediateSize);
  return limits;
}

std::vector<uint32_t> choose_features() {
  Context& c = context();
  c.core_features = c.dual_source_blending = c.bc_compression = c.astc_compression = c.component_swizzle = false;
  std::vector<uint32_t> features;
  WGPUSupportedFeatures offered{};
  wgpu().AdapterGetFeatures(c.adapter, &offered);
  bool offers_implicit_sync = false;
  for (size_t i = 0; i < offered.featureCount; ++i) {
    uint32_t f = offered.features[i];
    bool* flag = nullptr;
    switch (f) {
      case WGPUFeatureName_CoreFeaturesAndLimits: flag = &c.core_features; break;
      case WGPUFeatureName_TextureCompressionBC: flag = &c.bc_compression; break;
      case WGPUFeatureName_TextureCompressionASTC: flag = &c.astc_compression; break;
      case WGPUFeatureName_DualSourceBlending: flag = &c.dual_source_blending; break;
      case WGPUFeatureName_TextureComponentSwizzle: flag = &c.component_swizzle; break;
      case WGPUFeatureName_ImplicitDeviceSynchronization: offers_implicit_sync = true; break;
      default: break;
    }
    if (flag) {
      *flag = true;
      features.push_back(f);
    }
  }
  wgpu().SupportedFeaturesFreeMembers(offered);
  const char* sync_env = std::getenv("CORVANE_IMPLICIT_DEVICE_SYNC");
  if (sync_env && std::string_view(sync_env) == "0")
    log::info(kLog, "ImplicitDeviceSynchronization not requested (CORVANE_IMPLICIT_DEVICE_SYNC=0)");
  else if (offers_implicit_sync)
    features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
  else
    log::warn(kLog, "ImplicitDeviceSynchronization is not offered by the adapter: Dawn calls are not serialized");
  std::string names;
  for (uint32_t f : features) names += fmt::format("\n  {}", feature_name(f));
  log::info(kLog, "Enabling features: {}", names);
  return features;
}

// Some backends (Null among them) offer the immediate-data limit while their WGSL compiler refuses
// the address space: there every shader would fail, so the per-draw block takes the uniform path.
bool shaders_accept_immediate_data() {
  Context& c = context();
  const std::string code = "var<immediate> probe: vec4f;\n@fragment\nfn fs_main() -> @location(0) vec4f {\n"
                           "    return probe;\n}\n";
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = {code.c_str(), code.size()};
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &wgsl.chain;
  d.label = {"Immediate data probe", WGPU_STRLEN};
  const std::optional<std::string> error = first_error_of([&] {
    if (WGPUShaderModule m = wgpu().DeviceCreateShaderModule(c.device, &d)) wgpu().ShaderModuleRelease(m);
  });
  if (error) log::info(kLog, "Immediate data is not available to shaders, per-draw values go through a uniform: {}", *error);
  return !error;
}

bool request_device(const std::vector<uint32_t>& features, const WGPULimits& limits) {
  Context& c = context();
  std::vector<const char*> enabled = {"disable_robustness", "use_user_defined_labels_in_backend",
                                      "disable_symbol_renaming", "enable_immediate_error_handling",
                                      "gl_allow_context_on_multi_threads"};
  if (!g_options.validation) enabled.push_back("skip_validation");
  const char* disabled[] = {"timestamp_quantization", "use_spirv_reconvergence_mode", "use_dxc"};
  WGPUDawnCacheDeviceDescriptor cache{};
  cache.chain.sType = WGPUSType_DawnCacheDeviceDescriptor;
  cache.isolationKey = {"", 0};
  cache.loadDataFunction = load_blob;
  cache.storeDataFunction = store_blob;
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.chain.next = &cache.chain;
  toggles.enabledToggleCount = enabled.size();
  toggles.enabledToggles = enabled.data();
  toggles.disabledToggleCount = std::size(disabled);
  toggles.disabledToggles = disabled;
  WGPUDeviceDescriptor dd{};
  dd.nextInChain = &toggles.chain;
  dd.requiredFeatureCount = features.size();
  dd.requiredFeatures = features.data();
  dd.requiredLimits = &limits;
  dd.deviceLostCallbackInfo = {nullptr, WGPUCallbackMode_AllowSpontaneous, reinterpret_cast<void*>(&on_device_lost),
                               nullptr, nullptr};
  dd.uncapturedErrorCallbackInfo = {nullptr, reinterpret_cast<void*>(&on_uncaptured_error), nullptr, nullptr};
  DeviceRequest device_request;
  WGPUCallbackInfo dcb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(&on_device_request),
                       &device_request, nullptr};
  const uint32_t status = wait(wgpu().AdapterRequestDevice(c.adapter, &dd, dcb));
  if (status != WGPUWaitStatus_Success) {
    log::error(kLog, "Failed to create device: {}", wait_status_name(status));
    if (device_request.device) wgpu().DeviceRelease(device_request.device);
    return false;
  }
  if (!device_request.device) return false;
  c.device = device_request.device;
  wgpu().DeviceSetLoggingCallback(c.device, {nullptr, reinterpret_cast<void*>(&on_webgpu_log), nullptr, nullptr});
  c.implicit_sync = wgpu().DeviceHasFeature(c.device, WGPUFeatureName_ImplicitDeviceSynchronization) != 0;
  log::info(kLog, "ImplicitDeviceSynchronization: {}", c.implicit_sync ? "enabled" : "disabled");
  c.queue = wgpu().DeviceGetQueue(c.device);
  if (c.immediate_data && !shaders_accept_immediate_data()) c.immediate_data = false;
  return true;
}

// The surface (or the headless size), the presentation pipelines and the scene targets.
bool set_up_targets() {
  Context& c = context();
  const ConfigCopy& cfg = config();
  c.vsync = cfg.record.vsync;
  SurfaceSetup& s = c.surface_setup;
  s = SurfaceSetup{};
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
  if (g_presentation.create && !g_presentation.create()) {
    log::error(kLog, "Failed to create the presentation pipelines");
    release_presentation();
    return false;
  }
  gfx::render_worker::wait_idle();
  configure_surface(fw, fh, pw, ph, true);
  if (!c.color.texture) {
    log::error(kLog, "Failed to create the scene targets");
    return false;
  }
  return true;
}

}  // namespace

bool initialize(uint32_t backend, bool accept_cpu, bool cpu_only) {
  Context& c = context();
  if (!open_instance()) return false;
  drop_attempt();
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

void configure_surface(int32_t fw, int32_t fh, int32_t pw, int32_t ph, bool force) {
  Context& c = context();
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

void release_surface() {
  gfx::render_worker::wait_idle();
  Context& c = context();
  if (c.surface) wgpu().SurfaceRelease(c.surface);
  c.surface = nullptr;
  c.configured_width = c.configured_height = 0;
}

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
  if (size.fb_width <= 0 || size.fb_height <= 0 || size.pixel_width <= 0 || size.pixel_height <= 0) return false;
  configure_surface(size.fb_width, size.fb_height, size.pixel_width, size.pixel_height, true);
  return c.configured_width != 0;
}

bool create_normals_texture() {
  Context& c = context();
  if (c.normals.texture) return true;
  const SurfaceSetup& s = c.surface_setup;
  if (!c.device || !c.core_features || s.sample_count > 1 || c.color.width == 0 || c.color.height == 0) return false;
  c.normals = make_target("Scene normals", WGPUTextureFormat_RGB10A2Unorm, c.color.width, c.color.height, 1,
                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, false);
  if (!c.normals.texture) return false;
  c.surface_setup.scene_normals = true;
  return true;
}

std::optional<std::string> first_error_of(const std::function<void()>& work) {
  Context& c = context();
  static constexpr uint32_t kFilters[] = {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory,
                                          WGPUErrorFilter_Internal};
  for (uint32_t filter : kFilters) wgpu().DevicePushErrorScope(c.device, filter);
  work();
  std::optional<std::string> first;
  struct Verdict {
    bool ran = false;
    uint32_t type = 0;
    std::string message;
  };
  // Scopes pop innermost first; each is waited for on its own so none is left pending.
  for (size_t i = 0; i < std::size(kFilters); ++i) {
    Verdict v;
    auto on_pop = [](uint32_t status, uint32_t type, WGPUStringView message, void* ud, void*) {
      auto* out = static_cast<Verdict*>(ud);
      out->ran = true;
      out->type = status == WGPUPopErrorScopeStatus_Success ? type : WGPUErrorType_Unknown;
      out->message = text_of(message);
    };
    WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_pop), &v, nullptr};
    const uint32_t waited = wait(wgpu().DevicePopErrorScope(c.device, cb));
    if (first) continue;
    if (waited != WGPUWaitStatus_Success || !v.ran)
      first = fmt::format("error scope not resolved (wait status {})", wait_status_name(waited));
    else if (v.type != WGPUErrorType_NoError)
      first = v.message.empty() ? fmt::format("error type {}", v.type) : v.message;
  }
  return first;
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
