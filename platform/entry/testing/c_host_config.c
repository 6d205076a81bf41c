/* Test support: CorvaneConfig records as a host written in C fills them, through the C entry
 * header alone. Compiled as C, so the record the C++ side reads was laid out by a C compiler. */
#include "platform/entry/corvane.h"

const uint8_t c_host_icon[4] = {1, 2, 3, 4};

void c_host_log(uint32_t level, const char* module, const char* text, uint32_t length) {
  (void)level;
  (void)module;
  (void)text;
  (void)length;
}

void c_host_window_created(const struct WindowSize* size) { (void)size; }

/* Every field set, each to a value no other field of its type has. */
CorvaneConfig c_host_filled_config(void) {
  const CorvaneConfig c = {
      .app_name = "C host",
      .config_dir = "/c-host/config",
      .cache_dir = "/c-host/cache",
      .resource_dir = "/c-host/resources",
      .backend = 4,
      .msaa_samples = 8,
      .max_anisotropy = 4,
      .vsync = true,
      .start_fullscreen = true,
      .background_input = true,
      .pause_when_unfocused = true,
      .log_missing_replacements = true,
      .allow_software_adapter = true,
      .window_x = -7,
      .window_y = 11,
      .window_width = 1024,
      .window_height = 700,
      .icon_pixels = c_host_icon,
      .icon_width = 2,
      .icon_height = 3,
      .log_callback = &c_host_log,
      .log_level = 3,
      .on_window_created = &c_host_window_created,
      .software_fallback = true,
  };
  return c;
}

CorvaneConfig c_host_zeroed_config(void) {
  CorvaneConfig c = {0};
  return c;
}
