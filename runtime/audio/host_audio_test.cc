/*
 * Reads the audio settings back from the environment, then feeds a HostAudio 32-byte guest blocks
 * as the audio DMA would and checks the WAV it leaves on disk. The recording tests share one
 * order: set ZARN_AUDIO_WAV, create the object, call the sample callback, destroy the object, and
 * only then read the file, because destroying is what closes the recording. The environment
 * belongs to the whole process, so settings go through guards that live for one scope and must be
 * in place before the code under test reads them.
 */
#include "runtime/audio/host_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "portable/byte_order.h"
#include "portable/files.h"
#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_test_support.h"
#include "runtime/audio/native_audio.h"
#include "runtime/log/log_capture.h"

namespace zarn::audio {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using zarn::testing::EnvGuard;
using zarn::testing::TempDir;

// Every audio setting unset, then the ones a case names.
class AudioEnvironment {
 public:
  AudioEnvironment() = default;
  void set(const char* name, const char* value) { guards_.emplace_back(std::make_unique<EnvGuard>(name, value)); }

 private:
  EnvGuard audio_{"ZARN_AUDIO", nullptr}, wav_{"ZARN_AUDIO_WAV", nullptr}, latency_{"ZARN_AUDIO_LATENCY_MS", nullptr},
      drift_{"ZARN_AUDIO_DRIFT", nullptr}, capture_{"ZARN_AUDIO_CAPTURE", nullptr}, mute_{"ZARN_AUDIO_MUTE", nullptr};
  // Declared after the six unsetting guards and therefore destroyed before them, so a case's value
  // is released ahead of the guard it was laid over. The pointers keep each guard at one address
  // while the vector grows.
  std::vector<std::unique_ptr<EnvGuard>> guards_;
};

TEST(AudioConfig, ReadsEachSettingByItsOwnRule) {
  // The member defaults are the expected result when a setting is not taken, so a row with only a
  // name and a value says that the value changes nothing.
  struct Case {
    const char* name;
    const char* value;
    bool enabled = true;
    // The maximum depends on the latency: 100 raises it to 300, while 50 leaves it at 250.
    uint32_t latency = 64, max = 250;
    bool drift = true, mute = false;
  } cases[] = {
      {"ZARN_AUDIO", "off", false},
      {"ZARN_AUDIO", "0", false},
      {"ZARN_AUDIO", "null", false},
      {"ZARN_AUDIO", "OFF"},  // only the exact lower-case words
      {"ZARN_AUDIO", "sdl"},
      {"ZARN_AUDIO_LATENCY_MS", "100", true, 100, 300},
      {"ZARN_AUDIO_LATENCY_MS", "50", true, 50, 250},
      {"ZARN_AUDIO_LATENCY_MS", "5"},
      {"ZARN_AUDIO_LATENCY_MS", "1001"},
      {"ZARN_AUDIO_LATENCY_MS", "-64"},
      {"ZARN_AUDIO_LATENCY_MS", "100ms"},
      {"ZARN_AUDIO_LATENCY_MS", "fast"},
      {"ZARN_AUDIO_DRIFT", "0", true, 64, 250, false},
      {"ZARN_AUDIO_DRIFT", ""},
      {"ZARN_AUDIO_DRIFT", "off"},
      {"ZARN_AUDIO_MUTE", "1", true, 64, 250, true, true},
      {"ZARN_AUDIO_MUTE", ""},
      {"ZARN_AUDIO_MUTE", "0"},
      {"ZARN_AUDIO", "wav"},  // the host's shorthand, which it rewrites before this reads it
      {"ZARN_AUDIO_DRIFT", "1"},
  };
  // The words that are none of their setting's keep the default, with their line.
  const std::string kWordRefusals[][2] = {
      {"ZARN_AUDIO=OFF", "[platform] setting ZARN_AUDIO: \"OFF\" is not one of sdl, wav, off, 0, null: sdl used\n"},
      {"ZARN_AUDIO_DRIFT=off", "[platform] setting ZARN_AUDIO_DRIFT: \"off\" is not one of 0, 1: 1 used\n"},
  };
  for (const Case& c : cases) {
    AudioEnvironment env;
    env.set(c.name, c.value);
    zarn::testing::LogCapture log;
    const AudioOutputConfig config = zarn_audio_config_read();
    const std::string setting = std::string(c.name) + "=" + c.value;
    SCOPED_TRACE(setting);
    // A latency that is not taken is said, with the one used instead.
    const bool refused = std::string(c.name) == "ZARN_AUDIO_LATENCY_MS" && c.latency == 64;
    // A refusal is inferred from the expected latency still being 64, so a latency row that asks
    // for "64" itself would wrongly be expected to log a line.
    EXPECT_EQ(log.count("setting ZARN_AUDIO_LATENCY_MS: \"" + std::string(c.value) + "\" "), refused ? 1 : 0);
    if (refused) {
      EXPECT_EQ(log.count(": 64 used"), 1) << log.text();
    }
    const std::string* word_refusal = nullptr;
    // Bound by reference because word_refusal keeps the address of `line` after the loop; a copied
    // pair would leave it dangling.
    for (const auto& [name, line] : kWordRefusals)
      if (name == setting) word_refusal = &line;
    // Counts the lines of any setting, so rows such as ZARN_AUDIO=wav or an empty ZARN_AUDIO_DRIFT
    // must be read without a word.
    EXPECT_EQ(log.count("setting "), refused || word_refusal ? 1 : 0) << log.text();
    if (word_refusal) {
      EXPECT_EQ(log.count(*word_refusal), 1) << log.text();
    }
    EXPECT_EQ(config.enabled, c.enabled);
    EXPECT_EQ(config.latency_ms, c.latency);
    EXPECT_EQ(config.max_ms, c.max);
    EXPECT_EQ(config.drift_compensation, c.drift);
    EXPECT_EQ(config.mute, c.mute);
    EXPECT_FLOAT_EQ(config.drift_range, 0.001f);
    EXPECT_FLOAT_EQ(config.gain, 1.0f);
  }
  AudioEnvironment env;
  // The two UTF-8 letters must come through byte for byte. A hex escape runs on over following hex
  // digits; here "s" and "." end it.
  env.set("ZARN_AUDIO_WAV", "/tmp/r\xC3\xA9sum\xC3\xA9.wav");
  env.set("ZARN_AUDIO_CAPTURE", "cap");
  const AudioOutputConfig config = zarn_audio_config_read();
  EXPECT_EQ(config.wav_path, "/tmp/r\xC3\xA9sum\xC3\xA9.wav");
  EXPECT_EQ(config.capture_prefix, "cap");
}

// The audio DMA's block: eight frames of (right, left), each a big-endian 16-bit sample.
std::array<uint8_t, kAiBlockBytes> guest_block(const int16_t (&left)[8], const int16_t (&right)[8]) {
  std::array<uint8_t, kAiBlockBytes> b{};
  for (int i = 0; i < 8; ++i) {
    // Right goes first: frame 1 has its right sample in bytes 4-5 and its left in bytes 6-7.
    be::store16(&b[4 * i], uint16_t(right[i]));
    be::store16(&b[4 * i + 2], uint16_t(left[i]));
  }
  return b;
}

int16_t le16_at(const std::vector<uint8_t>& file, size_t at) { return portable::load_le<int16_t>(&file[at]); }
uint32_t le32_at(const std::vector<uint8_t>& file, size_t at) { return portable::load_le<uint32_t>(&file[at]); }

TEST(HostAudio, TenSecondsOfAToneFromTheAudioDmaMakeAWholeRecording) {
  TempDir dir;
  const std::string path = dir / "tone.wav";
  AudioEnvironment env;
  // With the speakers off, the outcome does not depend on the machine's sound device.
  env.set("ZARN_AUDIO", "off");
  env.set("ZARN_AUDIO_WAV", path.c_str());
  HostAudio* audio = zarn_audio_create();
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->output.is_open());
  ASSERT_TRUE(audio->wav.is_open());
  // Rounded down to whole blocks of eight; 320,280 is already 40,035 blocks, so no frame is
  // dropped.
  constexpr uint32_t kFrames = 10 * kAiRate32k / 8 * 8;  // 320,280
  // A function of the frame number alone, so the expected samples can be computed again when the
  // file is checked.
  auto tone = [](uint32_t n) { return int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * n / kAiRate32k))); };
  for (uint32_t n = 0; n < kFrames; n += 8) {
    int16_t left[8], right[8];
    // The right channel is inverted and half as loud, so exchanged channels cannot pass for
    // correct ones.
    for (int i = 0; i < 8; ++i) left[i] = tone(n + i), right[i] = int16_t(-tone(n + i) / 2);
    const auto block = guest_block(left, right);
    zarn_audio_ai_sample_callback(audio, block.data(), kAiRate32k);
  }
  // Read before the destroy below, which frees the object.
  EXPECT_EQ(audio->frames_submitted, kFrames);
  zarn_audio_destroy(audio);

  const std::vector<uint8_t> file = sys::read_file(path).value();
  // A 44-byte header and four bytes per stereo frame: 44 + 1,281,120 = 1,281,164.
  ASSERT_EQ(file.size(), 44u + 4u * kFrames);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first eight bytes, hence 36 rather than 44 on top of the
  // data. Offsets 24 and 40 below hold the sample rate and the data length.
  EXPECT_EQ(le32_at(file, 4), 36u + 4u * kFrames);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32_at(file, 24), kAiRate32k);
  EXPECT_EQ(le32_at(file, 40), 4u * kFrames);
  // Left first, as WAV has it: the guest's second sample of each frame.
  for (uint32_t n : {0u, 1u, 7u, 8u, 12345u, kFrames - 1}) {
    // Frames 7 and 8 lie on either side of a block boundary, and the last index shows that the
    // final block was written.
    EXPECT_EQ(le16_at(file, 44 + 4 * n), tone(n)) << n;
    EXPECT_EQ(le16_at(file, 46 + 4 * n), int16_t(-tone(n) / 2)) << n;
  }
}

