// Band-limited rate conversion of interleaved stereo frames at a ratio that may change from one
// call to the next: a windowed sinc of 32 taps, taken from a table of phases and interpolated
// between neighbouring phases. Source frames are pushed in; each render consumes them at
// (source rate / device rate) x ratio per output frame, so a ratio above 1 plays faster.
// The table and the buffer are sized by configure (which allocates); push and render never
// allocate. One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::sdl {

class StereoResampler {
 public:
  static constexpr int kHalfTaps = 16;
  static constexpr int kPhases = 256;
  static constexpr double kMaxRatio = 100.0;

  // Builds the kernel for the two rates and room for renders of up to `max_frames` at any ratio
  // up to kMaxRatio; starts from silence.
  void configure(double source_rate, double device_rate, size_t max_frames);
  // Source frames still to be pushed before `frames` outputs can be rendered at `ratio`.
  size_t missing(size_t frames, double ratio) const;
  // Appends source frames (converted to floats); returns how many fitted.
  size_t push(const int16_t* frames, size_t count);
  // Writes `frames` stereo outputs; source frames that were not pushed count as silence.
  void render(float* out, size_t frames, double ratio);
  size_t buffered() const { return count_ - size_t(position_); }

 private:
  size_t end_for(size_t frames, double step) const;

  double base_step_ = 1.0;
  std::vector<float> table_;  // (kPhases + 1) rows of 2 x kHalfTaps coefficients
  std::vector<float> buffer_;  // interleaved source frames; the first ones are history
  size_t capacity_ = 0, count_ = 0;
  double position_ = 0;  // source frame of the next output
};

}  // namespace corvane::sdl
