// The WebGPU instance: Dawn loaded, the instance created once, waits on its futures, Dawn's
// messages in the platform log.
#include "platform/gpu/context.h"

#include "platform/gpu/context_internal.h"
#include "portable/printable_text.h"

namespace corvane::gpu {

using namespace detail;

namespace detail {

void on_webgpu_log(uint32_t type, WGPUStringView message, void*, void*) {
  log::message(kLog, static_cast<log::Level>(log_level_for_dawn(type)), "WebGPU message: {}", text_of(message));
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

bool open_instance() {
  Context& c = context();
  std::string error;
  if (!webgpu::load({}, &error)) {
    log::error(kLog, "{}", zarn::printable_text(error));  // it names the library's path as given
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

}  // namespace detail

uint32_t log_level_for_dawn(uint32_t type) {
  switch (type) {
    case WGPULoggingType_Verbose: return static_cast<uint32_t>(log::Level::Debug);
    case WGPULoggingType_Info: return static_cast<uint32_t>(log::Level::Info);
    case WGPULoggingType_Warning: return static_cast<uint32_t>(log::Level::Warning);
    case WGPULoggingType_Error: return static_cast<uint32_t>(log::Level::Error);
    default: return static_cast<uint32_t>(log::Level::Warning);
  }
}

}  // namespace corvane::gpu
