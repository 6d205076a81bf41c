// The game's audio played through an SDL audio device stream. The game thread pushes frames
// into a FrameQueue; the stream's callback (SDL's audio thread) pulls them, and the stream's
// frequency ratio follows the queue's, so that the fill stays near the target while emulated
// and real time drift apart. With a capture prefix both ends of the path are recorded; with
// mute the device plays zeros (the postmix callback silences the mix after recording it).
// A failed open leaves the output closed: every submission is dropped, the game runs silent.
// Threads: open, close, submit, stats and print_stats on the main thread; the callbacks on
// SDL's audio thread, which take no lock but the stream's (held by SDL around them) and
// allocate nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sdl/sdl_audio.h"
#include "runtime/audio/audio_capture.h"
#include "runtime/audio/audio_config.h"
#include "runtime/audio/audio_sink.h"
#include "runtime/audio/frame_queue.h"

namespace zarn::audio {

struct OutputStats {
  uint64_t received = 0;  // pushed + rejected
  uint64_t lost = 0;      // rejected + skipped
  uint64_t underruns = 0, resumes = 0, skips = 0, silence = 0;
  uint32_t fill = 0;
  float ratio = 1.0f;
};

class SdlAudioOutput final : public AudioSink {
 public:
  static constexpr uint32_t kChunkFrames = 4096;  // the most the callback pulls at once
  static constexpr double kGapMs = 40.0;          // a submission gap counted as long

  SdlAudioOutput() = default;
  ~SdlAudioOutput() override { close(); }
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  // Closes whatever is open, then opens the default playback device for `rate`. False (with
  // one warning, the output closed) when SDL's audio or the device is unavailable, or when a
  // muted output cannot silence the device.
  bool open(const AudioOutputConfig& settings, uint32_t rate);
  void close();
  bool is_open() const { return stream_ != nullptr; }
  // Why the last open failed, for the line that says the speakers are off ("the audio device
  // cannot be opened: SDL's text", SDL's text escaped); empty after a successful open.
  const std::string& open_failure() const { return open_failure_; }
  // A new rate re-formats the stream and restarts the queue; the frames are queued.
  void submit(const int16_t* frames, uint32_t count, uint32_t rate) override;
  OutputStats stats() const;
  // The audioout line about the last second, which then starts the next one; nothing while
  // that category is off.
  void print_stats();

  uint32_t input_rate() const { return input_rate_; }
  const FrameQueue* queue() const { return queue_.get(); }
  corvane::sdl::AudioStream* stream() const { return stream_; }

 private:
  static void stream_callback(void* user, corvane::sdl::AudioStream* stream, int additional, int total);
  static void postmix(void* user, const corvane::sdl::AudioSpec* spec, float* buffer, int bytes);
  static void queue_event(void* user, QueueEvent kind, uint32_t a, uint32_t b);
  void release();

  corvane::sdl::AudioStream* stream_ = nullptr;
  AudioOutputConfig settings_;
  uint32_t input_rate_ = 32028;  // changed with the stream locked: the stream callback reads it
  std::unique_ptr<FrameQueue> queue_;
  std::unique_ptr<AudioCapture> capture_;
  bool mute_ = false;
  float last_ratio_ = 1.0f;
  int64_t last_submit_ns_ = 0;
  bool last_submit_valid_ = false;
  double max_gap_ms_ = 0;
  uint64_t frames_since_line_ = 0;
  uint64_t underruns_at_line_ = 0;
  uint64_t long_gaps_ = 0;
  std::unique_ptr<int16_t[]> scratch_;  // kChunkFrames frames for the callback
  std::string open_failure_;
};

}  // namespace zarn::audio
