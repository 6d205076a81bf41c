// One AX command list with 64 voices: 5 ms of audio (160 stereo samples) mixed beside the 5 ms
// the console has for it. Half the voices are 16-bit PCM, half ADPCM; all loop, resample with
// the polyphase table at different ratios and mix into main L/R and aux A L/R with ramps.
// "budget" is the time per list as a share of the 5 ms real-time budget (target: <= 0.1).
#include <benchmark/benchmark.h>

#include <chrono>

#include "runtime/audio/audio_test_support.h"
#include "runtime/audio/ax_ucode.h"
#include "runtime/audio/polyphase.h"
#include "tools/audio_data/adpcm_encoder.h"

namespace {

using namespace zarn::audio;
using testing::append32;
using testing::guest;

constexpr uint32_t kVoices = 64;
constexpr uint32_t kSampleCount = 4096;
constexpr uint32_t kPcmByte = 0x10000, kAdpcmByte = 0x20000;  // in audio memory
constexpr uint32_t kList = guest(0x1000), kSetup = guest(0x2000), kBlocks = guest(0x10000);
constexpr uint32_t kOutput = guest(0x20000), kVoiceBlocks = guest(0x40000);
constexpr double kBudgetSeconds = 0.005;

struct Mixer {
  testing::RecordingHost host;
  AxUcodeGc ax{&host, 0x3389A79E};

  Mixer() {
    host.table = &zarn_dsp_polyphase_builtin();
    const auto pcm = zarn::audio_data::sine_wave(440, 32000, kSampleCount, 12000);
    for (uint32_t i = 0; i < kSampleCount; ++i) {
      host.aram[kPcmByte + 2 * i] = uint8_t(uint16_t(pcm[i]) >> 8);
      host.aram[kPcmByte + 2 * i + 1] = uint8_t(pcm[i]);
    }
    const auto adpcm = zarn::audio_data::encode_adpcm(pcm, 0);
    std::copy(adpcm.data.begin(), adpcm.data.end(), host.aram.begin() + kAdpcmByte);
    for (uint32_t v = 0; v < kVoices; ++v) {
      AxParamBlock pb{};
      const bool is_adpcm = v % 2;
      const uint32_t start = is_adpcm ? 2 * kAdpcmByte + adpcm.start_nibble() : kPcmByte / 2;
      const uint32_t end = is_adpcm ? 2 * kAdpcmByte + adpcm.end_nibble() : kPcmByte / 2 + kSampleCount - 1;
      set_pb_word32(pb, kPbNext, v + 1 < kVoices ? kVoiceBlocks + 256 * (v + 1) : 0);
      pb[kPbSrcType] = 0;
      pb[kPbCoefSelect] = v % 4;
      pb[kPbMixerControl] = 0x3 | 0x8 | 0x30 | 0x40;  // main L, R and aux A L, R, all ramping
      pb[kPbRunning] = 1;
      for (uint32_t w : {9u, 11u, 13u, 15u}) pb[w] = 0x2000;
      for (uint32_t w : {10u, 12u, 14u, 16u}) pb[w] = 1;
      pb[kPbVolume] = 0x7FFF;
      pb[kPbLoop] = 1;
      pb[kPbFormat] = is_adpcm ? kFormatAdpcm : kFormatPcm16;
      set_pb_word32(pb, kPbLoopAddress, start);
      set_pb_word32(pb, kPbCurrentAddress, start);
      set_pb_word32(pb, kPbEndAddress, end);
      for (uint32_t k = 0; k < 16; ++k) pb[kPbCoefficients + k] = uint16_t(adpcm.coefficients[k]);
      pb[kPbGain] = 0x0800;
      pb[kPbPredScale] = adpcm.data[0];
      pb[kPbLoopPredScale] = adpcm.loop_pred_scale;
      set_pb_word32(pb, kPbRatio, 0x8000 + 0x400 * v);  // 0.5 to about 1.5
      for (uint32_t i = 0; i < kPbWords; ++i) host.put16(kVoiceBlocks + 256 * v + 2 * i, pb[i]);
    }
    // Zero the buffers, mix the voices, return aux A, write the output.
    std::vector<uint16_t> w = {0};
    append32(w, kSetup);
    w.push_back(2);
    append32(w, kVoiceBlocks);
    w.push_back(3);
    w.push_back(4);
    append32(w, kBlocks);
    append32(w, kBlocks + 0x1000);
    w.push_back(14);
    append32(w, kOutput);
    append32(w, kOutput + 0x1000);
    w.push_back(15);
    host.put_words(kList, w);
    list_words = uint16_t(w.size());
  }
  uint16_t list_words = 0;
};

void BM_AxCommandList64Voices(benchmark::State& state) {
  Mixer mixer;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    mixer.ax.copy_command_list(kList, mixer.list_words);
    mixer.ax.run_command_list();
    benchmark::DoNotOptimize(mixer.host.ram[kOutput & 0x3FFFFFFF]);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["budget"] = elapsed.count() / double(state.iterations()) / kBudgetSeconds;
  state.counters["voices"] = double(mixer.host.counters.ax_voices) / double(state.iterations());
}
BENCHMARK(BM_AxCommandList64Voices)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
