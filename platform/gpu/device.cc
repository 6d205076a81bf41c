// The device request: Dawn's toggles, the blob cache hand-over, the device's callbacks, and the
// probe of whether shaders accept immediate data.
#include "platform/gpu/context.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"
#include "platform/window/window.h"

namespace corvane::gpu {

using namespace detail;

namespace {

void on_uncaptured_error(const WGPUDevice*, uint32_t type, WGPUStringView message, void*, void*) {
  if (ready()) log::fatal(kLog, "WebGPU error {}: {}", type, text_of(message));
  log::warn(kLog, "WebGPU error {}: {}", type, text_of(message));
}

const char* lost_with(window::Loss loss) {
  switch (loss) {
    case window::Loss::destroyed: return "Device lost with the window, which another program destroyed";
    case window::Loss::display_lost:
      return "Device lost with the X display (the X server ended or closed the connection)";
    case window::Loss::unknown:
      return "Device lost, and the X server takes no new connection to say whether the window is still there: "
             "closing as if it were gone";
    case window::Loss::present: break;
  }
  return "Device lost";
}

void on_device_lost(const WGPUDevice*, uint32_t reason, WGPUStringView message, void*, void*) {
  // Releasing the device reports it lost as destroyed: that is our own doing, not a loss.
  if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) {
    log::debug(kLog, "Device released: {}", text_of(message));
    return;
  }
  // This Dawn loses the device with the surface when a present meets the window gone: another
  // program destroyed it (a close request, which the next pump reports), or the X display went
  // (the main thread's next use of its connection ends the process); a server that takes no new
  // connection to say which counts as the window's end. What the lost device is asked meanwhile
  // does nothing.
  if (const window::Loss loss = window::confirm_loss_from_outside(); loss != window::Loss::present) {
    log::warn(kLog, "{}: {}", lost_with(loss), text_of(message));
    context().lost.store(true, std::memory_order_release);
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

}  // namespace

namespace detail {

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

}  // namespace detail

}  // namespace corvane::gpu
