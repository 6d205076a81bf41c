/*
 * Plays 16-bit stereo source data through an SDL 2 playback device. Opening a stream starts its
 * device paused, with device_callback as the pull function; once resumed, SDL's audio thread runs
 * it for each buffer. The callback asks the stream's own callback for missing source frames, which
 * come back through put_audio_stream_data into the resampler, then renders, applies the gain and
 * calls the postmix. The AudioStream struct is shared between the threads: ratio, gain and probe
 * are atomics, while the postmix pair and the resampler's setup rely on the device lock.
 */
#include "platform/sdl/sdl_audio.h"

#include <SDL2/SDL.h>

#include <atomic>

#include "platform/sdl/audio_resampler.h"

namespace corvane::sdl {
namespace {

constexpr int kDeviceRate = 48000;       // asked for; the device may choose its own
constexpr int kDeviceBuffersPerSecond = 100;  // 10 ms buffers: whole milliseconds at the usual rates
constexpr int kChunkFrames = 1024;       // the most one render makes at a time
constexpr int kSourceFrameBytes = 4;     // 16-bit stereo
constexpr float kMinRatio = 0.01f, kMaxRatio = 100.0f;

// Both callers run this before they allocate or change anything, so a refused format leaves no
// half-made stream and keeps a running one as it was.
bool valid_source(const AudioSpec& spec) {
  if (spec.format != AudioFormat::s16 || spec.channels != 2 || spec.freq <= 0) {
    SDL_SetError("only 16-bit stereo sources are supported");
    return false;
  }
  return true;
}

}  // namespace

// The callback reads this from the audio thread, so it must stay alive until the device is closed.
// The output fields are filled in once at open and then only read.
struct AudioStream {
  SDL_AudioDeviceID device = 0;
  AudioSpec source, output;
  int output_frames = 0;
  AudioStreamCallback callback = nullptr;
  void* user = nullptr;
  StereoResampler resampler;
  // Atomics because the setters store them without the device lock while the audio thread may be
  // reading.
  std::atomic<float> ratio{1.0f}, gain{1.0f};
  AudioPostmixCallback postmix = nullptr;  // changed under the device lock
  void* postmix_user = nullptr;
  std::atomic<const AudioCallbackProbe*> probe{nullptr};
};

namespace {

// SDL 2's device callback, on its audio thread with the device lock held: what SDL 3 does
// between its streams and a device.
void device_callback(void* user, Uint8* bytes, int length) {
  AudioStream& s = *static_cast<AudioStream*>(user);
  // Loaded once, so enter and leave come from the same probe even if another is set while this
  // callback runs. The acquire pairs with the release in set_audio_callback_probe.
  const AudioCallbackProbe* probe = s.probe.load(std::memory_order_acquire);
  if (probe && probe->enter) probe->enter(probe->user);
  float* out = reinterpret_cast<float*>(bytes);
  // A frame is two floats, 8 bytes: a 3840-byte buffer holds 480 frames.
  const int frames = length / int(sizeof(float) * 2);
  // One read for the whole buffer, so a ratio set midway takes effect from the next callback, not
  // between two chunks.
  const double ratio = s.ratio.load(std::memory_order_relaxed);
  for (int done = 0; done < frames;) {
    // The resampler was configured for at most kChunkFrames per render, so a larger buffer is
    // split: 2500 frames go as 1024, 1024 and 452.
    const int n = std::min(kChunkFrames, frames - done);
    const size_t missing = s.resampler.missing(size_t(n), ratio);
    // The callback is expected to push the data before it returns, since render runs straight
    // after it. Without a callback, render works with what has been pushed already.
    if (missing > 0 && s.callback) {
      // Frames become source bytes, so 160 missing frames ask for 640. Both arguments are the same
      // because only the shortfall is known here.
      const int wanted = int(missing) * kSourceFrameBytes;
      s.callback(s.user, &s, wanted, wanted);
    }
    s.resampler.render(out + 2 * done, size_t(n), ratio);
    done += n;
  }
  // Applied after resampling and before the postmix, so the postmix sees the levels that will be
  // played. A gain of exactly 1 skips the loop.
  const float gain = s.gain.load(std::memory_order_relaxed);
  if (gain != 1.0f) {
    for (int i = 0; i < 2 * frames; ++i) out[i] *= gain;
  }
  if (s.postmix) s.postmix(s.postmix_user, &s.output, out, frames * 2 * int(sizeof(float)));
  if (probe && probe->leave) probe->leave(probe->user);
}

}  // namespace

bool init_audio() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
void quit_audio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
const char* current_audio_driver() { return SDL_GetCurrentAudioDriver(); }

AudioStream* open_audio_device_stream(const AudioSpec& source, AudioStreamCallback callback, void* user) {
  if (!valid_source(source)) return nullptr;
  auto* s = new AudioStream;
  s->source = source;
  s->callback = callback;
  s->user = user;
  SDL_AudioSpec want{}, have{};
  want.freq = kDeviceRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  // 48000 / 100 gives 480 frames per buffer.
  want.samples = Uint16(kDeviceRate / kDeviceBuffersPerSecond);
  want.callback = device_callback;
  want.userdata = s;
  // Format, channels and buffer size stay ours (SDL converts and rebuffers for the hardware);
  // the rate is the device's. A changed buffer size is not asked for: SDL 2.26's dummy driver
  // then hands the callback more than the buffer holds.
  s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  // Device id 0 means failure. No callback can hold the stream then, so it is freed here and SDL's
  // error is left for the caller.
  if (s->device == 0) {
    delete s;
    return nullptr;
  }
  // The device starts paused, so the output format and the resampler are ready before the first
  // callback can use them. The rate comes from what SDL returned, not from the 48000 asked for.
  s->output = {AudioFormat::f32, 2, have.freq};
  s->output_frames = have.samples;
  s->resampler.configure(source.freq, have.freq, kChunkFrames);
  return s;
}

void destroy_audio_stream(AudioStream* stream) {
  if (!stream) return;
  // Close comes first: deleting the stream earlier would leave a running callback with freed
  // memory.
  SDL_CloseAudioDevice(stream->device);
  delete stream;
}

bool resume_audio_stream_device(AudioStream* stream) {
  // SDL 2's SDL_SetError returns -1, which would turn into true as a bool; the comma expression
  // drops it and returns false.
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  SDL_PauseAudioDevice(stream->device, 0);
  return true;
}

bool lock_audio_stream(AudioStream* stream) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  SDL_LockAudioDevice(stream->device);
  return true;
}

