// The DSP core with a recording mail queue: the boot ROM's mails, the microcode chosen by the
// hash of the task's IRAM image, saving and resuming a microcode, and the halts.
#include "runtime/audio/dsp_core.h"

#include <gtest/gtest.h>

#include "runtime/audio/audio_test_support.h"
#include "runtime/audio/ax_ucode.h"
#include "runtime/audio/card_ucode.h"
#include "tools/audio_data/ucode_image.h"

namespace zarn::audio {
namespace {

using testing::guest;
using testing::LogCapture;
using testing::SentMail;

constexpr uint32_t kAxHash = 0x3389A79E;
constexpr uint32_t kOtherAxHash = 0xE2136399;
constexpr uint32_t kUnknownHash = 0x11112222;
constexpr uint32_t kImageSize = 256;

class DspCoreTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(testing::kRamSize, 0);
  std::vector<uint8_t> aram = std::vector<uint8_t>(testing::kAramSize, 0);
  std::vector<SentMail> mails;
  int resets = 0;
  DspCore core;
  DspHostCallbacks callbacks{this,
                             [](void* user, uint32_t mail, bool interrupt, uint32_t delay) {
                               static_cast<DspCoreTest*>(user)->mails.push_back({mail, interrupt, delay});
                               return true;
                             },
                             [](void* user) { ++static_cast<DspCoreTest*>(user)->resets; }};

