/*
 * Holds the process-wide sink and minimum level, and delivers finished messages to the callback or
 * to stderr. The level is not checked here: the header's message template does that before it
 * formats, and a direct call of emit is delivered at any level, which is how fatal messages pass
 * the minimum.
 */
#include "platform/base/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "portable/write_all.h"

namespace corvane::log {
namespace {

std::atomic<Callback> g_callback{nullptr};
std::atomic<int32_t> g_min_level{0};

}  // namespace

std::string_view level_name(uint32_t level) {
  switch (level) {
    case 0: return "debug";
    case 1: return "info";
    case 2: return "warning";
    case 3: return "error";
    case 4: return "fatal";
    default: return "unknown";
  }
}

void configure(Callback callback, int32_t min_level) {
  g_callback.store(callback, std::memory_order_release);
  g_min_level.store(min_level, std::memory_order_release);
}

int32_t min_level() { return g_min_level.load(std::memory_order_acquire); }

void emit(uint32_t level, const char* module, const char* text, uint32_t length) {
  if (!module) module = "";
  // Null text counts as empty, so the length must be zeroed before the copy below uses it.
  if (!text) length = 0;
  std::string copy(text ? text : "", length);
  // Loaded once, so the pointer that is tested is the pointer that is called, even if configure
  // runs in between.
  if (Callback callback = g_callback.load(std::memory_order_acquire)) {
    callback(level, module, copy.c_str(), length);
    return;
  }
  std::string line = fmt::format("[{}] [{}] {}\n", level_name(level), module, copy);
  // One write per line so lines of different threads never interleave.
  zarn::sys::write_all(STDERR_FILENO, line.data(), line.size());
}

void abort_process() { std::abort(); }

}  // namespace corvane::log
