// Audio device streams in SDL 3's terms, on SDL 2: a stream bound to its own playback device
// pulls source data through a callback, converts it from the source rate to the device's at a
// variable frequency ratio, applies a gain and hands the device's float mix to a postmix
// callback before it plays. SDL 2 has none of this: the device's own pull callback does it
// with StereoResampler.
// Threads: SDL 2 runs the device callback on its audio thread holding the device lock, and
// that lock is the stream's lock (lock_audio_stream); the pull path takes no other lock and
// allocates nothing. Open, destroy, format changes and resume belong to the main thread (a
// format change with the stream locked); put is for the stream callback; ratio and gain may be
// set from any thread.
#pragma once
#include <cstdint>

namespace corvane::sdl {

enum class AudioFormat : uint8_t { s16, f32 };  // host byte order
struct AudioSpec {
  AudioFormat format = AudioFormat::s16;
  int channels = 2;
  int freq = 0;
};
struct AudioStream;

// SDL 3's stream callback: `additional` bytes of source data are needed now, of `total`.
using AudioStreamCallback = void (*)(void* user, AudioStream* stream, int additional, int total);
// SDL 3's postmix callback: the device's mix as floats (`bytes` of them) may be read and changed.
using AudioPostmixCallback = void (*)(void* user, const AudioSpec* spec, float* buffer, int bytes);

// The audio subsystem (SDL_AUDIODRIVER picks the driver); false with SDL's error set.
bool init_audio();
void quit_audio();
// The driver in use; null before init_audio.
const char* current_audio_driver();

// Opens the default playback device paused, with a stream from `source` (16-bit stereo);
// null with SDL's error set.
AudioStream* open_audio_device_stream(const AudioSpec& source, AudioStreamCallback callback, void* user);
// Closes the device (waiting for its callback to end) and frees the stream; null is ignored.
void destroy_audio_stream(AudioStream* stream);
bool resume_audio_stream_device(AudioStream* stream);
bool lock_audio_stream(AudioStream* stream);
bool unlock_audio_stream(AudioStream* stream);
// A new source format (16-bit stereo at any rate); call with the stream locked.
bool set_audio_stream_format(AudioStream* stream, const AudioSpec& source);
// Source data for the stream; from its callback, or with the stream locked. What does not fit
// the stream's buffer is dropped (false).
bool put_audio_stream_data(AudioStream* stream, const void* data, int bytes);
// 0.01 to 100: above 1 the source plays faster.
bool set_audio_stream_frequency_ratio(AudioStream* stream, float ratio);
float get_audio_stream_frequency_ratio(AudioStream* stream);
bool set_audio_stream_gain(AudioStream* stream, float gain);
// SDL 3 sets this on the device; here every stream has its own device.
bool set_audio_postmix_callback(AudioStream* stream, AudioPostmixCallback callback, void* user);
// The device's format and its buffer size in frames.
bool get_audio_device_format(AudioStream* stream, AudioSpec* spec, int* sample_frames);

// Test hook: `enter` runs on the audio thread as the device callback begins (the stream lock
// already held) and `leave` as it ends, so that a test can watch what the pull path does.
struct AudioCallbackProbe {
  void (*enter)(void* user) = nullptr;
  void (*leave)(void* user) = nullptr;
  void* user = nullptr;
};
void set_audio_callback_probe(AudioStream* stream, const AudioCallbackProbe* probe);

}  // namespace corvane::sdl