TEST(HostAudio, TheCallbackSwapsEachGuestFrameIntoOneHostPairAndIgnoresNulls) {
  TempDir dir;
  const std::string path = dir / "order.wav";
  AudioEnvironment env;
  env.set("ZARN_AUDIO", "off");
  env.set("ZARN_AUDIO_WAV", path.c_str());
  HostAudio* audio = zarn_audio_create();
  std::array<uint8_t, kAiBlockBytes> block{};
  // Four different bytes tell the possible swaps apart. Full reversal stores 78 56 34 12, read
  // back as 0x5678 then 0x1234; swapping only within each sample would give 0x1234 first.
  const uint8_t first[4] = {0x12, 0x34, 0x56, 0x78};
  std::copy(first, first + 4, block.begin());
  zarn_audio_ai_sample_callback(audio, block.data(), kAiRate48k);
  zarn_audio_ai_sample_callback(nullptr, block.data(), kAiRate48k);
  zarn_audio_ai_sample_callback(audio, nullptr, kAiRate48k);
  // Three calls but one block counted: the calls with a null user or a null block add nothing.
  EXPECT_EQ(audio->frames_submitted, 8u);
  zarn_audio_destroy(audio);
  zarn_audio_destroy(nullptr);
  const std::vector<uint8_t> file = sys::read_file(path).value();
  ASSERT_EQ(file.size(), 44u + 32u);
  EXPECT_EQ(uint16_t(le16_at(file, 44)), 0x5678);
  EXPECT_EQ(uint16_t(le16_at(file, 46)), 0x1234);
  EXPECT_EQ(le32_at(file, 24), kAiRate48k) << "the rate of the first block";
}

