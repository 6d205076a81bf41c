// The audio modules' own log: seven categories chosen by ZARN_TRACE (separate from the
// runtime's log kinds) and a printer that hands each line to the host's callback or, without
// one, writes "[category] text" to stderr. One rule for every line, warnings included: it goes
// through trace(), which tests its category before formatting anything; the printer below
// (zarn_audio_log) filters nothing. Safe from any thread: the mask is atomic and one mutex
// serialises the callback and the writing.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace zarn::audio {

enum class AudioLog : uint32_t { audiowarn = 0, dsp, dspmail, ax, axvoice, aidma, audioout };
inline constexpr uint32_t kAudioLogCount = 7;
inline constexpr uint32_t kAudioLogAll = 0x7F;
inline constexpr uint32_t kAudioLogDefaultSet = 0x6F;  // "audio": every category but axvoice
// Longest text a line keeps (the rest is cut, never carried to a second line).
inline constexpr uint32_t kAudioLogTextMax = 511;

extern std::atomic<uint32_t> zarn_audio_trace_mask;
inline bool zarn_audio_trace_on(AudioLog category) {
  return (zarn_audio_trace_mask.load(std::memory_order_relaxed) >> uint32_t(category)) & 1;
}

// The category's name ("audiowarn", ...); "audio" for an index outside the table.
const char* zarn_audio_category_name(uint32_t category);

using AudioLogCallback = void (*)(void* user, const char* category, const char* text);

// Every call site: formats and prints only when the category is on.
void trace(AudioLog category, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zarn::audio

// Applies one token ("all", "none", "audio" or a category name) and returns true when it named
// one; any other token changes nothing and returns false.
bool zarn_audio_trace_parse(const char* token, bool enable);
// Once per process (later calls return at once): applies every token of ZARN_TRACE (first 255
// characters, split at ",", ";" and blanks).
void zarn_audio_trace_init();
// Installs (or with null removes) the line receiver.
void zarn_audio_set_log_callback(zarn::audio::AudioLogCallback callback, void* user);
void zarn_audio_log(zarn::audio::AudioLog category, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void zarn_audio_vlog(zarn::audio::AudioLog category, const char* format, va_list args);
