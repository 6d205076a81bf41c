// WebGPU error scopes around a piece of work.
#include "platform/gpu/context.h"

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"

namespace corvane::gpu {

using namespace detail;


// Pushes one scope per filter around `work`, then pops all three and returns the text of the first
// failure met, or nullopt when none reports one.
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
      // A pop that did not succeed says nothing about the work, so its type becomes Unknown and is
      // reported below instead of being read as NoError.
      out->type = status == WGPUPopErrorScopeStatus_Success ? type : WGPUErrorType_Unknown;
      out->message = text_of(message);
    };
    // With WaitAnyOnly the callback runs only inside a wait on this future, so it cannot write to
    // `v` after the loop body has ended.
    WGPUCallbackInfo cb{nullptr, WGPUCallbackMode_WaitAnyOnly, reinterpret_cast<void*>(+on_pop), &v, nullptr};
    const uint32_t waited = wait(wgpu().DevicePopErrorScope(c.device, cb));
    // The remaining scopes must still be popped once an error is found, so only the reporting
    // stops. Internal was pushed last and pops first, so its error wins over one from Validation.
    if (first) continue;
    if (waited != WGPUWaitStatus_Success || !v.ran)
      first = fmt::format("error scope not resolved (wait status {})", wait_status_name(waited));
    else if (v.type != WGPUErrorType_NoError)
      first = v.message.empty() ? fmt::format("error type {}", v.type) : v.message;
  }
  return first;
}

}  // namespace corvane::gpu
