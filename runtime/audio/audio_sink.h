// A consumer of the host's game audio: interleaved stereo frames of signed 16-bit samples in
// host order (first channel, second channel). Sinks are deleted through this interface.
#pragma once
#include <cstdint>

namespace zarn::audio {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `frames` holds `count` pairs at `rate` frames per second.
  virtual void submit(const int16_t* frames, uint32_t count, uint32_t rate) = 0;
};

}  // namespace zarn::audio
