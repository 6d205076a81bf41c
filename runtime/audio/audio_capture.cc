/*
 * Stamps what the audio callbacks and the game's submissions report with microseconds since
 * construction, holds it in memory, and turns it into six files at the end. The recording methods
 * append to block recordings; each submission also provides the next blocks, so a capture without
 * submissions stops growing after its first blocks. write() then walks every recording and sends
 * it through a CaptureFile, which gathers small pieces and commits or discards the result. It
 * reads the recordings without a lock, so the callbacks must have stopped by then.
 */
#include "runtime/audio/audio_capture.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "portable/clock.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/audio/audio_log.h"
#include "runtime/audio/wav_writer.h"
#include "runtime/log/log.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kDefaultFeedRate = 32028;
constexpr uint32_t kDefaultDeviceRate = 48000;
constexpr uint32_t kDefaultChannels = 2;
constexpr size_t kFlushBytes = 1 << 16;

// One capture file: written under its temporary name and moved to its name only when every
// byte went out; anything less removes it and says why.
class CaptureFile {
 public:
  // A failed open is not reported here: writes then do nothing, and finish() gives the reason. The
  // record is held by reference and must outlive this object.
  explicit CaptureFile(AudioCaptureFiles::File& record) : record_(record) {
    ok_ = file_.open(record.path);
  }
  void write(const void* bytes, size_t size) {
    if (!ok_) return;
    // What is held goes out before anything that would overfill the buffer, which keeps the bytes
    // in order. With 60000 bytes held, 10000 more pass 65536: the 60000 are appended to the file
    // and the 10000 wait. A piece larger than the whole buffer skips it.
    if (buffer_.size() + size > kFlushBytes) flush();
    if (size > kFlushBytes) {
      ok_ = file_.append({static_cast<const uint8_t*>(bytes), size}) == size;
      return;
    }
    buffer_.append(static_cast<const char*>(bytes), size);
  }
  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[160];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needed, not what fitted, so it is capped at the
    // 159 characters that the array holds.
    if (n > 0) write(line, std::min(size_t(n), sizeof line - 1));
  }
  // True when the file is complete under its name.
  bool finish() {
    // The last buffered bytes must be in the file before it is committed. The message comes after
    // the commit so that a failure of the commit itself is reported too.
    flush();
    if (ok_) ok_ = file_.commit();
    else file_.discard();
    // Said whatever the trace asks: the player asked for this file.
    if (!ok_)
      zarn_log(LogKind::platform, "audio capture: %s not written (ZARN_AUDIO_CAPTURE): %s",
               printable_text(record_.path).c_str(),
               sys::file_problem(record_.path, file_.failure(), sys::FileUse::write).c_str());
    record_.written = ok_;
    return ok_;
  }

 private:
  void flush() {
    if (!ok_ || buffer_.empty()) return;
    ok_ = file_.append({reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()}) == buffer_.size();
    buffer_.clear();
  }

  AudioCaptureFiles::File& record_;
  sys::PendingFile file_;
  std::string buffer_;
  bool ok_ = false;
};

}  // namespace

AudioCapture::AudioCapture(std::string prefix) : prefix_(std::move(prefix)), start_ns_(sys::monotonic_ns()) {
  files_.feed_wav.path = prefix_ + "-feed.wav";
  files_.device_wav.path = prefix_ + "-device.wav";
  files_.device_csv.path = prefix_ + "-device.csv";
  files_.events_csv.path = prefix_ + "-events.csv";
  files_.t0_txt.path = prefix_ + "-t0.txt";
  files_.push_csv.path = prefix_ + "-push.csv";
  pushes_.reserve(4096);
}

int64_t AudioCapture::now_us() const { return (sys::monotonic_ns() - start_ns_) / 1000; }

void AudioCapture::record_feed(const int16_t* frames, uint32_t count, uint32_t rate) {
  // Zero means that nothing was fed yet. The first rate seen is the one that goes into the WAV
  // header.
  if (feed_rate_ == 0) feed_rate_ = rate;
  feed_.append(frames, 2 * size_t(count));
}

// The first buffer fixes the format, since one WAV header can describe only one. A buffer of
// another format sets a flag that is not cleared again, so recording stays stopped even if the
// first format returns. What came before is kept.
void AudioCapture::record_device(const float* buffer, uint32_t frames, uint32_t channels, uint32_t rate) {
  if (device_channels_ == 0) {
    device_channels_ = channels;
    device_rate_ = rate;
  } else if (channels != device_channels_ || rate != device_rate_) {
    format_changed_.store(true, std::memory_order_relaxed);
  }
  if (format_changed_.load(std::memory_order_relaxed)) return;
  device_.append(buffer, size_t(frames) * channels);
  buffers_.append({now_us(), frames, 0});
}

void AudioCapture::record_request(uint32_t frames, uint32_t fill) { requests_.append({now_us(), frames, fill}); }

