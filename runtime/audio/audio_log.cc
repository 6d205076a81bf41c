/*
 * Turns ZARN_TRACE into bits of one atomic mask that gates trace(), and prints lines.
 * zarn_audio_trace_init feeds each token to zarn_audio_trace_parse from left to right, so a later
 * "none" undoes what came before it. trace() reads the mask and passes what survives to
 * zarn_audio_vlog, which zarn_audio_log reaches without that test. The mask starts at 0, so
 * trace() prints nothing until a token sets a bit.
 */
#include "runtime/audio/audio_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zarn::audio {

std::atomic<uint32_t> zarn_audio_trace_mask{0};

namespace {

// Indexed by the AudioLog value, which is also the bit number in the mask, so the order must match
// the enum.
constexpr const char* kNames[kAudioLogCount] = {"audiowarn", "dsp",     "dspmail", "ax",
                                                "axvoice",   "aidma",   "audioout"};
constexpr size_t kTraceValueMax = 255;

struct Printer {
  std::mutex mutex;
  AudioLogCallback callback = nullptr;
  void* user = nullptr;
};

Printer& printer() {
  static Printer p;
  return p;
}

void apply(uint32_t bits, bool enable) {
  if (enable) zarn_audio_trace_mask.fetch_or(bits, std::memory_order_relaxed);
  else zarn_audio_trace_mask.fetch_and(~bits, std::memory_order_relaxed);
}

}  // namespace

const char* zarn_audio_category_name(uint32_t category) {
  return category < kAudioLogCount ? kNames[category] : "audio";
}

}  // namespace zarn::audio

using namespace zarn::audio;

bool zarn_audio_trace_parse(const char* token, bool enable) {
  if (!token) return false;
  if (std::strcmp(token, "all") == 0) {
    apply(kAudioLogAll, enable);
    return true;
  }
  if (std::strcmp(token, "none") == 0) {
    // Clears the whole mask whatever `enable` says.
    zarn_audio_trace_mask.store(0, std::memory_order_relaxed);
    return true;
  }
  if (std::strcmp(token, "audio") == 0) {
    apply(kAudioLogDefaultSet, enable);
    return true;
  }
  for (uint32_t i = 0; i < kAudioLogCount; ++i) {
    if (std::strcmp(token, zarn_audio_category_name(i)) == 0) {
      apply(1u << i, enable);
      return true;
    }
  }
  return false;
}

void zarn_audio_trace_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* value = std::getenv("ZARN_TRACE");
    if (!value) return;
    char text[kTraceValueMax + 1];
    std::strncpy(text, value, kTraceValueMax);
    // strncpy leaves no terminator when the value has 255 characters or more.
    text[kTraceValueMax] = 0;
    char* save = nullptr;
    for (char* token = strtok_r(text, ",; ", &save); token; token = strtok_r(nullptr, ",; ", &save)) {
      zarn_audio_trace_parse(token, true);
    }
  });
}

void zarn_audio_set_log_callback(AudioLogCallback callback, void* user) {
  Printer& p = printer();
  std::lock_guard lock(p.mutex);
  p.callback = callback;
  p.user = callback ? user : nullptr;
}

void zarn_audio_log(AudioLog category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zarn_audio_vlog(category, format, args);
  va_end(args);
}

void zarn::audio::trace(AudioLog category, const char* format, ...) {
  if (!zarn_audio_trace_on(category)) return;
  va_list args;
  va_start(args, format);
  zarn_audio_vlog(category, format, args);
  va_end(args);
}

void zarn_audio_vlog(AudioLog category, const char* format, va_list args) {
  char text[kAudioLogTextMax + 1];
  std::vsnprintf(text, sizeof text, format, args);
  const char* name = zarn_audio_category_name(uint32_t(category));
  Printer& p = printer();
  // The text is formatted before the lock, but the callback runs under it: a callback that logs or
  // installs another one would lock the same non-recursive mutex again.
  std::lock_guard lock(p.mutex);
  if (p.callback) p.callback(p.user, name, text);
  else std::fprintf(stderr, "[%s] %s\n", name, text);
}
