// The audio path capture (ZARN_AUDIO_CAPTURE): both ends of the SDL output recorded in memory
// (the frames fed into the stream and the float mix the device played), the timing of the
// game's submissions, of SDL's requests and device buffers, and the queue's events, written at
// close as P-feed.wav, P-device.wav, P-device.csv, P-events.csv, P-t0.txt and P-push.csv.
// Threads: record_feed, record_device, record_request and record_event on SDL's audio thread,
// record_push on the main thread; each recording has that one writer. The audio thread never
// allocates: its recordings grow by blocks that record_push provides ahead. write() runs once
// the stream is gone and no callback can run any more.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::audio {

// Items in fixed blocks, at most kMaxBlocks: one writer appends without allocating; another
// thread provides the next block ahead. What finds no block is dropped.
template <typename T, size_t kBlockItems, size_t kMaxBlocks>
class BlockRecording {
 public:
  BlockRecording() { blocks_[0].store(new T[kBlockItems], std::memory_order_relaxed); }
  ~BlockRecording() {
    for (auto& b : blocks_) delete[] b.load(std::memory_order_relaxed);
  }
  BlockRecording(const BlockRecording&) = delete;
  BlockRecording& operator=(const BlockRecording&) = delete;

  // The writer.
  void append(const T* items, size_t count) {
    size_t block = current_.load(std::memory_order_relaxed);
    while (count > 0) {
      if (used_ == kBlockItems) {
        if (block + 1 >= kMaxBlocks || !blocks_[block + 1].load(std::memory_order_acquire)) return;
        current_.store(++block, std::memory_order_release);
        used_ = 0;
      }
      T* into = blocks_[block].load(std::memory_order_relaxed);
      const size_t n = std::min(count, kBlockItems - used_);
      std::copy(items, items + n, into + used_);
      used_ += n;
      items += n;
      count -= n;
    }
  }
  void append(const T& item) { append(&item, 1); }

  // The providing thread: a block waits after the writer's current one.
  void provide() {
    const size_t next = current_.load(std::memory_order_acquire) + 1;
    if (next < kMaxBlocks && !blocks_[next].load(std::memory_order_relaxed)) {
      blocks_[next].store(new T[kBlockItems], std::memory_order_release);
    }
  }

  // Once the writer has stopped.
  size_t size() const { return current_.load(std::memory_order_acquire) * kBlockItems + used_; }
  template <typename F>
  void for_each_run(F&& f) const {
    const size_t last = current_.load(std::memory_order_acquire);
    for (size_t b = 0; b <= last; ++b) f(blocks_[b].load(std::memory_order_relaxed), b == last ? used_ : kBlockItems);
  }

 private:
  std::array<std::atomic<T*>, kMaxBlocks> blocks_{};
  std::atomic<size_t> current_{0};
  size_t used_ = 0;
};

// What AudioCapture::write produced: the six files and whether each was written whole.
struct AudioCaptureFiles {
  struct File {
    std::string path;
    bool written = false;
  };
  File feed_wav, device_wav, device_csv, events_csv, t0_txt, push_csv;
};

class AudioCapture {
 public:
  struct Request {
    int64_t t_us;
    uint32_t frames, fill;
  };
  struct Event {
    int64_t t_us;
    uint32_t kind, a, b;
  };
  struct Push {
    int64_t t_us, gap_us;
    uint32_t frames;
  };
  static constexpr size_t kMaxPushes = 1 << 20;
  static constexpr int64_t kBurstUs = 1999;  // submissions this close form one burst

  explicit AudioCapture(std::string prefix);
  ~AudioCapture() { write(); }
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // SDL's audio thread.
  void record_feed(const int16_t* frames, uint32_t count, uint32_t rate);
  void record_device(const float* buffer, uint32_t frames, uint32_t channels, uint32_t rate);
  void record_request(uint32_t frames, uint32_t fill);
  void record_event(uint32_t kind, uint32_t a, uint32_t b);
  // The main thread, at every submission; also provides the audio thread's next blocks.
  void record_push(uint32_t frames) { record_push_at(now_us(), frames); }
  void record_push_at(int64_t t_us, uint32_t frames);

  // Writes the files once (later calls return the first result); a file that cannot be
  // written whole is left out and warned about.
  const AudioCaptureFiles& write();

  const std::vector<Push>& pushes() const { return pushes_; }
  int64_t now_us() const;

 private:
  void provide_blocks();

  std::string prefix_;
  int64_t start_ns_ = 0;
  bool written_ = false;
  AudioCaptureFiles files_;
  BlockRecording<int16_t, 1 << 20, 256> feed_;
  uint32_t feed_rate_ = 0;
  BlockRecording<float, 1 << 20, 512> device_;
  uint32_t device_channels_ = 0, device_rate_ = 0;
  std::atomic<bool> format_changed_{false};
  BlockRecording<Request, 1 << 16, 64> requests_, buffers_;
  BlockRecording<Event, 4096, 64> events_;
  std::vector<Push> pushes_;
  int64_t last_push_us_ = -1;
};

}  // namespace zarn::audio
