/* The platform layer's C entry points. The host fills a CorvaneConfig, calls corvane_initialize
 * once on the main thread, then per image: corvane_poll_events, and when corvane_begin_frame
 * returns true, its drawing followed by corvane_end_frame. corvane_shutdown ends it all.
 * Every function runs on the main thread. Start-up failures are fatal (logged, then abort). */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/base/config_record.h"

#ifdef __cplusplus
#include "platform/window/events.h"
using corvane::CorvaneEvent;
using corvane::WindowSize;
extern "C" {
#else
typedef struct WindowSize {
  int32_t width, height;
  int32_t fb_width, fb_height;
  int32_t pixel_width, pixel_height;
  float scale;
} WindowSize;
typedef struct CorvaneEvent CorvaneEvent;
#endif

typedef struct SDL_Window SDL_Window;

/* 1 D3D11, 2 D3D12, 3 Metal, 4 Vulkan, 5 OpenGL, 6 OpenGLES, 7 WebGPU, 8 Null; 0: none requested. */
typedef uint32_t CorvaneBackend;

typedef struct CorvaneInfo {
  CorvaneBackend backend;
  const char* config_dir; /* owned by the platform layer */
  const char* cache_dir;
  SDL_Window* window;
  WindowSize window_size;
  bool software_adapter;
  const char* resource_dir; /* owned by the platform layer */
  /* Another program destroyed the window before it was shown: the start-up ended as a close of
   * the window (no window, backend 0, nothing to shut down). */
  bool closed;
} CorvaneInfo;

CorvaneInfo corvane_initialize(const CorvaneConfig* config);
/* The events of this poll, ending in one of kind 0; valid until the next poll. The first poll
 * starts the controller layer; every poll first applies a requested scale mode. */
const CorvaneEvent* corvane_poll_events(void);
bool corvane_begin_frame(void);
void corvane_end_frame(void);
void corvane_shutdown(void);
/* The build's backend order; writes its length through `count` when not null: 2 here (Vulkan,
 * Null), 4 on Windows (D3D12, Vulkan, D3D11, Null). */
const CorvaneBackend* corvane_get_backends(size_t* count);

#ifdef __cplusplus
}
#endif
#endif
