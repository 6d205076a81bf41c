#include "host/audio_connect.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sdl/sdl_audio.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/audio/audio_log.h"
#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/audio/dsp_binding.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"

namespace zarn::host {
namespace {

constexpr const char* kShorthandWavPath = "audio.wav";
// SDL's driver that takes the sound at the pace of a device and plays it nowhere.
constexpr const char* kSilentDriver = "dummy";

// ZARN_AUDIO=wav means "record, no speakers": the settings the audio side reads are rewritten
// to say so before it reads them. True when it did.
bool apply_wav_shorthand() {
  const char* audio = std::getenv("ZARN_AUDIO");
  if (!audio || std::strcmp(audio, "wav") != 0) return false;
  setenv("ZARN_AUDIO", "off", 1);
  if (!env_value("ZARN_AUDIO_WAV")) setenv("ZARN_AUDIO_WAV", kShorthandWavPath, 1);
  return true;
}

// "yes" only when a device plays what the game sends; else "no" and why: a setting, SDL's
// failure, or SDL's dummy driver (the output runs, nothing is heard).
std::string speakers_text(const audio::HostAudio& host_audio, bool wav_shorthand) {
  const audio::AudioOutputConfig& config = host_audio.config;
  if (!config.enabled) {
    const char* audio = wav_shorthand ? "wav" : env_value("ZARN_AUDIO");
    return "no (ZARN_AUDIO is \"" + printable_text(audio ? audio : "") + "\"" +
           (wav_shorthand ? ": a recording only)" : ")");
  }
  if (!host_audio.output.is_open()) return "no (" + host_audio.output.open_failure() + ")";
  if (config.mute) {
    const char* mute = env_value("ZARN_AUDIO_MUTE");
    return "no (muted: ZARN_AUDIO_MUTE is \"" + printable_text(mute ? mute : "") + "\")";
  }
  const char* driver = corvane::sdl::current_audio_driver();
  if (driver && std::strcmp(driver, kSilentDriver) == 0)
    return std::string("no (SDL's audio driver is \"") + kSilentDriver + "\", which plays nothing)";
  return "yes";
}

}  // namespace

audio::HostAudio* connect_audio(CpuContext* ctx) {
  const bool wav_shorthand = apply_wav_shorthand();
  zarn_audio_set_log_callback(audio::log_to_runtime, nullptr);
  audio::HostAudio* host_audio = zarn_audio_create();
  const audio::AudioOutputConfig& config = host_audio->config;  // read once: a refused value is said once
  // What happened, not what was asked: an output or a recording that could not open says so
  // here, whether or not the audio warnings are on.
  std::string wav = host_audio->wav.is_open() ? printable_text(config.wav_path) : "no";
  if (!host_audio->wav.is_open() && !config.wav_path.empty())  // asked for, and why it is not there
    wav += " (cannot write " + printable_text(config.wav_path) + " (ZARN_AUDIO_WAV): " +
           sys::file_problem(config.wav_path, host_audio->wav.failure(), sys::FileUse::write) + ")";
  zarn_log(LogKind::platform, "audio: speakers %s, WAV recording %s", speakers_text(*host_audio, wav_shorthand).c_str(),
           wav.c_str());
  // The capture records the two ends of the SDL output: without one there is nothing to record.
  if (!config.capture_prefix.empty() && !host_audio->output.is_open())
    zarn_log(LogKind::platform, "audio capture: nothing written for %s (ZARN_AUDIO_CAPTURE): it records the SDL "
             "output, and none is open", printable_text(config.capture_prefix).c_str());
  zarn_audio_set_ai_sink(ctx, zarn_audio_ai_sample_callback, host_audio);
  if (ctx->subsystems.audio) audio::bind_dsp_emulation(ctx);  // nothing without the native DSP library
  return host_audio;
}

void disconnect_dsp(CpuContext* ctx) {
  if (ctx->subsystems.audio) audio::unbind_dsp_emulation(ctx);
}

void disconnect_audio(CpuContext* ctx, audio::HostAudio* host_audio, const PacingFigures& pacing) {
  if (!host_audio) return;
  audio::AudioReport report;
  audio::AudioState* state = ctx->subsystems.audio;
  zarn_audio_report(host_audio, state ? &state->dsp.stats() : nullptr, &report);
  const uint64_t buffers = state ? state->native.counters.buffers : 0;
  const double not_computed = buffers > report.ax_lists ? 100.0 * double(buffers - report.ax_lists) / double(buffers) : 0;
  zarn_log(LogKind::platform,
           "audio: %llu AX lists for %llu audio DMA cycles (%.1f %% of 5 ms frames not computed), %llu voices, %llu "
           "frames output, %llu dropped, %llu underruns; pacing: %llu slowdowns (%.2f s of lag dropped), %.1f s of "
           "host wait",
           (unsigned long long)report.ax_lists, (unsigned long long)buffers, not_computed,
           (unsigned long long)report.ax_voices, (unsigned long long)report.frames_submitted,
           (unsigned long long)report.frames_lost, (unsigned long long)report.underruns,
           (unsigned long long)pacing.slowdowns, pacing.lag_dropped_seconds, pacing.wait_seconds);
  zarn_audio_set_ai_sink(ctx, nullptr, nullptr);
  zarn_audio_destroy(host_audio);
}

}  // namespace zarn::host