void AudioCapture::record_event(uint32_t kind, uint32_t a, uint32_t b) { events_.append({now_us(), kind, a, b}); }

void AudioCapture::record_push_at(int64_t t_us, uint32_t frames) {
  // Allocation happens here, on the submitting thread, at most one block per recording and call;
  // nothing is allocated while a spare block still waits.
  provide_blocks();
  // The distance is taken from the previous submission, not from the start of the burst, so a
  // burst can last longer than kBurstUs. A negative last_push_us_ means no submission so far, and
  // the first entry gets a gap of 0.
  const bool burst = last_push_us_ >= 0 && t_us - last_push_us_ <= kBurstUs && !pushes_.empty();
  if (burst) {
    pushes_.back().frames += frames;
  } else if (pushes_.size() < kMaxPushes) {
    pushes_.push_back({t_us, last_push_us_ < 0 ? 0 : t_us - last_push_us_, frames});
  }
  last_push_us_ = t_us;
}

void AudioCapture::provide_blocks() {
  feed_.provide();
  device_.provide();
  requests_.provide();
  buffers_.provide();
  events_.provide();
}

// The destructor calls this as well, so the flag is what keeps an explicit call from being
// followed by a second set of files.
const AudioCaptureFiles& AudioCapture::write() {
  if (written_) return files_;
  written_ = true;

  const size_t feed_samples = feed_.size();
  {
    CaptureFile f(files_.feed_wav);
    const auto header = wav_header(WavFormat::pcm, 2, feed_rate_ ? feed_rate_ : kDefaultFeedRate, 16,
                                   uint64_t(feed_samples) * 2);
    f.write(header.data(), header.size());
    feed_.for_each_run([&](const int16_t* s, size_t n) { f.write(s, n * sizeof *s); });
    f.finish();
  }
  const size_t device_floats = device_.size();
  const uint32_t channels = device_channels_ ? device_channels_ : kDefaultChannels;
  {
    CaptureFile f(files_.device_wav);
    const auto header = wav_header(WavFormat::ieee_float, uint16_t(channels),
                                   device_rate_ ? device_rate_ : kDefaultDeviceRate, 32, uint64_t(device_floats) * 4);
    f.write(header.data(), header.size());
    device_.for_each_run([&](const float* s, size_t n) { f.write(s, n * sizeof *s); });
    f.finish();
  }
  {
    CaptureFile f(files_.device_csv);
    f.print("kind,t_us,frames,level\n");
    // Buffers and requests are written one group after the other, so the rows are in time order
    // only within each kind.
    buffers_.for_each_run([&](const Request* r, size_t n) {
      for (size_t i = 0; i < n; ++i) f.print("buffer,%" PRId64 ",%u,\n", r[i].t_us, r[i].frames);
    });
    requests_.for_each_run([&](const Request* r, size_t n) {
      for (size_t i = 0; i < n; ++i) f.print("request,%" PRId64 ",%u,%u\n", r[i].t_us, r[i].frames, r[i].fill);
    });
    f.finish();
  }
  {
    CaptureFile f(files_.events_csv);
    f.print("t_us,event,a,b\n");
    // The event kind is the index: 1 is primed, 2 underrun, 3 skip. Kind 0 and those from 4 up are
    // written as "?".
    static constexpr const char* kNames[] = {"?", "primed", "underrun", "skip"};
    events_.for_each_run([&](const Event* e, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const char* name = e[i].kind < std::size(kNames) ? kNames[e[i].kind] : "?";
        f.print("%" PRId64 ",%s,%u,%u\n", e[i].t_us, name, e[i].a, e[i].b);
      }
    });
    f.finish();
  }
  {
    CaptureFile f(files_.t0_txt);
    // The start on the monotonic clock, in microseconds; added to a t_us from the other files it
    // gives that clock's time.
    f.print("%" PRId64 "\n", start_ns_ / 1000);
    f.finish();
  }
  {
    CaptureFile f(files_.push_csv);
    f.print("t_us,gap_us,frames\n");
    for (const Push& p : pushes_) f.print("%" PRId64 ",%" PRId64 ",%u\n", p.t_us, p.gap_us, p.frames);
    f.finish();
  }
  // The summary appears only when both WAV files are whole. Without a device buffer the channel
  // count is 0, hence the guard on the division.
  if (files_.feed_wav.written && files_.device_wav.written) {
    trace(AudioLog::audioout, "capture: %s-{feed,device}.wav (%zu frames delivered, %zu device frames at %d Hz%s), %zu game bursts",
          zarn::printable_text(prefix_).c_str(), feed_samples / 2, device_channels_ ? device_floats / device_channels_ : 0,
          int(device_rate_), format_changed_.load() ? ", format changed during capture: capture stopped" : "",
          pushes_.size());
  }
  return files_;
}

}  // namespace zarn::audio