  void SetUp() override {
    core.attach(&callbacks, ram.data(), uint32_t(ram.size()), aram.data(), uint32_t(aram.size()));
    mails.clear();
    resets = 0;
  }
  // Places an image with the hash at the guest address.
  uint32_t image(uint32_t address, uint32_t hash) {
    const auto bytes = audio_data::forge_ucode_image("test", kImageSize, hash);
    std::copy(bytes.begin(), bytes.end(), ram.begin() + (address & 0x3FFFFFFF));
    return address;
  }
  void rom_boot(uint32_t address, uint32_t length, uint32_t entry) {
    for (uint32_t m : {0x80F3A001u, address, 0x80F3A002u, length, 0x80F3D001u, entry}) core.mail_from_cpu(m);
  }
  // The ten words of a task switch that name the image at `address`.
  void switch_to(uint32_t address) {
    core.mail_from_cpu(kMailSwitch);
    for (uint32_t w : {0u, 0u, 0u, address, kImageSize, 0u, 0x10u, 0u, 0u, 0u}) core.mail_from_cpu(w);
  }
};

TEST_F(DspCoreTest, AttachEntersTheRomWhichGreetsWithoutAnInterrupt) {
  DspCore fresh;
  fresh.attach(&callbacks, ram.data(), uint32_t(ram.size()), aram.data(), uint32_t(aram.size()));
  EXPECT_EQ(mails, (std::vector<SentMail>{{kRomGreeting, false, 0}}));
  EXPECT_EQ(resets, 1);
  EXPECT_STREQ(fresh.microcode_name(), "ROM");
}

TEST_F(DspCoreTest, RomCommandMailsStartATaskByItsHash) {
  struct Case {
    uint32_t hash;
    const char* slot_name;
    const char* ucode_name;
  };
  for (const Case c : {Case{kAxHash, "AX GameCube (HLE audio)", "AX"},
                       Case{kAxOldLayoutHash, "AX GameCube (HLE audio)", "AX"},
                       Case{kCardUcodeHash, "CARD (HLE)", "CARD"}}) {
    SCOPED_TRACE(c.ucode_name);
    core.set_microcode(kUcodeRom);
    mails.clear();
    resets = 0;
    rom_boot(image(guest(0x10000), c.hash), kImageSize, 0x0010);
    EXPECT_EQ(core.microcode_value(), c.hash);
    EXPECT_STREQ(core.microcode_name(), c.slot_name);
    ASSERT_NE(core.current_ucode(), nullptr);
    EXPECT_STREQ(core.current_ucode()->name(), c.ucode_name);
    EXPECT_EQ(mails, (std::vector<SentMail>{{kMailInit, true, 0}}));
    EXPECT_GE(resets, 1);  // the queue is emptied before the new microcode speaks
  }
}

TEST_F(DspCoreTest, TheRomEchoesOtherMailsAndTakesAnyMailAfterACommandAsItsValue) {
  core.mail_from_cpu(0x12345678);
  EXPECT_EQ(mails, (std::vector<SentMail>{{0xFEEE5678, false, 0}}));
  // A command's value is never taken as a command: the address here is 0x80F3A001 itself,
  // which lies outside RAM, so the task hashes to 0 and the ROM starts again.
  core.mail_from_cpu(0x80F3A001);
  core.mail_from_cpu(0x80F3A001);
  core.mail_from_cpu(0x80F3A002);
  core.mail_from_cpu(kImageSize);
  core.mail_from_cpu(0x80F3D001);
  core.mail_from_cpu(0);
  EXPECT_EQ(core.microcode_value(), kUcodeRom);
  EXPECT_EQ(mails.back(), (SentMail{kRomGreeting, false, 0}));
  core.mail_from_cpu(0x80F3B000);  // an unknown command swallows the next mail
  const size_t before = mails.size();
  core.mail_from_cpu(0x00000001);
  EXPECT_EQ(mails.size(), before);
}

TEST_F(DspCoreTest, AnUnknownHashForcesAxWithItsWarning) {
  LogCapture log;
  EXPECT_EQ(core.rom_start_task(image(guest(0x20000), kUnknownHash), kImageSize, 0), kUnknownHash);
  EXPECT_EQ(log.count("unknown DSP microcode (hash 0x11112222): GameCube AX forced"), 1);
  EXPECT_STREQ(core.microcode_name(), "AX GameCube (HLE audio)");
  EXPECT_EQ(mails, (std::vector<SentMail>{{kMailInit, true, 0}}));
  EXPECT_EQ(zarn_dsp_create_ucode(kUnknownHash, nullptr, false), nullptr);
}

TEST_F(DspCoreTest, ASavedMicrocodeResumesWithItsStateAndAnnouncesItself) {
  const uint32_t ax_image = image(guest(0x10000), kAxHash);
  const uint32_t card_image = image(guest(0x20000), kCardUcodeHash);
  core.rom_start_task(ax_image, kImageSize, 0x10);
  auto* ax = static_cast<AxUcodeGc*>(core.current_ucode());
  ax->mix()[kMainL][7] = 1234;  // state that must survive the switch
  // A list, its yield, then the switch mails that name the card task.
  ram[0x30001] = 15;  // END
  core.mail_from_cpu(0xBABE0001);
  core.mail_from_cpu(guest(0x30000));
  switch_to(card_image);
  EXPECT_STREQ(core.microcode_name(), "CARD (HLE)");
  EXPECT_TRUE(core.has_saved_microcode());
  EXPECT_EQ(core.saved_microcode_value(), kAxHash);

  // The card task answers and halts: its done mail stays ahead of the ROM's greeting.
  mails.clear();
  const int resets_before = resets;
  core.mail_from_cpu(kCardUnlockCommand);
  EXPECT_EQ(mails, (std::vector<SentMail>{{kMailDone, false, 0}, {kRomGreeting, false, 0}}));
  EXPECT_EQ(resets, resets_before);
  EXPECT_STREQ(core.microcode_name(), "ROM");

  // The AX task again: the saved object comes back, not a fresh one, and says so at its update.
  mails.clear();
  core.rom_start_task(ax_image, kImageSize, 0x10);
  EXPECT_EQ(core.current_ucode(), ax);
  EXPECT_EQ(ax->mix()[kMainL][7], 1234);
  EXPECT_FALSE(core.has_saved_microcode());
  EXPECT_TRUE(mails.empty());
  core.update();
  EXPECT_EQ(mails, (std::vector<SentMail>{{kMailResume, true, 0}}));
}

TEST_F(DspCoreTest, AThirdMicrocodeReplacesTheCurrentOneAndTheSavedOneStays) {
  const uint32_t a = image(guest(0x10000), kAxHash);
  const uint32_t b = image(guest(0x20000), kOtherAxHash);
  const uint32_t c = image(guest(0x30000), kUnknownHash);
  core.rom_start_task(a, kImageSize, 0);
  core.rom_start_task(b, kImageSize, 0);  // a is saved, b runs
  EXPECT_EQ(core.saved_microcode_value(), kAxHash);
  mails.clear();
  core.rom_start_task(c, kImageSize, 0);
  EXPECT_EQ(core.microcode_value(), kUnknownHash);
  EXPECT_EQ(core.saved_microcode_value(), kAxHash);
  EXPECT_EQ(mails, (std::vector<SentMail>{{kMailInit, true, 0}}));
  // An image outside RAM hashes to 0: never the saved microcode; the ROM takes over.
  EXPECT_EQ(core.rom_start_task(0x81F00000, kImageSize, 0), 0u);
  EXPECT_EQ(core.microcode_value(), kUcodeRom);
  EXPECT_EQ(core.saved_microcode_value(), kAxHash);
}

TEST_F(DspCoreTest, NoTaskLeftDropsTheAxMicrocode) {
  core.rom_start_task(image(guest(0x10000), kAxHash), kImageSize, 0);
  ram[0x30001] = 15;
  core.mail_from_cpu(0xBABE0001);
  core.mail_from_cpu(guest(0x30000));
  core.mail_from_cpu(kMailNoTask);
  EXPECT_STREQ(core.microcode_name(), "ROM");
  EXPECT_FALSE(core.has_saved_microcode());
  EXPECT_EQ(core.stats().requests_applied, 1);
  EXPECT_EQ(core.stats().ax_lists, 1u);
}

TEST_F(DspCoreTest, TheOsAudioInitialisationAnswersOnceAndThenListens) {
  core.set_microcode(kUcodeInitAudio);
  EXPECT_EQ(mails, (std::vector<SentMail>{{kInitAudioGreeting, false, 0}}));
  EXPECT_STREQ(core.microcode_name(), "init-audio");
  core.mail_from_cpu(0x80F3A001);
  core.mail_from_cpu(0x12345678);
  EXPECT_EQ(mails.size(), 1u);
}

}  // namespace
}  // namespace zarn::audio
