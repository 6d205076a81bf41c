// Platform logging: per-module records, five levels, {fmt} formatting only when the level passes
// the minimum, one sink (the host's callback, or one line on stderr). Any thread may log; the
// sink configuration is set once at start-up (`configure`) before other threads exist, and read
// through atomics so a late change is still race-free.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace corvane::log {

enum class Level : uint32_t { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

// "debug" ... "fatal", "unknown" for any other value.
std::string_view level_name(uint32_t level);

struct Module {
  const char* name;  // may be null: delivered as ""
};

using Callback = void (*)(uint32_t level, const char* module, const char* text, uint32_t length);

// Installs the sink: null callback prints to stderr. Messages below `min_level` (signed
// comparison) are neither formatted nor delivered, except fatal ones, which always are.
void configure(Callback callback, int32_t min_level);
int32_t min_level();

// The sink: hands (level, module, text) to the callback, or prints "[level] [module] text\n"
// on stderr in one write. `text` need not be NUL-terminated; the callback receives a
// NUL-terminated copy with `length` not counting the terminator.
void emit(uint32_t level, const char* module, const char* text, uint32_t length);

[[noreturn]] void abort_process();

inline bool enabled(Level level) { return static_cast<int32_t>(level) >= min_level(); }

template <typename... Args>
void message(const Module& module, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
  emit(static_cast<uint32_t>(level), module.name, text.data(), static_cast<uint32_t>(text.size()));
}

// Logs at level fatal and aborts. The message is delivered whatever the minimum level, so the
// reason for the abort is never lost; a callback that returns does not stop the abort.
template <typename... Args>
[[noreturn]] void fatal(const Module& module, fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
  emit(static_cast<uint32_t>(Level::Fatal), module.name, text.data(), static_cast<uint32_t>(text.size()));
  abort_process();
}

template <typename... Args>
void debug(const Module& m, fmt::format_string<Args...> f, Args&&... a) { message(m, Level::Debug, f, std::forward<Args>(a)...); }
template <typename... Args>
void info(const Module& m, fmt::format_string<Args...> f, Args&&... a) { message(m, Level::Info, f, std::forward<Args>(a)...); }
template <typename... Args>
void warn(const Module& m, fmt::format_string<Args...> f, Args&&... a) { message(m, Level::Warning, f, std::forward<Args>(a)...); }
template <typename... Args>
void error(const Module& m, fmt::format_string<Args...> f, Args&&... a) { message(m, Level::Error, f, std::forward<Args>(a)...); }

}  // namespace corvane::log

template <>
struct fmt::formatter<corvane::log::Level> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(corvane::log::Level level, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::log::level_name(static_cast<uint32_t>(level)), ctx);
  }
};
