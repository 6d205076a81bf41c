/*
 * Carries game audio from submit() through a FrameQueue to an SDL device stream and logs how well
 * both ends keep pace. open() creates the queue and the callback's buffer before the stream that
 * uses them, and resumes the device last. From then on submit() pushes on the game's side while
 * stream_callback() pulls on SDL's and forwards the queue's ratio to the stream. The input rate is
 * shared by both sides, so a change to it is made under the stream lock. close() and release()
 * destroy the stream first, because its callbacks reach into the queue and the capture.
 */
#include "runtime/audio/sdl_audio_output.h"

#include <cmath>
#include <cstring>

#include "platform/sdl/sdl.h"
#include "portable/clock.h"
#include "portable/printable_text.h"
#include "runtime/audio/alsa_messages.h"
#include "runtime/audio/audio_log.h"
#include "runtime/log/diag.h"

namespace zarn::audio {
namespace {

namespace sdl = corvane::sdl;

constexpr uint32_t kMinMs = 4;
constexpr float kFadeMs = 2.0f;
constexpr double kDriftGain = 0.004;
constexpr double kLevelTimeConstant = 2.0;
constexpr float kRatioEpsilon = 2e-6f;  // smaller moves are not worth a call into SDL
constexpr uint32_t kFrameBytes = 4;

FrameQueueConfig queue_config(const AudioOutputConfig& s, uint32_t rate) {
  FrameQueueConfig c;
  c.rate = rate;
  c.target_ms = s.latency_ms;
  // The ceiling is at least twice the target: a latency of 64 ms raises a maximum of 100 to 128,
  // and leaves 250 as it is.
  c.max_ms = std::max(2 * s.latency_ms, s.max_ms);
  c.min_ms = kMinMs;
  c.fade_ms = kFadeMs;
  c.drift_compensation = s.drift_compensation;
  c.drift_range = s.drift_range;
  c.drift_gain = kDriftGain;
  c.level_time_constant = kLevelTimeConstant;
  return c;
}

sdl::AudioSpec source_spec(uint32_t rate) { return {sdl::AudioFormat::s16, 2, int(rate)}; }

// A rate of 0 counts as 1 so that the division stays defined; 3203 frames at 32028 Hz come to
// about 100 ms.
double ms(double frames, uint32_t rate) { return frames * 1000.0 / std::max(rate, 1u); }

}  // namespace

bool SdlAudioOutput::open(const AudioOutputConfig& settings, uint32_t rate) {
  close();
  zarn_audio_trace_init();
  settings_ = settings;
  input_rate_ = rate;
  queue_ = std::make_unique<FrameQueue>(queue_config(settings, rate));
  queue_->set_event_callback(queue_event, this);
  last_ratio_ = 1.0f;
  last_submit_valid_ = false;
  max_gap_ms_ = 0;
  frames_since_line_ = underruns_at_line_ = long_gaps_ = 0;
  open_failure_.clear();

  route_alsa_messages();  // SDL's ALSA driver may look for a device as the subsystem starts
  if (!sdl::init_audio()) {
    trace(AudioLog::audiowarn, "SDL: audio unavailable (%s), no sound", sdl::error().c_str());
    open_failure_ = "SDL's audio cannot start: " + printable_text(sdl::error(), Quoting::as_they_stand);
    // close() returns early while stream_ is null, so the queue has to be dropped here.
    queue_.reset();
    return false;
  }
  scratch_ = std::make_unique<int16_t[]>(2 * kChunkFrames);
  stream_ = sdl::open_audio_device_stream(source_spec(rate), stream_callback, this);
  if (!stream_) {
    trace(AudioLog::audiowarn, "SDL: cannot open the audio device (%s), no sound", sdl::error().c_str());
    open_failure_ = "the audio device cannot be opened: " + printable_text(sdl::error(), Quoting::as_they_stand);
    release();
    return false;
  }
  if (settings.gain != 1.0f) sdl::set_audio_stream_gain(stream_, settings.gain);
  mute_ = settings.mute;
  if (!settings.capture_prefix.empty()) capture_ = std::make_unique<AudioCapture>(settings.capture_prefix);
  // The hook serves capture and mute alike, but its failure is fatal only for mute; with capture
  // alone, playback goes on without the device-side recording.
  if ((capture_ || mute_) && !sdl::set_audio_postmix_callback(stream_, postmix, this)) {
    trace(AudioLog::audiowarn, "SDL: device capture/silence not possible (%s)", sdl::error().c_str());
    if (mute_) {
      // A muted output that cannot silence the device does not play at all.
      open_failure_ = "muted (ZARN_AUDIO_MUTE), and the device cannot be silenced: " +
                      printable_text(sdl::error(), Quoting::as_they_stand);
      release();
      return false;
    }
  }
  sdl::AudioSpec device;
  int buffer = 0;
  sdl::get_audio_device_format(stream_, &device, &buffer);
  const char* driver = sdl::current_audio_driver();
  trace(AudioLog::audioout,
        "SDL: output opened (%s), input %u Hz, device %d Hz %d channels, buffer %d frames; queue: target %u ms, "
        "max %u ms, drift %s (+/-%.2f %%)%s%s",
        driver ? driver : "?", rate, device.freq, device.channels, buffer, settings.latency_ms,
        queue_->config().max_ms, settings.drift_compensation ? "compensated" : "not compensated",
        settings.drift_range * 100.0, mute_ ? ", MUTED" : "", capture_ ? ", capture" : "");
  // The input rate goes in the upper 32 bits, the device rate in the lower: 32028 and 48000 give
  // 0x00007D1C0000BB80.
  zarn_diag_event(DiagEventKind::audio, 1, uint64_t(rate) << 32 | uint32_t(device.freq));
  sdl::resume_audio_stream_device(stream_);
  return true;
}

// Undoes a partial open: no device callback can run once the stream is gone.
void SdlAudioOutput::release() {
  sdl::destroy_audio_stream(stream_);
  stream_ = nullptr;
  sdl::quit_audio();
  capture_.reset();
  queue_.reset();
}

void SdlAudioOutput::close() {
  if (!stream_) return;
  sdl::destroy_audio_stream(stream_);
  stream_ = nullptr;
  sdl::quit_audio();
  // Read after the stream is gone, when the callback can no longer change the figures, and before
  // the queue is freed.
  const FrameQueueStats s = queue_->stats();
  trace(AudioLog::audioout,
        "SDL: output closed (%llu frames received, %llu lost, %llu underruns, %llu resumes, %llu skips, %.1f s of "
        "silence inserted, final ratio %.5f, %llu gaps > 40 ms between two game submissions)",
        (unsigned long long)(s.pushed + s.rejected), (unsigned long long)(s.rejected + s.skipped),
        (unsigned long long)s.underruns, (unsigned long long)s.resumes, (unsigned long long)s.skips,
        double(s.silence) / std::max(input_rate_, 1u), double(float(s.ratio)), (unsigned long long)long_gaps_);
  if (capture_) capture_->write();
  capture_.reset();
  queue_.reset();
}

void SdlAudioOutput::submit(const int16_t* frames, uint32_t count, uint32_t rate) {
  if (count == 0 || !stream_) return;
  if (rate != input_rate_) {
    const uint32_t was = input_rate_;
    // The stream callback reads the rate too: it changes under the lock SDL holds around it.
    sdl::lock_audio_stream(stream_);
    // Stream format, queue rate and input_rate_ change as one step for the callback; otherwise it
    // could pull frames of one rate and have them played or captured as another.
    sdl::set_audio_stream_format(stream_, source_spec(rate));
    queue_->set_rate(rate);
    input_rate_ = rate;
    sdl::unlock_audio_stream(stream_);
    trace(AudioLog::audioout, "SDL: input rate %u -> %u Hz", was, rate);
  }
  queue_->push(frames, count);
  const int64_t now = sys::monotonic_ns();
  if (last_submit_valid_) {
    const double gap = double(now - last_submit_ns_) / 1e6;
    max_gap_ms_ = std::max(max_gap_ms_, gap);
    if (gap > kGapMs) ++long_gaps_;
  }
  last_submit_ns_ = now;
  last_submit_valid_ = true;
  if (capture_) capture_->record_push(count);
  frames_since_line_ += count;
  // A line comes due by audio received, not by the clock: in blocks of 8 at 32028 Hz it is the
  // 4004th block, at 32032 frames, and the 4 extra frames are not carried over.
  if (frames_since_line_ >= input_rate_) {
    frames_since_line_ = 0;
    print_stats();
  }
}

OutputStats SdlAudioOutput::stats() const {
  OutputStats o;
  // With the queue gone after close() or a failed open, the defaults come back: zero counts and a
  // ratio of 1.
  if (!queue_) return o;
  const FrameQueueStats s = queue_->stats();
  o.received = s.pushed + s.rejected;
  o.lost = s.rejected + s.skipped;
  o.underruns = s.underruns;
  o.resumes = s.resumes;
  o.skips = s.skips;
  o.silence = s.silence;
  o.fill = s.fill;
  o.ratio = float(s.ratio);
  return o;
}

void SdlAudioOutput::print_stats() {
  // Off: nothing is printed and nothing starts again (the figures run on from the last line).
  if (!queue_ || !zarn_audio_trace_on(AudioLog::audioout)) return;
  const FrameQueueStats s = queue_->stats();
  trace(AudioLog::audioout,
        "SDL: queue %.0f ms (min %.0f, max %.0f, average %.1f), ratio %.5f, %s; underruns %llu (+%llu), silence "
        "inserted %.2f s, skips %llu, rejected %llu; max gap between two game submissions %.1f ms",
        ms(s.fill, input_rate_), ms(s.min_fill, input_rate_), ms(s.max_fill, input_rate_), ms(s.level, input_rate_),
        s.ratio, s.playing ? "playing" : "waiting", (unsigned long long)s.underruns,
        (unsigned long long)(s.underruns - underruns_at_line_), double(s.silence) / std::max(input_rate_, 1u),
        (unsigned long long)s.skips, (unsigned long long)s.rejected, max_gap_ms_);
  // Baseline for the next line's increment: 5 underruns at the last line and 7 now print as 7
  // (+2).
  underruns_at_line_ = s.underruns;
  queue_->request_min_max_reset();
  max_gap_ms_ = 0;
}

// SDL's audio thread, the stream locked: hand SDL what it asked for, straight from the queue.
void SdlAudioOutput::stream_callback(void* user, sdl::AudioStream* stream, int additional, int) {
  auto& self = *static_cast<SdlAudioOutput*>(user);
  if (additional <= 0 || !self.queue_) return;
  // Rounded up to whole frames so that SDL does not get less than it asked for: 4097 bytes become
  // 1025 frames.
  uint32_t wanted = (uint32_t(additional) + kFrameBytes - 1) / kFrameBytes;
  if (self.capture_) self.capture_->record_request(wanted, self.queue_->fill());
  int16_t* chunk = self.scratch_.get();
  // scratch_ holds one chunk, so a request for 10000 frames goes out as 4096, 4096 and 1808.
  while (wanted > 0) {
    const uint32_t n = std::min(wanted, kChunkFrames);
    self.queue_->pull(chunk, n);
    sdl::put_audio_stream_data(stream, chunk, int(n * kFrameBytes));
    if (self.capture_) self.capture_->record_feed(chunk, n, self.input_rate_);
    wanted -= n;
  }
  const float ratio = float(self.queue_->ratio());
  // Compared with the last ratio sent, not the last one seen, so small moves add up: five steps of
  // 5e-7 pass the threshold together.
  if (std::fabs(ratio - self.last_ratio_) > kRatioEpsilon) {
    sdl::set_audio_stream_frequency_ratio(stream, ratio);
    self.last_ratio_ = ratio;
  }
}

// SDL's audio thread: the device's mix, recorded as it would play, then silenced when muted.
void SdlAudioOutput::postmix(void* user, const sdl::AudioSpec* spec, float* buffer, int bytes) {
  auto& self = *static_cast<SdlAudioOutput*>(user);
  // Falls back to stereo so that the frame count below does not divide by zero.
  const uint32_t channels = spec->channels > 0 ? uint32_t(spec->channels) : 2;
  if (self.capture_) {
    self.capture_->record_device(buffer, uint32_t(bytes) / sizeof(float) / channels, channels, uint32_t(spec->freq));
  }
  if (self.mute_) std::memset(buffer, 0, size_t(bytes));
}

// Forwards the queue's events to the capture. open() registers this before it creates the capture,
// and many runs have none, hence the null check.
void SdlAudioOutput::queue_event(void* user, QueueEvent kind, uint32_t a, uint32_t b) {
  auto& self = *static_cast<SdlAudioOutput*>(user);
  if (self.capture_) self.capture_->record_event(uint32_t(kind), a, b);
}

}  // namespace zarn::audio
