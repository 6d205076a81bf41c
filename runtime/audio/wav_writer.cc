#include "runtime/audio/wav_writer.h"

#include <algorithm>

#include "portable/byte_order.h"
#include "portable/printable_text.h"
#include "runtime/audio/audio_log.h"
#include "runtime/log/log.h"

namespace zarn::audio {
namespace {

constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kHeaderPeriodSeconds = 2;

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wav_header(WavFormat format, uint16_t channels, uint32_t rate,
                                                uint16_t bits, uint64_t data_bytes) {
  using portable::store_le;
  const uint32_t data = uint32_t(std::min<uint64_t>(data_bytes, kWavDataSizeMax));
  const uint32_t riff = uint32_t(std::min<uint64_t>(uint64_t(data) + 36, 0xFFFFFFFF));
  const uint16_t block = uint16_t(channels * (bits / 8));
  std::array<uint8_t, kWavHeaderBytes> h{};
  auto tag = [&](size_t at, const char* four) { std::copy(four, four + 4, h.begin() + at); };
  tag(0, "RIFF");
  store_le<uint32_t>(&h[4], riff);
  tag(8, "WAVE");
  tag(12, "fmt ");
  store_le<uint32_t>(&h[16], 16);
  store_le<uint16_t>(&h[20], uint16_t(format));
  store_le<uint16_t>(&h[22], channels);
  store_le<uint32_t>(&h[24], rate);
  store_le<uint32_t>(&h[28], rate * block);
  store_le<uint16_t>(&h[32], block);
  store_le<uint16_t>(&h[34], bits);
  tag(36, "data");
  store_le<uint32_t>(&h[40], data);
  return h;
}

bool WavWriter::open(const std::string& path, uint32_t rate) {
  close();
  std::string error;
  if (!file_.open(path, &error)) {
    trace(AudioLog::audiowarn, "WAV: cannot create %s (%s): no recording", zarn::printable_text(path).c_str(), error.c_str());
    return false;
  }
  path_ = path;
  rate_ = rate;
  frames_ = header_frames_ = 0;
  rate_warning_ = false;
  buffered_ = 0;
  const auto header = this->header();
  if (file_.append(header, &error) != header.size()) {
    trace(AudioLog::audiowarn, "WAV: cannot create %s (%s): no recording", zarn::printable_text(path).c_str(),
          error.c_str());
    std::string ignored;
    file_.close(&ignored);
    return false;
  }
  trace(AudioLog::audioout, "WAV: recording to %s", zarn::printable_text(path_).c_str());
  return true;
}

void WavWriter::close() {
  if (!file_.is_open()) return;
  flush_buffer();
  write_header();
  if (!file_.is_open()) return;  // the header failed: fail() has closed the file
  std::string error;
  // The last frames may not have reached the disk: a lost part of what the player asked for.
  if (!file_.close(&error)) zarn_log(LogKind::platform, "WAV: %s: the recording may lack its end", error.c_str());
  trace(AudioLog::audioout, "WAV: %s closed, %llu frames at %u Hz", zarn::printable_text(path_).c_str(), (unsigned long long)frames_,
        rate_ ? rate_ : kWavDefaultRate);
}

void WavWriter::submit(const int16_t* frames, uint32_t count, uint32_t rate) {
  if (count == 0 || !file_.is_open()) return;
  if (rate_ == 0) {
    rate_ = rate;
  } else if (rate != rate_ && !rate_warning_) {
    rate_warning_ = true;
    trace(AudioLog::audiowarn, "WAV: rate changed during recording (%u -> %u Hz), ignored", rate_, rate);
  }
  for (uint32_t i = 0; i < count && file_.is_open(); ++i) {
    portable::store_le<uint16_t>(&buffer_[buffered_ * kFrameBytes], uint16_t(frames[2 * i]));
    portable::store_le<uint16_t>(&buffer_[buffered_ * kFrameBytes + 2], uint16_t(frames[2 * i + 1]));
    if (++buffered_ == kBufferFrames) flush_buffer();
  }
  if (file_.is_open() && frames_ + buffered_ - header_frames_ >= uint64_t(kHeaderPeriodSeconds) * rate_) {
    flush_buffer();
    write_header();
  }
}

void WavWriter::flush_buffer() {
  if (buffered_ == 0 || !file_.is_open()) return;
  std::string error;
  const size_t bytes = size_t(buffered_) * kFrameBytes;
  const size_t written = file_.append({buffer_, bytes}, &error);
  frames_ += written / kFrameBytes;
  buffered_ = 0;
  if (written == bytes) return;
  // A frame cut in two would shift every later sample: the file ends at the last whole one.
  file_.truncate(kWavHeaderBytes + frames_ * kFrameBytes);
  fail(error);
}

std::array<uint8_t, kWavHeaderBytes> WavWriter::header() const {
  return wav_header(WavFormat::pcm, 2, rate_ ? rate_ : kWavDefaultRate, 16, frames_ * kFrameBytes);
}

void WavWriter::write_header() {
  if (!file_.is_open()) return;
  const auto header = this->header();
  std::string error;
  if (!file_.write_at(0, header, &error)) return fail(error);
  header_frames_ = frames_;
}

// A failed write ends the recording; what the file holds is kept with a header that says so.
// Said whatever the trace asks, once (the file is closed): the player asked for the recording,
// and a full disk would otherwise leave a short file without a word.
void WavWriter::fail(const std::string& error) {
  zarn_log(LogKind::platform, "WAV: %s, recording stopped at %llu frames", error.c_str(), (unsigned long long)frames_);
  std::string ignored;
  file_.write_at(0, header(), &ignored);
  file_.close(&ignored);
}

}  // namespace zarn::audio
