// The test title's audio through the real program: tamblin runs the extracted title with
// ZARN_AUDIO=wav (no speakers, the recording at "audio.wav" in the working folder), and the
// recording must hold the title's voices. The title plays a 1 kHz PCM16 tone (amplitude 8000,
// voice and mix volumes 1.0, linear interpolation at ratio 1: the samples pass unchanged) and a
// 500 Hz ADPCM sample at half volume; both must be there at their frequencies and the tone at
// its level. Then its game plays the tone alone as its voice, straight after, for a second and
// a half. Without a usable audio device the title runs to its end all the same. A run killed
// while it records leaves its recording at its name, valid up to its last two seconds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "portable/byte_order.h"
#include "portable/files.h"
#include "portable/testing/temp_dir.h"
#include "portable/testing/tone.h"

namespace {

zarn::testing::Outcome run_title(const std::string& tmp, const std::string& vars) {
  const std::string tamblin = zarn::testing::env("TAMBLIN"), disc = zarn::testing::env("TITLE_DISC");
  EXPECT_FALSE(tamblin.empty() || disc.empty()) << "run the test through ctest";
  return zarn::testing::run_program(tamblin, "--disc '" + disc + "' --clock cycles --max-blocks 200000000", tmp,
                                    zarn::testing::clean_run_rtc_setting() + " ZARN_USER_DIR='" + tmp + "' " + vars,
                                    tmp);
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return zarn::portable::load_le<uint32_t>(&b[at]); }

TEST(TitleAudio, TheRecordingHoldsTheTitlesVoicesAtTheirFrequenciesAndLevel) {
  zarn::testing::TempDir tmp;
  const zarn::testing::Outcome run = run_title(tmp.path(), "ZARN_AUDIO=wav");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(count(run.err, "audio: speakers no (ZARN_AUDIO is \"wav\": a recording only), WAV recording audio.wav"), 1)
      << run.err;

  const std::vector<uint8_t> wav = zarn::sys::read_file(tmp / "audio.wav").value_or(std::vector<uint8_t>{});
  ASSERT_GE(wav.size(), 44u) << "no recording";
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(le32(wav, 24), 32028u);
  const uint32_t data = le32(wav, 40);
  ASSERT_EQ(wav.size(), 44u + data) << "the header counts every frame in the file";
  std::vector<int16_t> samples(data / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = zarn::portable::load_le<int16_t>(&wav[44 + 2 * i]);
  const size_t frames = samples.size() / 2;

  // The stretches of sound (a sine crosses zero now and then: only 16 zeros in a row count as
  // silence) of at least 80 ms. The audio program mixes both voices for its 24 frames of 5 ms
  // and the retrace it waits for past them (at least 120 ms); the game plays the tone alone for
  // its 90 fields at the end of the last stretch (straight after the audio program, or after a
  // short silence while the title draws).
  constexpr size_t kSilence = 16, kWindow = 1280;  // 40 ms: 40 periods of the tone, 20 of the sample
  constexpr size_t kGameFrames = 32028 * 90 / 60;
  struct Stretch {
    size_t first, length;
  };
  std::vector<Stretch> stretches;
  size_t run_first = 0, zeros = kSilence;
  for (size_t i = 0; i < frames + kSilence; ++i) {  // silence after the end closes the last one
    const bool quiet = i >= frames || samples[2 * i] == 0;
    if (!quiet) {
      if (zeros >= kSilence) run_first = i;
      zeros = 0;
    } else if (++zeros == kSilence && i + 1 - kSilence - run_first >= 2 * kWindow) {
      stretches.push_back({run_first, i + 1 - kSilence - run_first});
    }
  }
  ASSERT_FALSE(stretches.empty()) << "the title's voices did not sound for 80 ms";
  const Stretch& last = stretches.back();
  ASSERT_GE(last.length, kGameFrames) << "the game's voice did not sound for its 90 fields";
  struct Window {
    const char* what;
    size_t first;
    double sample_level;
  };
  const Window windows[] = {
      {"audio program: tone and sample", stretches.front().first + kWindow / 2, 4000},  // ADPCM at half volume
      {"game: the tone alone", last.first + last.length - kGameFrames / 2, 0},
  };
  const double tone_level = 8000.0 * 0x7FFF / 0x8000;  // voice volume 0x7FFF, mix 0x8000
  for (const Window& w : windows) {
    for (size_t channel : {0, 1}) {
      SCOPED_TRACE(std::string(w.what) + ", channel " + std::to_string(channel));
      const std::vector<double> x = zarn::testing::channel_of(samples.data(), 2, channel, w.first, kWindow);
      EXPECT_NEAR(zarn::testing::tone_amplitude(x, 1.0 / 32), tone_level, 0.01 * tone_level);
      EXPECT_NEAR(zarn::testing::tone_amplitude(x, 1.0 / 64), w.sample_level, 0.15 * 4000);
      // Nothing else of note: the other frequencies up to 8 kHz stay well below.
      for (double period : {16.0, 128.0 / 3, 320.0 / 3, 8.0, 4.0}) {
        EXPECT_LT(zarn::testing::tone_amplitude(x, 1.0 / period), 0.05 * tone_level) << period;
      }
    }
  }
}

// Paced to real time, the title records about 3.7 s; killed once 3 s are in the file, the run
// leaves the file at its name (the older recording there gone), and its header counts all that
// the file holds but the last two seconds at most.
TEST(TitleAudio, ARunKilledWhileRecordingLeavesAValidRecordingAtItsName) {
  zarn::testing::TempDir tmp;
  const std::string path = tmp / "killed.wav";
  ASSERT_TRUE(zarn::sys::replace_file(path, std::vector<uint8_t>(44 + 4000, 0x5A)));  // an older recording
  constexpr uint64_t kRate = 32028, kFrameBytes = 4;
  constexpr uint64_t kKillAt = 44 + 3 * kRate * kFrameBytes;
  zarn::testing::BackgroundRun run(zarn::testing::required_env("TAMBLIN"),
                                   "--disc " + zarn::testing::quote(zarn::testing::required_env("TITLE_DISC")), tmp.path(),
                                   "ZARN_USER_DIR=" + zarn::testing::quote(tmp.path()) +
                                       " ZARN_AUDIO=off ZARN_AUDIO_WAV=" + zarn::testing::quote(path));
  ASSERT_TRUE(run.started());
  const auto size = [&] {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
  };
  ASSERT_TRUE(run.wait_until([&] { return size() >= kKillAt; }))
      << "the recording at " << path << " never held 3 s (" << size() << " bytes)\n" << run.err();
  run.signal(SIGKILL);
  ASSERT_TRUE(run.wait_end());
  ASSERT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == SIGKILL) << "the title ended first";
  // Killed inside the game, the recording still open (the final report comes before its close).
  ASSERT_EQ(run.err().find("FINAL REPORT"), std::string::npos) << "killed after the game: " << run.err();

  const std::vector<uint8_t> wav = zarn::sys::read_file(path).value_or(std::vector<uint8_t>{});
  ASSERT_GE(wav.size(), kKillAt);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le32(wav, 24), kRate);
  const uint64_t data = le32(wav, 40), held = wav.size() - 44;
  EXPECT_EQ(le32(wav, 4), data + 36);
  EXPECT_EQ(held % kFrameBytes, 0u) << "whole frames only";
  EXPECT_LE(data, held);
  EXPECT_GE(data + 2 * kRate * kFrameBytes, held) << "the header is more than two seconds behind";
  EXPECT_GE(data, 2 * kRate * kFrameBytes) << "the header was not rewritten after the first two seconds";
}

