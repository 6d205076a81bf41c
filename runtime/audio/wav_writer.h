// WAV files of the host audio path. The writer records exactly what the game submits as 16-bit
// stereo PCM (ZARN_AUDIO_WAV): the file grows at its own name and its header is rewritten every
// two seconds of audio, so that a file cut off by a crash is there and valid up to its last two
// seconds. Frames count only once the system has taken them; a write error stops the recording,
// closes the file with a header for what it holds and is said in the runtime's log (kind
// platform, whatever the trace asks) with the system's reason. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "portable/files.h"
#include "runtime/audio/audio_sink.h"

namespace zarn::audio {

inline constexpr size_t kWavHeaderBytes = 44;
inline constexpr uint32_t kWavDataSizeMax = 0xFFFFFFF0;
inline constexpr uint32_t kWavDefaultRate = 32028;  // a recording's rate before its first block

enum class WavFormat : uint16_t { pcm = 1, ieee_float = 3 };

// The 44-byte header; the data size saturates at kWavDataSizeMax and the RIFF size with it.
std::array<uint8_t, kWavHeaderBytes> wav_header(WavFormat format, uint16_t channels, uint32_t rate,
                                                uint16_t bits, uint64_t data_bytes);

class WavWriter final : public AudioSink {
 public:
  WavWriter() = default;
  ~WavWriter() override { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Closes an open recording, then starts one at `path`; `rate` 0 takes the rate of the first
  // block. Logs "WAV: recording to %s", or warns "WAV: cannot create %s (WHY): no recording" and returns
  // false; a path that holds no regular file (a folder, a device, a FIFO) is never replaced.
  bool open(const std::string& path, uint32_t rate);
  // Rewrites the header, closes the file and logs "WAV: %s closed, ...".
  void close();
  bool is_open() const { return file_.is_open(); }
  // Appends the frames. The first rate stays: a different one warns once and is ignored.
  void submit(const int16_t* frames, uint32_t count, uint32_t rate) override;

  uint64_t frames_written() const { return frames_; }
  uint32_t rate() const { return rate_; }
  // The system's error of the open or the write that failed, 0 when none has.
  int failure() const { return file_.failure(); }

 private:
  static constexpr uint32_t kBufferFrames = 256;
  std::array<uint8_t, kWavHeaderBytes> header() const;
  void flush_buffer();
  void write_header();
  void fail(const std::string& error);

  sys::GrowingFile file_;
  std::string path_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;         // on the disk: what the header counts
  uint64_t header_frames_ = 0;  // when the header was last rewritten
  bool rate_warning_ = false;
  uint32_t buffered_ = 0;
  uint8_t buffer_[kBufferFrames * 4] = {};
};

}  // namespace zarn::audio
