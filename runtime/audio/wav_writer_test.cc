#include "runtime/audio/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "portable/byte_order.h"
#include "portable/files.h"
#include "portable/testing/file_size_limit.h"
#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::audio {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using zarn::testing::FileSizeLimit;
using zarn::testing::TempDir;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return portable::load_le<uint32_t>(&b[at]); }

std::vector<int16_t> frames(uint32_t count, int16_t first = 0) {
  std::vector<int16_t> f(2 * size_t(count));
  for (uint32_t i = 0; i < count; ++i) f[2 * i] = int16_t(first + i), f[2 * i + 1] = int16_t(-(first + i));
  return f;
}

std::vector<uint8_t> slurp(const fs::path& path) { return sys::read_file(path).value_or(std::vector<uint8_t>{}); }

TEST(WavWriter, EightFramesMakeAWholeFileWithTheHeaderTheyNeed) {
  TempDir dir;
  const std::string path = dir / "eight.wav";
  {
    WavWriter w;
    ASSERT_TRUE(w.open(path, 0));
    const auto f = frames(8, 0x1234);
    w.submit(f.data(), 8, 32028);
  }
  const std::vector<uint8_t> file = slurp(path);
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 68, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 2, 0, 0x1C, 0x7D, 0, 0,  // 32028 Hz
                              0x70, 0xF4, 0x01, 0,                         // 128112 bytes per second
                              4, 0, 16, 0, 'd', 'a', 't', 'a', 32, 0, 0, 0};
  ASSERT_EQ(file.size(), 44u + 32u);
  EXPECT_TRUE(std::equal(header, header + 44, file.begin()));
  // The samples follow as they came, little-endian.
  EXPECT_EQ(file[44], 0x34);
  EXPECT_EQ(file[45], 0x12);
  EXPECT_EQ(portable::load_le<int16_t>(&file[46]), -0x1234);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// The recording is at its name from the start, an older one there gone, so that a run cut off
// at any moment leaves a file whose header counts all but at most its last two seconds.
TEST(WavWriter, GrowsAtItsNameWithTheHeaderRewrittenEveryTwoSeconds) {
  TempDir dir;
  const std::string path = dir / "long.wav";
  ASSERT_TRUE(sys::replace_file(path, std::vector<uint8_t>(1000, 0x55)));
  WavWriter w;
  ASSERT_TRUE(w.open(path, 0));
  EXPECT_EQ(slurp(path).size(), 44u) << "the older recording is gone";
  const auto block = frames(5);
  for (int i = 0; i < 64055 / 5; ++i) w.submit(block.data(), 5, 32028);
  const std::vector<uint8_t> early = slurp(path);
  EXPECT_EQ(le32(early, 40), 0u) << "not yet two seconds";
  EXPECT_GE(early.size(), 44u + 64055u * 4 - 256 * 4) << "the frames reach the file as they come";
  const auto one = frames(1);
  w.submit(one.data(), 1, 32028);
  const std::vector<uint8_t> grown = slurp(path);
  EXPECT_EQ(le32(grown, 40), 64056u * 4);
  EXPECT_EQ(le32(grown, 4), 64056u * 4 + 36);
  EXPECT_EQ(grown.size(), 44u + 64056u * 4) << "a file cut off here is whole";
  w.close();
  EXPECT_EQ(slurp(path).size(), 44u + 64056u * 4);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WavWriter, KeepsTheFirstRateAndWarnsOnceWhenItChanges) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir / "rates.wav";
  {
    WavWriter w;
    ASSERT_TRUE(w.open(path, 0));
    const auto f = frames(8);
    w.submit(f.data(), 8, 32028);
    w.submit(f.data(), 8, 48042);
    w.submit(f.data(), 8, 48042);
    EXPECT_EQ(w.rate(), 32028u);
  }
  EXPECT_EQ(log.count("WAV: rate changed during recording (32028 -> 48042 Hz), ignored"), 1);
  const std::vector<uint8_t> file = slurp(path);
  EXPECT_EQ(le32(file, 24), 32028u);
  EXPECT_EQ(le32(file, 40), 24u * 4);
  EXPECT_EQ(log.count("WAV: " + path + " closed, 24 frames at 32028 Hz"), 1);
}

constexpr uint32_t kWarnings = 1u << uint32_t(AudioLog::audiowarn);

