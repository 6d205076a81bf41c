// Test support for the microcodes: a UcodeHost over plain RAM and audio-memory buffers that
// records every mail and request, big-endian helpers by guest address, and a capture of the
// audio log's lines.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/audio/audio_log.h"
#include "runtime/audio/polyphase.h"
#include "runtime/audio/ucode.h"
#include "runtime/ppc/big_endian.h"

namespace zarn::audio::testing {

inline constexpr uint32_t kRamSize = 1 << 20;
inline constexpr uint32_t kAramSize = 1 << 20;
inline constexpr uint32_t guest(uint32_t offset) { return 0x80000000u + offset; }

struct SentMail {
  uint32_t mail;
  bool interrupt;
  uint32_t delay;
  bool operator==(const SentMail&) const = default;
};

class RecordingHost : public UcodeHost {
 public:
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
  std::vector<uint8_t> aram = std::vector<uint8_t>(kAramSize, 0);
  std::vector<SentMail> mails;
  std::vector<std::pair<char, uint32_t>> requests;  // 'h' halt, 'r' resume
  const PolyphaseTable* table = nullptr;
  DspStats counters;

  UcodeMemory memory() override { return {ram.data(), kRamSize, aram.data(), kAramSize}; }
  bool send_mail(uint32_t mail, bool interrupt, uint32_t delay) override {
    mails.push_back({mail, interrupt, delay});
    return true;
  }
  void request_halt(uint32_t value) override { requests.push_back({'h', value}); }
  void request_resume(uint32_t value) override { requests.push_back({'r', value}); }
  const PolyphaseTable* polyphase_table() override { return table; }
  DspStats& stats() override { return counters; }

  uint8_t* at(uint32_t address) { return ram.data() + (address & 0x3FFFFFFF); }
  void put16(uint32_t address, uint16_t v) { be::store16(at(address), v); }
  void put32(uint32_t address, uint32_t v) { be::store32(at(address), v); }
  uint16_t get16(uint32_t address) { return be::load16(at(address)); }
  uint32_t get32(uint32_t address) { return be::load32(at(address)); }
  void put_words(uint32_t address, const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) put16(address + 2 * uint32_t(i), words[i]);
  }
  // 160 big-endian 32-bit samples.
  void put_block(uint32_t address, const std::vector<int32_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) put32(address + 4 * uint32_t(i), uint32_t(samples[i]));
  }
  std::vector<int32_t> get_block(uint32_t address, uint32_t count = 160) {
    std::vector<int32_t> out(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = int32_t(get32(address + 4 * i));
    return out;
  }
};

// Enables `mask` and records the audio log's lines until destroyed (then restores the mask).
class LogCapture {
 public:
  explicit LogCapture(uint32_t mask = kAudioLogAll) : saved_(zarn_audio_trace_mask.exchange(mask)) {
    zarn_audio_set_log_callback(
        [](void* user, const char* category, const char* text) {
          static_cast<LogCapture*>(user)->lines.push_back({category, text});
        },
        this);
  }
  ~LogCapture() {
    zarn_audio_set_log_callback(nullptr, nullptr);
    zarn_audio_trace_mask.store(saved_);
  }
  int count(const std::string& part) const {
    int n = 0;
    for (const auto& [category, text] : lines) n += text.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::pair<std::string, std::string>> lines;

 private:
  uint32_t saved_;
};

// Command words: the command, then each operand as one (16-bit) or two (32-bit) words.
inline void append32(std::vector<uint16_t>& w, uint32_t v) {
  w.push_back(uint16_t(v >> 16));
  w.push_back(uint16_t(v));
}

}  // namespace zarn::audio::testing
