// The AX voice parameter block: 122 big-endian 16-bit words in guest RAM, kept in host order
// while the microcode works on it. Word numbers are those of the standard layout; the older
// layout (118 words, no low-pass words 93-96) is mapped onto the same numbers when it is read.
#pragma once
#include <array>
#include <cstdint>

namespace zarn::audio {

inline constexpr uint32_t kPbWords = 122;
using AxParamBlock = std::array<uint16_t, kPbWords>;

enum AxPbWord : uint32_t {
  kPbNext = 0,            // 0-1: next block (0 ends the list)
  kPbSrcType = 4,         // 0 polyphase, 1 linear, 2 and above no resampling
  kPbCoefSelect = 5,      // polyphase set 0-3
  kPbMixerControl = 6,
  kPbRunning = 7,         // 1 = playing
  kPbStream = 8,          // 1 = a loop keeps the decoder history and counts in word 97
  kPbMixVolumes = 9,      // 9-26: nine {volume, delta} pairs (see the target table)
  kPbUpdateCounts = 34,   // 34-38: updates per sub-frame
  kPbUpdateBlock = 39,    // 39-40
  kPbLastSamples = 41,    // 41-49
  kPbVolume = 50,         // signed, factor volume/32768
  kPbVolumeDelta = 51,
  kPbLoop = 55,
  kPbFormat = 56,
  kPbLoopAddress = 57,    // 57-58
  kPbEndAddress = 59,     // 59-60
  kPbCurrentAddress = 61, // 61-62
  kPbCoefficients = 63,   // 63-78: eight pairs
  kPbGain = 79,
  kPbPredScale = 80,
  kPbYn1 = 81,
  kPbYn2 = 82,
  kPbRatio = 83,          // 83-84: 16.16 step
  kPbPosition = 85,
  kPbHistory = 86,        // 86-89: oldest first
  kPbLoopPredScale = 90,
  kPbLoopYn1 = 91,
  kPbLoopYn2 = 92,
  kPbLowPassOn = 93,
  kPbLowPassHistory = 94,
  kPbLowPassA = 95,
  kPbLowPassB = 96,
  kPbLoopCount = 97,
};

inline uint32_t pb_word32(const AxParamBlock& pb, uint32_t word) { return uint32_t(pb[word]) << 16 | pb[word + 1]; }
inline void set_pb_word32(AxParamBlock& pb, uint32_t word, uint32_t value) {
  pb[word] = uint16_t(value >> 16);
  pb[word + 1] = uint16_t(value);
}

// The older layout: guest words 0-92 as above, then words 97-121 at byte 186.
inline constexpr uint32_t kPbOldHeadWords = 93;
inline constexpr uint32_t kPbOldTailFirst = 97;
inline constexpr uint32_t kPbOldTailWords = kPbWords - kPbOldTailFirst;

}  // namespace zarn::audio