// The audio line says what happened: the output did not open. SDL's reason is an audio warning,
// said only when ZARN_TRACE asks for those.
TEST(TitleAudio, WithoutAnAudioDeviceTheTitleRunsToItsEndAndSaysSo) {
  for (const bool warnings : {false, true}) {
    SCOPED_TRACE(warnings ? "audiowarn on" : "audiowarn off");
    zarn::testing::TempDir tmp;
    const zarn::testing::Outcome run =
        run_title(tmp.path(), std::string("SDL_AUDIODRIVER=no-such-driver") + (warnings ? " ZARN_TRACE=audiowarn" : ""));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(count(run.out, "Stop: stop requested"), 1) << run.out;
    EXPECT_EQ(count(run.err, "[audiowarn] SDL: audio unavailable ("), warnings ? 1 : 0) << run.err;
    EXPECT_EQ(count(run.err, "no sound"), warnings ? 1 : 0) << run.err;
    EXPECT_EQ(count(run.err, "audio: speakers no (SDL's audio cannot start: Audio target 'no-such-driver' not "
                             "available), WAV recording no"),
              1)
        << run.err;
    EXPECT_EQ(count(run.err, "speakers yes"), 0) << run.err;
  }
}

// The audio line says why no sound is heard, whichever the reason: a setting, SDL's audio or its
// device failing, or SDL's dummy driver (the output runs, nothing plays). The capture records the
// SDL output: where there is none, its line says that nothing is written, and nothing is.
TEST(TitleAudio, TheAudioLineSaysWhyNothingIsHeardAndACaptureWithoutOutputSaysSo) {
  struct Case {
    const char* name;
    std::string vars;
    std::string speakers;  // after "audio: speakers no ("
    bool output;           // an SDL output runs, and the capture records it
  } cases[] = {
      {"ZARN_AUDIO off", "ZARN_AUDIO=off", "ZARN_AUDIO is \"off\")", false},
      {"ZARN_AUDIO null", "ZARN_AUDIO=null", "ZARN_AUDIO is \"null\")", false},
      {"ZARN_AUDIO wav", "ZARN_AUDIO=wav", "ZARN_AUDIO is \"wav\": a recording only)", false},
      {"muted", "ZARN_AUDIO_MUTE=yes", "muted: ZARN_AUDIO_MUTE is \"yes\")", true},
      {"the dummy driver", "", "SDL's audio driver is \"dummy\", which plays nothing)", true},
      {"no such driver", "SDL_AUDIODRIVER=no-such-driver",
       "SDL's audio cannot start: Audio target 'no-such-driver' not available)", false},
      {"no ALSA device", "SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=/nonexistent/asound.conf",
       "the audio device cannot be opened: ALSA: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    const std::string capture = tmp.path() + "/cap";
    const zarn::testing::Outcome run = zarn::testing::run_program(
        zarn::testing::env("TAMBLIN"), "--disc '" + zarn::testing::env("TITLE_DISC") + "' --max-blocks 100000",
        tmp.path(), "ZARN_USER_DIR='" + tmp.path() + "' ZARN_AUDIO_CAPTURE='" + capture + "' " + c.vars, tmp.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(count(run.err, "audio: speakers no (" + c.speakers), 1) << run.err;
    EXPECT_EQ(count(run.err, "audio: speakers "), 1) << run.err;
    EXPECT_EQ(count(run.err, "audio capture: nothing written for " + capture +
                                 " (ZARN_AUDIO_CAPTURE): it records the SDL output, and none is open\n"),
              c.output ? 0 : 1)
        << run.err;
    EXPECT_EQ(zarn::sys::file_kind_problem(capture + "-feed.wav") == nullptr &&
                  std::filesystem::exists(capture + "-feed.wav"),
              c.output);
  }
}

// ALSA's own errors, as SDL's ALSA driver finds no device (on this machine, which has no sound
// card, and on any machine with an ALSA configuration that cannot be read), are no raw lines on
// stderr: they are audio warnings, said only when ZARN_TRACE asks for those.
TEST(TitleAudio, AlsasOwnErrorsAreAudioWarnings) {
  const struct {
    const char* name;
    bool missing_config;
  } cases[] = {{"this machine's ALSA", false}, {"an ALSA configuration that cannot be read", true}};
  for (const auto& c : cases) {
    for (const bool warnings : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (warnings ? ", audiowarn on" : ", audiowarn off"));
      zarn::testing::TempDir tmp;
      const std::string config = tmp.path() + "/no-asound.conf";
      std::string vars = "ZARN_USER_DIR='" + tmp.path() + "' SDL_AUDIODRIVER=alsa";
      if (c.missing_config) vars += " ALSA_CONFIG_PATH='" + config + "'";
      if (warnings) vars += " ZARN_TRACE=audiowarn";
      const zarn::testing::Outcome run = zarn::testing::run_program(
          zarn::testing::env("TAMBLIN"), "--disc '" + zarn::testing::env("TITLE_DISC") + "' --max-blocks 100000",
          tmp.path(), vars);
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(count(run.err, "ALSA lib "), 0) << run.err;
      if (!c.missing_config) continue;
      EXPECT_EQ(count(run.err, "audio: speakers no (the audio device cannot be opened: ALSA: "), 1) << run.err;
      if (warnings) {
        EXPECT_GE(count(run.err, "[audiowarn] ALSA: conf.c:"), 1) << run.err;
        EXPECT_GE(count(run.err, ") Cannot access file " + config + "\n"), 1) << run.err;
      } else {
        // Only SDL's reason in the audio line names it.
        EXPECT_EQ(count(run.err, "ALSA"), count(run.err, "cannot be opened: ALSA: ")) << run.err;
      }
    }
  }
}

}  // namespace
