// The adapter request of a backend attempt, and whether the attempt keeps the adapter it got.
#include "platform/gpu/context.h"

#include <cstdlib>
#include <string>

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"

namespace corvane::gpu {

using namespace detail;

namespace {

// Filled in by on_adapter_request through the userdata pointer. `ran` separates a callback that
// never arrived from one that arrived with a failure, which the error logs of request_adapter tell
// apart.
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
  // The message view is valid only during the callback, so its text is copied for the logs written
  // after the wait.
  r->message = text_of(message);
  if (status == WGPURequestStatus_Success) {
    r->adapter = adapter;
    return;
  }
  log::warn(kLog, "Adapter request failed: {}: {}", request_status_name(status), r->message);
  if (adapter) wgpu().AdapterRelease(adapter);
}

// Only the first character counts: "1" and "10" switch it on, while "true", an empty value or an
// unset variable do not.
bool env_starts_with_1(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}

}  // namespace

namespace detail {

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
  // With WaitAnyOnly the callback fires from within a wait on this future, so `request` is filled
  // in by the time wait() reports success.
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
    // The callback may have delivered an adapter even though the wait did not succeed. It has not
    // reached the context yet, so its reference is dropped here.
    if (request.adapter) wgpu().AdapterRelease(request.adapter);
    return false;
  }
  // A successful wait only means that the future completed; the request itself may still have been
  // refused, which leaves the adapter null.
  if (!request.adapter) {
    if (request.ran)
      log::error(kLog, "Failed to create adapter: request status {}, message: {}", request_status_name(request.status),
                 request.message);
    else
      log::error(kLog, "Failed to create adapter: request callback did not complete");
    return false;
  }
  // The context takes over the reference here; keep_adapter gives it back if it turns the adapter
  // down.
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
  // The text views in `info` point into memory that this call frees, so the names are copied into
  // strings beforehand.
  wgpu().AdapterInfoFreeMembers(info);
  const bool is_cpu = adapter_type == WGPUAdapterType_CPU;
  // Clears the pointer along with the release, so that the context does not hold a dangling
  // adapter after a rejected attempt.
  auto reject = [&] {
    wgpu().AdapterRelease(c.adapter);
    c.adapter = nullptr;
    return false;
  };
  // `backend` is the caller's backend number, whereas adapter_backend is a WebGPU backend type;
  // is_hardware_backend expects the former.
  if (env_starts_with_1("CORVANE_TEST_SKIP_HARDWARE") && is_hardware_backend(backend) && !is_cpu) {
    log::warn(kLog, "Ignoring hardware adapter {} (test switch CORVANE_TEST_SKIP_HARDWARE=1)", device_name);
    return reject();
  }
  if (cpu_only && !is_cpu) {
    log::warn(kLog, "Ignoring adapter {}: not a CPU adapter", device_name);
    return reject();
  }
  // cpu_only does not imply accept_cpu: with backend 4, cpu_only true and accept_cpu false, a CPU
  // adapter passes the check above and is rejected here.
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

}  // namespace detail

}  // namespace corvane::gpu
