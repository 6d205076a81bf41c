/* CorvaneConfig: what the host fills for corvane_initialize (platform/entry/corvane.h). One record
 * for C and C++: the C entry point takes it and the platform keeps its copy of the same record
 * (platform/base/config.h), so no field can be lost between two. In C++ every field starts at
 * zero, as a C host's `CorvaneConfig config = {0};` leaves it. */
#ifndef CORVANE_CONFIG_RECORD_H
#define CORVANE_CONFIG_RECORD_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
namespace corvane {
struct WindowSize;
}
#define CORVANE_ZERO {}
extern "C" {
typedef void (*CorvaneWindowCreated)(const corvane::WindowSize* size);
#else
struct WindowSize;
#define CORVANE_ZERO
typedef void (*CorvaneWindowCreated)(const struct WindowSize* size);
#endif

typedef struct CorvaneConfig {
  const char* app_name CORVANE_ZERO;     /* null: "Corvane" */
  const char* config_dir CORVANE_ZERO;   /* null: SDL's preference folder for the application */
  const char* cache_dir CORVANE_ZERO;    /* null: as config_dir */
  const char* resource_dir CORVANE_ZERO; /* null: the executable's folder */
  uint32_t backend CORVANE_ZERO;         /* a CorvaneBackend number; 0: none requested */
  uint32_t msaa_samples CORVANE_ZERO;    /* 0: 1 */
  uint16_t max_anisotropy CORVANE_ZERO;  /* 0: 16 */
  bool vsync CORVANE_ZERO;
  bool start_fullscreen CORVANE_ZERO;
  bool background_input CORVANE_ZERO;
  bool pause_when_unfocused CORVANE_ZERO;
  bool log_missing_replacements CORVANE_ZERO;
  bool allow_software_adapter CORVANE_ZERO;
  int32_t window_x CORVANE_ZERO, window_y CORVANE_ZERO; /* either negative: the system chooses */
  uint32_t window_width CORVANE_ZERO, window_height CORVANE_ZERO;
  const void* icon_pixels CORVANE_ZERO;
  uint32_t icon_width CORVANE_ZERO, icon_height CORVANE_ZERO;
  void (*log_callback)(uint32_t level, const char* module, const char* text, uint32_t length) CORVANE_ZERO;
  int32_t log_level CORVANE_ZERO;
  CorvaneWindowCreated on_window_created CORVANE_ZERO;
  bool software_fallback CORVANE_ZERO;
} CorvaneConfig;

#undef CORVANE_ZERO
#ifdef __cplusplus
}
#endif
#endif
