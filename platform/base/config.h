// The platform's configuration as the host fills it, and the process-wide copy that start-up
// keeps. `set_config` copies the record and its strings (the caller's need not outlive the
// call); start-up runs it on the main thread, with the default folders filled in, before other
// threads read `config()`.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/config_record.h"

namespace corvane {

// Backend numbers; 0 in a request means none is requested.
enum CorvaneBackend : uint32_t {
  CorvaneBackend_D3D11 = 1,
  CorvaneBackend_D3D12 = 2,
  CorvaneBackend_Metal = 3,
  CorvaneBackend_Vulkan = 4,
  CorvaneBackend_OpenGL = 5,
  CorvaneBackend_OpenGLES = 6,
  CorvaneBackend_WebGPU = 7,
  CorvaneBackend_Null = 8,
};

// The record the host fills, the very type the C entry points take: one record, so every field
// the host sets reaches the copy.
using CorvaneConfig = ::CorvaneConfig;

// The copy with its strings owned; `app_name` defaults to "Corvane", `msaa_samples` to 1 and
// `max_anisotropy` to 16.
struct ConfigCopy {
  CorvaneConfig record;
  std::string app_name, config_dir, cache_dir, resource_dir;
};

void set_config(const CorvaneConfig& config);
const ConfigCopy& config();
// The end of start-up stores the backend that won the fallback into the copy.
void set_backend_in_use(uint32_t backend);

}  // namespace corvane
