// The platform's configuration as the host fills it, and the process-wide copy that start-up
// keeps. `set_config` copies the record and its strings (the caller's need not outlive the
// call); start-up runs it on the main thread, with the default folders filled in, before other
// threads read `config()`.
#pragma once
#include <cstdint>
#include <string>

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

struct WindowSize;

struct CorvaneConfig {
  const char* app_name = nullptr;
  const char* config_dir = nullptr;
  const char* cache_dir = nullptr;
  const char* resource_dir = nullptr;
  uint32_t backend = 0;
  uint32_t msaa_samples = 0;
  uint16_t max_anisotropy = 0;
  bool vsync = false;
  bool start_fullscreen = false;
  bool background_input = false;
  bool pause_when_unfocused = false;
  bool log_missing_replacements = false;
  bool allow_software_adapter = false;
  int32_t window_x = 0, window_y = 0;
  uint32_t window_width = 0, window_height = 0;
  const void* icon_pixels = nullptr;
  uint32_t icon_width = 0, icon_height = 0;
  void (*log_callback)(uint32_t level, const char* module, const char* text, uint32_t length) = nullptr;
  int32_t log_level = 0;
  void (*on_window_created)(const WindowSize*) = nullptr;
  bool software_fallback = false;
};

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