bool unlock_audio_stream(AudioStream* stream) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  SDL_UnlockAudioDevice(stream->device);
  return true;
}

bool set_audio_stream_format(AudioStream* stream, const AudioSpec& source) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  if (!valid_source(source)) return false;
  stream->source = source;
  stream->resampler.configure(source.freq, stream->output.freq, kChunkFrames);
  return true;
}

bool put_audio_stream_data(AudioStream* stream, const void* data, int bytes) {
  if (!stream || !data || bytes < 0) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  // Counts whole frames only: 10 bytes make 2 frames and the last 2 bytes are not pushed.
  const size_t frames = size_t(bytes) / kSourceFrameBytes;
  // A push that takes fewer frames than offered means the buffer filled up; the frames it took
  // stay queued although the result is false.
  if (stream->resampler.push(static_cast<const int16_t*>(data), frames) == frames) return true;
  return SDL_SetError("audio stream full"), false;
}

bool set_audio_stream_frequency_ratio(AudioStream* stream, float ratio) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) return SDL_SetError("Frequency ratio must be between 0.01 and 100"), false;
  stream->ratio.store(ratio, std::memory_order_relaxed);
  return true;
}

float get_audio_stream_frequency_ratio(AudioStream* stream) {
  return stream ? stream->ratio.load(std::memory_order_relaxed) : 0.0f;
}

bool set_audio_stream_gain(AudioStream* stream, float gain) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  if (!(gain >= 0.0f)) return SDL_SetError("Gain must be >= 0.0f"), false;
  stream->gain.store(gain, std::memory_order_relaxed);
  return true;
}

bool set_audio_postmix_callback(AudioStream* stream, AudioPostmixCallback callback, void* user) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  // Function and user pointer change together under the lock; otherwise the audio thread could
  // call the new function with the old pointer. SDL's device lock is recursive, so a caller that
  // already holds it can still call this.
  SDL_LockAudioDevice(stream->device);
  stream->postmix = callback;
  stream->postmix_user = user;
  SDL_UnlockAudioDevice(stream->device);
  return true;
}

bool get_audio_device_format(AudioStream* stream, AudioSpec* spec, int* sample_frames) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  // Either output may be null when the caller wants just the other.
  if (spec) *spec = stream->output;
  if (sample_frames) *sample_frames = stream->output_frames;
  return true;
}

void set_audio_callback_probe(AudioStream* stream, const AudioCallbackProbe* probe) {
  // Only the pointer is stored, so the probe must outlive the callbacks that may use it. Null
  // turns the hook off.
  if (stream) stream->probe.store(probe, std::memory_order_release);
}

}  // namespace corvane::sdl