// The warning is the audiowarn category's: with every other category on it stays unsaid.
TEST(WavWriter, AFileThatCannotBeCreatedIsWarnedAboutWhenWarningsAreOnAndNothingIsWritten) {
  for (const bool warnings : {true, false}) {
    SCOPED_TRACE(warnings ? "audiowarn on" : "audiowarn off");
    TempDir dir;
    LogCapture log(warnings ? kWarnings : kAudioLogAll & ~kWarnings);
    const std::string path = dir / "no/such/folder/x.wav";
    WavWriter w;
    EXPECT_FALSE(w.open(path, 0));
    EXPECT_FALSE(w.is_open());
    const auto f = frames(8);
    w.submit(f.data(), 8, 32028);
    EXPECT_EQ(w.frames_written(), 0u);
    EXPECT_EQ(log.count("WAV: cannot create " + path), warnings ? 1 : 0);
    EXPECT_EQ(log.lines.size(), warnings ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A file whose header the disk does not take: the system's reason.
    const std::string full = dir / "full.wav";
    {
      FileSizeLimit limit(10);
      EXPECT_FALSE(w.open(full, 0));
    }
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(log.count("WAV: cannot create " + full + " (cannot write " + full + ": File too large): no recording"),
              warnings ? 1 : 0);
  }
}

// A path that names no regular file is never recorded over: the folder, FIFO or device node
// stays what it was, nothing grows beside it, and the warning says why.
TEST(WavWriter, APathThatIsNoFileIsLeftAloneWithAWarning) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a folder", [](const std::string& p) { return fs::create_directory(p); }, "is a folder, not a file"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, "is a FIFO, not a file"},
      {"a device node", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "is a device, not a file"},
      {"a link to a device node", [](const std::string& p) {
         return mknod((p + "-node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 && (fs::create_symlink(p + "-node", p), true);
       }, "is a symbolic link to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "audio.wav";
    if (!c.make(path)) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    const fs::file_type before = fs::symlink_status(path).type();
    LogCapture log(kWarnings);
    WavWriter w;
    EXPECT_FALSE(w.open(path, 0));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.count("WAV: cannot create " + path + " (" + path + " "), 1) << log.lines[0].second;
    EXPECT_EQ(log.count(c.why), 1) << log.lines[0].second;
    EXPECT_EQ(log.count("no recording"), 1);
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
  }
}

// The recording the player asked for, cut short (a full disk): said once with the system's
// reason, whatever the trace asks; the audio warnings say nothing more.
TEST(WavWriter, AWriteErrorStopsTheRecordingAndLeavesAValidFileOfWhatWasWritten) {
  TempDir dir;
  LogCapture log(kAudioLogAll & ~kWarnings);
  zarn::testing::LogCapture said;
  const std::string path = dir / "full.wav";
  WavWriter w;
  {
    // Room for the header, 1000 frames and half of the next one.
    FileSizeLimit limit(44 + 1000 * 4 + 2);
    ASSERT_TRUE(w.open(path, 0));
    const auto f = frames(2000);
    w.submit(f.data(), 2000, 32028);
    EXPECT_FALSE(w.is_open());
    w.submit(f.data(), 2000, 32028);  // ignored: the recording has stopped
  }
  EXPECT_EQ(w.frames_written(), 1000u);
  EXPECT_EQ(said.text(),
            "[platform] WAV: cannot write " + path + ": File too large, recording stopped at 1000 frames\n");
  EXPECT_EQ(log.count("recording stopped"), 0);
  const std::vector<uint8_t> file = slurp(path);
  ASSERT_EQ(file.size(), 44u + 4000u);
  EXPECT_EQ(le32(file, 40), 4000u);
  EXPECT_EQ(le32(file, 4), 4036u);
  EXPECT_EQ(portable::load_le<int16_t>(&file[44 + 4 * 999]), 999);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WavWriter, OpeningAnotherFileFinishesTheFirst) {
  TempDir dir;
  WavWriter w;
  ASSERT_TRUE(w.open(dir / "a.wav", 48042));
  const auto f = frames(8);
  w.submit(f.data(), 8, 48042);
  ASSERT_TRUE(w.open(dir / "b.wav", 0));
  const std::vector<uint8_t> a = slurp(dir / "a.wav");
  EXPECT_EQ(le32(a, 24), 48042u);
  EXPECT_EQ(le32(a, 40), 32u);
  EXPECT_EQ(w.frames_written(), 0u);
}

}  // namespace
}  // namespace zarn::audio
