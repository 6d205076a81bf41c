#include "runtime/audio/alsa_messages.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "runtime/audio/audio_log.h"

namespace zarn::audio {
namespace {

// ALSA's error handler as its documentation gives it: where the error arose, the error code (a
// negative errno, 0 for none), then a printf format with its arguments.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler handler);
// A thread's own handler, which ALSA sets around its probes (the device list's) to keep them
// quiet; its default handler defers to it, and so does this one.
using AlsaLocalHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                  va_list args);
using SetAlsaLocalHandler = AlsaLocalHandler (*)(AlsaLocalHandler handler);
using AlsaErrorText = const char* (*)(int error);

constexpr const char* kAlsaLibrary = "libasound.so.2";

// Written once, before the handler is installed.
AlsaErrorText g_error_text = nullptr;
SetAlsaLocalHandler g_set_local = nullptr;

__attribute__((format(printf, 5, 6))) void alsa_message(const char* file, int line, const char* function, int error,
                                                         const char* format, ...) {
  if (g_set_local) {
    const AlsaLocalHandler local = g_set_local(nullptr);
    g_set_local(local);
    if (local) {
      va_list args;
      va_start(args, format);
      local(file, line, function, error, format, args);
      va_end(args);
      return;
    }
  }
  if (!zarn_audio_trace_on(AudioLog::audiowarn)) return;
  char text[kAudioLogTextMax + 1] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  const char* why = error && g_error_text ? g_error_text(error) : nullptr;
  trace(AudioLog::audiowarn, "ALSA: %s:%d:(%s) %s%s%s", file ? file : "?", line, function ? function : "?", text,
        why ? ": " : "", why ? why : "");
}

}  // namespace

void route_alsa_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: SDL's own dlopen and dlclose then only count references to this load.
    void* library = dlopen(kAlsaLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto set_handler = reinterpret_cast<SetAlsaErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
    g_error_text = reinterpret_cast<AlsaErrorText>(dlsym(library, "snd_strerror"));
    g_set_local = reinterpret_cast<SetAlsaLocalHandler>(dlsym(library, "snd_lib_error_set_local"));
    if (set_handler) set_handler(alsa_message);
  });
}

}  // namespace zarn::audio
