/*
 * Drives the capture from a single thread with small, known inputs and checks the burst list, the
 * six files read back from a temporary folder, and the messages logged. Submission times are
 * passed in, so those results are compared exactly; the other times come from the real clock, and
 * the checks match only the text around them. Two log captures are used: one holds the audio trace
 * lines, the other the general log, where failed files are reported. The last test exercises the
 * block recording alone, with blocks small enough to fill by hand.
 */
#include "runtime/audio/audio_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "portable/byte_order.h"
#include "portable/files.h"
#include "portable/testing/temp_dir.h"
#include "runtime/audio/audio_output_testing.h"
#include "runtime/audio/audio_test_support.h"
#include "runtime/log/log_capture.h"

namespace zarn::audio {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::text_of_file;
using zarn::testing::TempDir;

// Both helpers read at a byte offset into the file and do not check it, so a test asserts the
// file's size first or relies on a complete 44-byte header.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return portable::load_le<uint32_t>(&b[at]); }
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return portable::load_le<uint16_t>(&b[at]); }

TEST(AudioCapture, SubmissionsWithin2MsOfThePreviousFormOneBurst) {
  // The folder is declared before the capture so that it outlives it: the capture's destructor
  // still writes its files there.
  TempDir dir;
  AudioCapture capture(dir / "cap");
  // Each submission comes 1500 us after the one before, so all three join although the last is
  // 3000 us after the first: 3 times 8 frames make 24.
  for (int64_t t : {0, 1500, 3000}) capture.record_push_at(t, 8);
  capture.record_push_at(5000, 8);  // 2000 us after the previous: a new burst
  capture.record_push_at(9000, 16);
  ASSERT_EQ(capture.pushes().size(), 3u);
  EXPECT_EQ(capture.pushes()[0].t_us, 0);
  EXPECT_EQ(capture.pushes()[0].gap_us, 0);
  EXPECT_EQ(capture.pushes()[0].frames, 24u);
  EXPECT_EQ(capture.pushes()[1].t_us, 5000);
  EXPECT_EQ(capture.pushes()[1].gap_us, 2000);
  EXPECT_EQ(capture.pushes()[1].frames, 8u);
  EXPECT_EQ(capture.pushes()[2].gap_us, 4000);
}

