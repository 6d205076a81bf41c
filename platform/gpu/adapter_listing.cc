// The names of the adapters Dawn reports on this machine, through an instance of its own.
#include "platform/gpu/context.h"

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"

namespace corvane::gpu {

using namespace detail;


// Creates and releases its own instance, leaving the shared context's adapter alone. The list is
// empty when the library does not load or no instance can be made.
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
    // The unary plus turns the captureless lambda into a plain function pointer, which the cast
    // needs; `found` therefore travels as userdata.
    WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_found), &found, nullptr};
    WGPUFutureWaitInfo info{wgpu().InstanceRequestAdapter(instance, &options, cb), 0};
    // The wait is bounded by a timeout; a backend that gives no adapter adds no name, and the
    // instance is still released after the loop.
    if (wgpu().InstanceWaitAny(instance, 1, &info, kRequestTimeoutNs) != WGPUWaitStatus_Success || !found.adapter)
      continue;
    WGPUAdapterInfo ai{};
    if (wgpu().AdapterGetInfo(found.adapter, &ai) == WGPUStatus_Success) {
      names.push_back(fmt::format("{} ({}, {})", text_of(ai.device), backend_type_name(ai.backendType),
                                  adapter_type_name(ai.adapterType)));
      // Comes after the formatting, because the device text is a view into the members freed here.
      wgpu().AdapterInfoFreeMembers(ai);
    }
    wgpu().AdapterRelease(found.adapter);
  }
  wgpu().InstanceRelease(instance);
  return names;
}

}  // namespace corvane::gpu