TEST(HostAudio, WithoutADeviceTheGameRunsSilentAndStillRecords) {
  TempDir dir;
  const std::string path = dir / "silent.wav";
  AudioEnvironment env;
  env.set("ZARN_AUDIO_WAV", path.c_str());
  // ZARN_AUDIO stays unset, so the output is wanted, and an unknown driver name makes SDL fail
  // even on a machine with sound.
  EnvGuard driver("SDL_AUDIODRIVER", "no-such-driver");
  LogCapture log(1u << uint32_t(AudioLog::audiowarn));
  HostAudio* audio = zarn_audio_create();
  ASSERT_NE(audio, nullptr);
  EXPECT_FALSE(audio->output.is_open());
  EXPECT_TRUE(audio->wav.is_open());
  EXPECT_EQ(log.count("no sound"), 1);
  EXPECT_EQ(log.lines.size(), 1u) << "one warning for the missing device, nothing else";
  const std::array<uint8_t, kAiBlockBytes> block{};
  for (int i = 0; i < 100; ++i) zarn_audio_ai_sample_callback(audio, block.data(), kAiRate32k);
  DspStats dsp;
  dsp.ax_lists = 7;
  dsp.ax_voices = 21;
  AudioReport report;
  zarn_audio_report(audio, &dsp, &report);
  EXPECT_EQ(report.ax_lists, 7u);
  EXPECT_EQ(report.ax_voices, 21u);
  // 100 blocks of eight frames. They are counted as submitted although the output is closed, and
  // the closed output reports none of them as lost.
  EXPECT_EQ(report.frames_submitted, 800u);
  EXPECT_EQ(report.frames_lost, 0u);
  EXPECT_EQ(report.underruns, 0u);
  // The report still holds 800 from the call above, so the zero shows that null sources overwrite
  // old figures instead of leaving them.
  zarn_audio_report(nullptr, nullptr, &report);
  EXPECT_EQ(report.frames_submitted, 0u);
  zarn_audio_report(audio, &dsp, nullptr);
  zarn_audio_destroy(audio);
  // 800 frames of four bytes make the 3200 bytes after the header.
  EXPECT_EQ(sys::read_file(path).value().size(), 44u + 3200u);
}

}  // namespace
}  // namespace zarn::audio