TEST(AudioCapture, WritesItsSixFilesWithWhatEachEndRecorded) {
  TempDir dir;
  const std::string prefix = dir / "cap";
  LogCapture log;
  {
    // The scope ends the capture before the files are read. Its destructor calls write() again,
    // and the single summary line counted at the end shows that this repeats nothing.
    AudioCapture capture(prefix);
    const int16_t fed[8] = {1, -1, 2, -2, 3, -3, 4, -4};
    capture.record_request(4, 2100);
    capture.record_feed(fed, 4, 32028);
    const float mix[6] = {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, 1.0f};
    capture.record_device(mix, 3, 2, 48000);
    capture.record_device(mix, 1, 6, 48000);  // another format: not recorded, flagged
    capture.record_event(1, 2049, 0);
    capture.record_event(2, 300, 128);
    capture.record_event(3, 6051, 8100);
    // A kind without a name must still get its row, under "?".
    capture.record_event(9, 1, 2);
    capture.record_push_at(0, 8);
    capture.record_push_at(10000, 8);
    const AudioCaptureFiles& files = capture.write();
    EXPECT_TRUE(files.feed_wav.written && files.device_wav.written && files.device_csv.written &&
                files.events_csv.written && files.t0_txt.written && files.push_csv.written);
  }
  const std::vector<uint8_t> feed = sys::read_file(prefix + "-feed.wav").value();
  // Four stereo frames of 16-bit samples are 16 bytes after the 44-byte header; the last sample
  // therefore starts 14 bytes into the data.
  ASSERT_EQ(feed.size(), 44u + 16u);
  EXPECT_EQ(le16(feed, 20), 1);  // PCM
  EXPECT_EQ(le32(feed, 24), 32028u);
  EXPECT_EQ(le32(feed, 40), 16u);
  EXPECT_EQ(int16_t(le16(feed, 44 + 14)), -4);

  const std::vector<uint8_t> device = sys::read_file(prefix + "-device.wav").value();
  // Three frames of two 4-byte floats make 24 bytes, so the six-channel buffer added nothing. The
  // byte rate checked below is 48000 times those 8 bytes per frame.
  ASSERT_EQ(device.size(), 44u + 24u);
  EXPECT_EQ(le16(device, 20), 3);  // IEEE float
  EXPECT_EQ(le16(device, 22), 2);
  EXPECT_EQ(le32(device, 24), 48000u);
  EXPECT_EQ(le32(device, 28), 48000u * 8);
  EXPECT_EQ(le16(device, 34), 32);
  float last;
  std::memcpy(&last, &device[44 + 20], 4);
  EXPECT_EQ(last, 1.0f);

  const std::string csv = text_of_file(prefix + "-device.csv");
  EXPECT_EQ(csv.rfind("kind,t_us,frames,level\nbuffer,", 0), 0u) << csv;
  // The buffer row has an empty level, and a request follows it directly: the rejected buffer left
  // no row either.
  EXPECT_NE(csv.find(",3,\nrequest,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 8), ",4,2100\n") << "the requests follow the buffers";

  const std::string events = text_of_file(prefix + "-events.csv");
  EXPECT_EQ(events.rfind("t_us,event,a,b\n", 0), 0u);
  for (const char* line : {",primed,2049,0\n", ",underrun,300,128\n", ",skip,6051,8100\n", ",?,1,2\n"}) {
    EXPECT_NE(events.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text_of_file(prefix + "-push.csv"), "t_us,gap_us,frames\n0,0,8\n10000,10000,8\n");
  const std::string t0 = text_of_file(prefix + "-t0.txt");
  EXPECT_GT(std::stoll(t0), 0);
  EXPECT_EQ(t0.back(), '\n');
  // The counts are in frames, not samples: 8 fed samples are 4 frames and 6 device floats are 3.
  EXPECT_EQ(log.count("capture: " + prefix +
                      "-{feed,device}.wav (4 frames delivered, 3 device frames at 48000 Hz, format changed during "
                      "capture: capture stopped), 2 game bursts"),
            1);
}

TEST(AudioCapture, WithoutDeviceBuffersTheDeviceFileIsAStereo48kHzHeader) {
  TempDir dir;
  const std::string prefix = dir / "empty";
  // Nothing is recorded, so the rates and the channel count are still 0 and the headers fall back
  // on the defaults. The temporary object is destroyed at the end of this statement, before the
  // files are read.
  AudioCapture(prefix).write();
  const std::vector<uint8_t> device = sys::read_file(prefix + "-device.wav").value();
  ASSERT_EQ(device.size(), 44u);
  EXPECT_EQ(le16(device, 22), 2);
  EXPECT_EQ(le32(device, 24), 48000u);
  EXPECT_EQ(le32(device, 40), 0u);
  EXPECT_EQ(le32(sys::read_file(prefix + "-feed.wav").value(), 24), 32028u);
}

TEST(AudioCapture, FilesThatCannotBeCreatedAreWarnedAboutAndNotReportedAsWritten) {
  TempDir dir;
  // The parent folders do not exist, so all six files fail on opening, with one message each.
  const std::string prefix = dir / "no/such/folder/cap";
  LogCapture log;
  zarn::testing::LogCapture said;
  AudioCapture capture(prefix);
  const AudioCaptureFiles files = capture.write();
  EXPECT_FALSE(files.feed_wav.written || files.device_wav.written || files.device_csv.written ||
               files.events_csv.written || files.t0_txt.written || files.push_csv.written);
  EXPECT_EQ(said.count(" not written (ZARN_AUDIO_CAPTURE): cannot be created (No such file or directory)\n"), 6);
  EXPECT_EQ(said.count("[platform] audio capture: " + prefix + "-feed.wav not written ("), 1) << said.text();
  EXPECT_EQ(log.count("capture: " + prefix + "-{feed,device}.wav"), 0) << "nothing was written";
  // A second write neither repeats nor changes anything.
  capture.write();
  EXPECT_EQ(said.count(" not written ("), 6);
}

// The player asked for the files: one that cannot be written is said whatever the trace asks,
// with what its path is.
TEST(AudioCapture, FilesThatCannotBeWrittenAreSaidWithWarningsOff) {
  TempDir dir;
  // A folder takes the name of the feed file, so that one file fails while the other five can be
  // written.
  fs::create_directory(dir / "cap-feed.wav");
  LogCapture log(kAudioLogAll & ~(1u << uint32_t(AudioLog::audiowarn)));
  zarn::testing::LogCapture said;
  AudioCapture capture(dir / "cap");
  const AudioCaptureFiles files = capture.write();
  EXPECT_FALSE(files.feed_wav.written);
  EXPECT_TRUE(files.device_wav.written);
  // Comparing the whole text also proves that the five other files gave no message.
  EXPECT_EQ(said.text(), "[platform] audio capture: " + (dir / "cap-feed.wav") +
                             " not written (ZARN_AUDIO_CAPTURE): not a regular file (a folder)\n");
  EXPECT_TRUE(fs::is_directory(dir / "cap-feed.wav"));
}

TEST(AudioCapture, RecordingsGrowByBlocksProvidedAheadAndStopAtTheirLimit) {
  BlockRecording<int, 4, 3> r;
  const int items[6] = {1, 2, 3, 4, 5, 6};
  // The first block takes 1 to 4; 5 and 6 find no block and are dropped, not kept for later.
  r.append(items, 6);  // no second block yet: only the first four are kept
  EXPECT_EQ(r.size(), 4u);
  r.provide();
  r.append(items + 4, 2);
  r.provide();
  // The second block already holds 5 and 6, so 1 and 2 fill it and 3 to 6 fill the third. That
  // makes 12 items, the limit of 3 blocks of 4, and the append after this one changes nothing.
  r.append(items, 6);  // fills the second and the third (last) block
  r.provide();         // nothing past the limit
  r.append(items, 6);
  EXPECT_EQ(r.size(), 12u);
  std::vector<int> all;
  r.for_each_run([&](const int* p, size_t n) { all.insert(all.end(), p, p + n); });
  EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace zarn::audio
