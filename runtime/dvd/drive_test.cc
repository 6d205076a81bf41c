#include "runtime/dvd/drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "runtime/os/os_fixture.h"

namespace zarn::dvd {
namespace {

constexpr uint32_t kBlock = 0x80200000, kBlock2 = 0x80200100, kBuffer = 0x80210000;
constexpr uint32_t kCallback = 0x80090400, kCancelCallback = 0x80090500;
constexpr uint32_t kImageSize = 3u << 20;

struct Call {
  int32_t result;
  uint32_t block;
  uint64_t tick;
};

struct Fixture : os::testing::OsFixture {
  DriveState drive;
  std::string image_path;
  std::vector<uint8_t> image;
  std::vector<Call> callbacks, cancel_callbacks;
  std::function<void()> in_callback;

  Fixture() {
    ctx->subsystems.dvd = &drive;
    image.resize(kImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 11));
    char name[] = "/tmp/dvd_test_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, image.data(), image.size()), ssize_t(image.size()));
    ::close(fd);
    image_path = name;
    EXPECT_TRUE(open_disc_image(drive, image_path));
    guest[kCallback] = [this](CpuContext* mm) {
      callbacks.push_back({int32_t(mm->state.gpr[3]), mm->state.gpr[4], mm->ticks});
      if (in_callback) in_callback();
    };
    guest[kCancelCallback] = [this](CpuContext* mm) {
      cancel_callbacks.push_back({int32_t(mm->state.gpr[3]), mm->state.gpr[4], mm->ticks});
    };
    run(thread(0, 16));
    r.gpr[1] = 0x80380000;
  }
  ~Fixture() { ::unlink(image_path.c_str()); }
  uint32_t dvd(const char* name, std::initializer_list<uint32_t> args) {
    EXPECT_TRUE(call_in(dvd_natives(), name, args)) << name;
    EXPECT_EQ(r.pc, 0x80050000u);
    return r.gpr[3];
  }
  uint32_t read(uint32_t b, uint32_t length, uint32_t offset, uint32_t priority = 2, uint32_t address = kBuffer) {
    return dvd("DVDReadAbsAsyncPrio", {b, address, length, offset, kCallback, priority});
  }
  int32_t state(uint32_t b) { return int32_t(ram().read32(b + block::kState)); }
  void run_all() { run_until(ctx->ticks + 400'000'000); }
  std::vector<uint8_t> guest_bytes(uint32_t address, uint32_t n) {
    const uint8_t* p = ram().base() + (address & 0x03FFFFFF);
    return {p, p + n};
  }
};

TEST(DvdDrive, OneMegabyteReadRunsAsTwoTimedChunks) {
  Fixture f;
  const uint64_t start = f.ctx->ticks;
  EXPECT_EQ(f.read(kBlock, 1u << 20, 0x10000), 1u);
  EXPECT_EQ(f.state(kBlock), kBusy);
  const uint64_t chunk = completion_delay(kDefaultRate, kChunk);
  EXPECT_EQ(chunk, 6'754'050u);
  f.run_until(start + chunk);
  EXPECT_TRUE(f.callbacks.empty());
  EXPECT_EQ(f.ram().read32(kBlock + block::kTransferred), kChunk);
  f.run_all();
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, 1 << 20);
  EXPECT_EQ(f.callbacks[0].tick, start + 2 * chunk);
  EXPECT_EQ(f.state(kBlock), kEnded);
  EXPECT_EQ(f.guest_bytes(kBuffer, 1u << 20),
            std::vector<uint8_t>(f.image.begin() + 0x10000, f.image.begin() + 0x10000 + (1 << 20)));
  EXPECT_EQ(f.drive.stats.bytes_read, 1u << 20);
}

TEST(DvdDrive, TimingFormula) {
  EXPECT_EQ(completion_delay(kDefaultRate, 32), 4461u);
  EXPECT_EQ(completion_delay(0, kChunk), 4050u);
  EXPECT_EQ(completion_delay(1, kChunk), uint64_t{kChunk} * 40'500'000 + 4050);
  EXPECT_EQ(parse_rate("0x100", 5), 256u);
  EXPECT_EQ(parse_rate("010", 5), 8u);
  EXPECT_EQ(parse_rate("", 5), 5u);
  EXPECT_EQ(parse_rate(nullptr, 5), 5u);

  Fixture f;
  f.drive.rate = 0;
  const uint64_t start = f.ctx->ticks;
  f.read(kBlock, 64, 0);
  f.run_all();
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].tick, start + 4050);
}

TEST(DvdDrive, ZeroLengthReadCallsBackInsideTheNative) {
  Fixture f;
  EXPECT_EQ(f.read(kBlock, 0, 0), 1u);
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, 0);
  EXPECT_EQ(f.drive.current, 0u);
}

TEST(DvdDrive, PastTheEndGivesZerosAndTheFullLength) {
  Fixture f;
  std::memset(f.ram().base() + (kBuffer & 0x3FFFFFF), 0xAA, 256);
  f.read(kBlock, 128, kImageSize - 64);
  f.run_all();
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, 128);
  const auto bytes = f.guest_bytes(kBuffer, 128);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 64),
            std::vector<uint8_t>(f.image.end() - 64, f.image.end()));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 64, bytes.end()), std::vector<uint8_t>(64, 0));
}

// A length that is no multiple of 32: the callback and DVDGetTransferredSize give the whole
// length, the bytes up to the last multiple of 32 are copied, the remainder is left as it was.
TEST(DvdDrive, OddLengthsReportTheirLengthAndLeaveOnlyTheRemainderUncopied) {
  struct Case {
    const char* what;
    const char* native;
    uint32_t length, offset, address;
    bool past_end;  // the copied bytes are zeros
  };
  const Case cases[] = {
      {"40 bytes", "DVDReadAbsAsyncPrio", 40, 0x40, kBuffer, false},
      {"under 32 bytes", "DVDReadAbsAsyncPrio", 20, 0x40, kBuffer, false},
      {"two chunks, the second odd", "DVDReadAbsAsyncPrio", kChunk + 40, 0x40, kBuffer, false},
      {"past the image's end", "DVDReadAbsAsyncPrio", 40, kImageSize + 0x100, kBuffer, true},
      {"for the boot stage", "DVDReadAbsAsyncForBS", 40, 0x40, kBuffer, false},
      {"outside RAM", "DVDReadAbsAsyncPrio", 72, 0x40, 0x83000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const bool in_ram = c.address == kBuffer;
    if (in_ram) std::memset(f.ram().base() + (kBuffer & 0x3FFFFFF), 0xAA, c.length + 32);
    if (std::strcmp(c.native, "DVDReadAbsAsyncPrio") == 0) {
      f.read(kBlock, c.length, c.offset, 2, c.address);
    } else {
      f.dvd(c.native, {kBlock, c.address, c.length, c.offset, kCallback});
    }
    f.run_all();
    ASSERT_EQ(f.callbacks.size(), 1u);
    EXPECT_EQ(f.callbacks[0].result, int32_t(c.length));
    EXPECT_EQ(f.dvd("DVDGetTransferredSize", {kBlock}), c.length);
    EXPECT_EQ(f.state(kBlock), kEnded);
    EXPECT_EQ(f.drive.stats.unaligned_reads, 1u);
    if (!in_ram) continue;
    const uint32_t copied = c.length & ~31u;
    std::vector<uint8_t> expected(c.length + 32, 0xAA);
    for (uint32_t i = 0; i < copied; ++i) expected[i] = c.past_end ? 0 : f.image[c.offset + i];
    EXPECT_EQ(f.guest_bytes(kBuffer, c.length + 32), expected);
    EXPECT_EQ(f.drive.stats.bytes_read, copied);
  }
}

size_t count_in(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Reads beyond the image's end: zeros, every one counted, each file of the disc (and reads
// outside any file) named once on stderr with the offset, and the count in the report.
TEST(DvdDrive, ReadsPastTheImageEndAreReportedOncePerFileAndCounted) {
  Fixture f;
  set_disc_files(f.drive, {{"rel/cut.rel", kImageSize - 0x100, 0x200}, {"data/a.bin", 0x1000, 0x100}});
  struct Read {
    uint32_t length, offset;
  };
  const Read reads[] = {
      {0x200, kImageSize - 0x100},  // rel/cut.rel, cut by the image's end
      {0x100, kImageSize - 0x40},   // rel/cut.rel again: counted only
      {0x20, kImageSize + 0x1000},  // no file
      {0x20, 0x1000},               // inside the image: not counted
  };
  ::testing::internal::CaptureStderr();
  for (const Read& r : reads) {
    f.read(kBlock, r.length, r.offset);
    f.run_all();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.drive.stats.past_end, 3u);
  const auto count = [&](const std::string& needle) { return count_in(err, needle); };
  // stderr, and the log (on stderr too when no trace file is set).
  const std::string head = "zarn: the disc image " + f.image_path + " ends before what the game reads: ";
  EXPECT_EQ(count(head), 2u) << err;
  EXPECT_EQ(count(head + "rel/cut.rel at 0x0002FFF00 (512 bytes; the image has 3145728): zeros delivered"), 1u);
  EXPECT_EQ(count(head + "no file of the disc at 0x000301000 (32 bytes; the image has 3145728)"), 1u);
  EXPECT_EQ(count("[unhandled] native DVD: read past the end of the image ("), 2u);
  ASSERT_EQ(f.callbacks.size(), 4u);
  EXPECT_EQ(f.callbacks[1].result, 0x100);  // the game still gets its full length
  EXPECT_EQ(f.guest_bytes(kBuffer + 0x40, 0xC0), std::vector<uint8_t>(0xC0, 0));

  char report[1024] = {};
  FILE* out = fmemopen(report, sizeof report - 1, "w");
  print_dvd_report(f.drive, out);
  std::fclose(out);
  EXPECT_NE(std::string(report).find("\nnative DVD: 3 reads past the end of the image, 0 read errors,"), std::string::npos)
      << report;

  // A disc whose every file lies past the end names a few of them, then only counts.
  std::vector<boot::FstFile> many;
  for (uint32_t i = 0; i < 40; ++i) many.push_back({"f" + std::to_string(i), kImageSize + i * 0x100, 0x100});
  set_disc_files(f.drive, many);
  ::testing::internal::CaptureStderr();
  for (const auto& file : many) {
    f.read(kBlock, 0x20, uint32_t(file.offset));
    f.run_all();
  }
  const std::string flood = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_in(flood, "ends before what the game reads: "), 32u);
  EXPECT_EQ(count_in(flood, "only counted from now on"), 1u);
  EXPECT_EQ(f.drive.stats.past_end, 43u);
}

// The drive remembers where its recent reads put their bytes, so a module that turns out to be
// no module can be traced to the disc file the game read it from.
TEST(DvdDrive, RecentReadsNameTheDiscFileReadIntoSomeRam) {
  Fixture f;
  set_disc_files(f.drive, {{"data/b.bin", 0x1200, 0x200}, {"rel/a.rel", 0x1000, 0x200}});
  const auto file_at = [&](uint32_t address) {
    const boot::FstFile* file = disc_file_read_into(f.ctx, address);
    return file ? file->path : std::string("(none)");
  };
  f.read(kBlock, 0x400, 0x1000);  // both files, one read
  f.run_all();
  EXPECT_EQ(file_at(kBuffer), "rel/a.rel");
  EXPECT_EQ(file_at(kBuffer + 0x1FF), "rel/a.rel");
  EXPECT_EQ(file_at(kBuffer + 0x200), "data/b.bin");
  EXPECT_EQ(file_at((kBuffer & 0x3FFFFFFF) | 0xC0000000), "rel/a.rel");  // the uncached mirror
  EXPECT_EQ(file_at(kBuffer + 0x400), "(none)");
  EXPECT_EQ(file_at(kBuffer - 1), "(none)");
  EXPECT_EQ(file_at(kBuffer & 0x3FFFFFFF), "(none)");  // not a RAM address

  f.read(kBlock, 0x20, 0x1200);  // over the first bytes: the later read wins there only
  f.run_all();
  EXPECT_EQ(file_at(kBuffer), "data/b.bin");
  EXPECT_EQ(file_at(kBuffer + 0x20), "rel/a.rel");
  f.read(kBlock, 0x20, 0x100, 2, kBuffer + 0x200);  // bytes of no file, such as the disc header
  f.run_all();
  EXPECT_EQ(file_at(kBuffer + 0x200), "(none)");
  EXPECT_EQ(file_at(kBuffer + 0x220), "data/b.bin");

  // A read that copied nothing leaves no record; then the oldest records give way to new ones.
  f.read(kBlock, 64, 0x1000, 2, 0x80000000 + os::testing::TestMachine::kRamSize - 32);
  f.run_all();
  EXPECT_EQ(f.drive.recent_count, 3u);
  for (uint32_t i = 0; i < kRecentReads - 2; ++i) {
    f.read(kBlock, 0x20, 0x1000, 2, kBuffer + 0x1000 + 0x20 * i);
    f.run_all();
  }
  EXPECT_EQ(file_at(kBuffer), "data/b.bin");  // the second read is kept
  EXPECT_EQ(file_at(kBuffer + 0x20), "(none)");  // the first is gone
  EXPECT_EQ(file_at(kBuffer + 0x220), "(none)");
  EXPECT_EQ(file_at(kBuffer + 0x1000 + 0x20 * (kRecentReads - 3)), "rel/a.rel");

  f.ctx->subsystems.dvd = nullptr;  // a machine without a drive knows no file
  EXPECT_EQ(file_at(kBuffer), "(none)");
  f.ctx->subsystems.dvd = &f.drive;
}

// The drive says a missing image in the start-up's words: it goes on, and every read gives zeros.
TEST(DvdDrive, AMissingImageIsSaidInTheStartUpsLine) {
  const std::string missing = "/nonexistent/missing.iso";
  setenv("ZARN_DISC_IMAGE", missing.c_str(), 1);
  DriveState drive;
  ::testing::internal::CaptureStderr();
  setup_drive(drive, "/nonexistent/disc");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "zarn: disc image not found (\"" + missing +
                           "\"): set ZARN_DISC_IMAGE, or the \"image\" field of manifest.json next to the disc "
                           "folder\n";
  const size_t at = err.find(line);
  EXPECT_TRUE(at != std::string::npos && (at == 0 || err[at - 1] == '\n')) << err;
  unsetenv("ZARN_DISC_IMAGE");
}

TEST(DvdDrive, ShortHostReadGivesZerosAndIsCounted) {
  Fixture f;
  // The image shrinks after it was opened: the drive still believes the old size.
  ASSERT_EQ(::truncate(f.image_path.c_str(), 1024), 0);
  std::memset(f.ram().base() + (kBuffer & 0x3FFFFFF), 0xAA, 4096);
  testing::internal::CaptureStderr();
  f.read(kBlock, 4096, 0);
  f.run_all();
  // Said with why: the file ends where it did not when it was opened.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nzarn: DVD read error in " + f.image_path +
                     " at 0x000000000 (4096 bytes): the file now ends at byte 1024 (it has shrunk since it was "
                     "opened): zeros delivered\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, 4096);
  const auto bytes = f.guest_bytes(kBuffer, 4096);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1024), std::vector<uint8_t>(f.image.begin(), f.image.begin() + 1024));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1024, bytes.end()), std::vector<uint8_t>(3072, 0));
  EXPECT_EQ(f.drive.stats.read_errors, 1u);
}

TEST(DvdDrive, ReadOutsideRamCompletesWithoutCopying) {
  Fixture f;
  f.read(kBlock, 64, 0, 2, 0x80000000 + os::testing::TestMachine::kRamSize - 32);
  f.run_all();
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.drive.stats.outside_ram, 1u);
}

TEST(DvdDrive, QueuesByPriorityAndRefuseWhenFull) {
  Fixture f;
  f.dvd("DVDPause", {});
  for (uint32_t i = 0; i < kQueueDepth; ++i) EXPECT_EQ(f.read(0x80300000 + 64 * i, 32, 0, 7), 1u);
  EXPECT_EQ(f.drive.queue.count[3], kQueueDepth);
  EXPECT_EQ(f.read(kBlock, 32, 0, 3), 0u);
  EXPECT_EQ(f.state(kBlock), kWaiting);
  EXPECT_EQ(f.read(kBlock2, 32, 0, 0), 1u);
  EXPECT_EQ(f.dvd("DVDGetDriveStatus", {}), 8u);
  f.dvd("DVDResume", {});
  EXPECT_EQ(f.drive.current, kBlock2);  // priority 0 first
  EXPECT_EQ(f.state(kBlock2), kBusy);
}

TEST(DvdDrive, PauseWhileIdleHoldsTheNextRead) {
  Fixture f;
  f.dvd("DVDPause", {});
  f.read(kBlock, 32, 0);
  EXPECT_EQ(f.state(kBlock), kWaiting);
  f.run_until(f.ctx->ticks + 10'000'000);
  EXPECT_TRUE(f.callbacks.empty());
  f.dvd("DVDResume", {});
  EXPECT_EQ(f.state(kBlock), kBusy);
  f.run_all();
  EXPECT_EQ(f.callbacks.size(), 1u);
}

TEST(DvdDrive, CancelStateTable) {
  Fixture f;
  // Busy read: accepted once, takes effect when the chunk in flight completes.
  f.read(kBlock, 1u << 20, 0);
  f.read(kBlock2, 32, 0);
  EXPECT_EQ(f.dvd("DVDCancelAsync", {kBlock, kCancelCallback}), 1u);
  EXPECT_EQ(f.dvd("DVDCancelAsync", {kBlock, kCancelCallback}), 0u);
  EXPECT_TRUE(f.callbacks.empty());
  f.run_until(f.ctx->ticks + completion_delay(kDefaultRate, kChunk));
  ASSERT_GE(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, -3);
  ASSERT_EQ(f.cancel_callbacks.size(), 1u);
  EXPECT_EQ(f.cancel_callbacks[0].result, 0);
  EXPECT_EQ(f.state(kBlock), kCancelled);
  EXPECT_EQ(f.state(kBlock2), kBusy);  // the next command started
  f.run_all();

  // Queued block: both callbacks before the native returns.
  f.callbacks.clear();
  f.cancel_callbacks.clear();
  f.read(kBlock, 64, 0);
  f.read(kBlock2, 64, 0);
  EXPECT_EQ(f.dvd("DVDCancelAsync", {kBlock2, kCancelCallback}), 1u);
  ASSERT_EQ(f.callbacks.size(), 1u);
  EXPECT_EQ(f.callbacks[0].result, -3);
  EXPECT_EQ(f.callbacks[0].block, kBlock2);
  EXPECT_EQ(f.cancel_callbacks.size(), 1u);
  f.run_all();

  // Ended, and states only the game writes.
  const std::pair<int32_t, uint32_t> table[] = {{0, 1}, {10, 1}, {-1, 1}, {4, 0}, {5, 0}, {6, 0}, {11, 0}, {8, 1}, {9, 1}};
  for (const auto& [s, result] : table) {
    f.ram().write32(kBlock + block::kState, uint32_t(s));
    EXPECT_EQ(f.dvd("DVDCancelAsync", {kBlock, 0}), result) << s;
  }
}

TEST(DvdDrive, ReadQueuedFromACallbackStartsAfterItReturns) {
  Fixture f;
  int32_t state_inside = -99;
  f.in_callback = [&] {
    f.in_callback = nullptr;
    f.read(kBlock2, 0, 0);  // would call back at once if the drive were idle
    state_inside = f.state(kBlock2);
  };
  f.read(kBlock, 32, 0);
  f.run_all();
  EXPECT_EQ(state_inside, kWaiting);
  ASSERT_EQ(f.callbacks.size(), 2u);
  EXPECT_EQ(f.callbacks[1].block, kBlock2);
}

// A stream command issued by a callback that another DVD native runs is a native of its own:
// the scheduler stays off until the outer native returns, which runs the deferred reschedule.
TEST(DvdDrive, StreamCommandFromACallbackLeavesTheRescheduleToTheOuterNative) {
  Fixture f;
  f.read(kBlock, 64, 0);   // busy
  f.read(kBlock2, 64, 0);  // queued, cancelled below
  int32_t disabled_inside = -1;
  f.in_callback = [&] {
    f.in_callback = nullptr;
    const uint32_t lr = f.r.lr;
    f.dvd("DVDCancelStreamAsync", {0x80200200, 0});
    f.r.lr = lr;
    disabled_inside = os::reschedule_count(f.ctx);
  };
  EXPECT_EQ(f.dvd("DVDCancelAsync", {kBlock2, 0}), 1u);
  EXPECT_EQ(disabled_inside, 1);
  EXPECT_EQ(os::reschedule_count(f.ctx), 0);
  EXPECT_EQ(f.ctx->bridge.deferred_reschedules, 1u);
  EXPECT_FALSE(f.ctx->bridge.reschedule_pending);
}

TEST(DvdDrive, StatusAndOneTimeInit) {
  Fixture f;
  EXPECT_EQ(f.dvd("DVDInit", {}), 0u);
  EXPECT_TRUE(f.drive.initialised);
  EXPECT_EQ(f.dvd("DVDInit", {}), 0u);
  EXPECT_EQ(f.dvd("__OSGetDIConfig", {}), 1u);
  EXPECT_EQ(f.dvd("DVDGetDriveStatus", {}), 0u);
  f.read(kBlock, 64, 0);
  f.ram().write32(kBlock + block::kState, 3);
  EXPECT_EQ(f.dvd("DVDGetDriveStatus", {}), 1u);
  f.ram().write32(kBlock + block::kState, kBusy);
  f.run_all();
  EXPECT_EQ(f.dvd("DVDGetTransferredSize", {kBlock}), 64u);
  EXPECT_EQ(f.dvd("DVDCheckDisk", {}), 1u);
}

TEST(DvdDrive, TableHoldsTheTwentyFourSdkRows) { EXPECT_EQ(dvd_natives().size(), 24u); }

TEST(DvdImage, OverlongPathIsRefusedNotTruncated) {
  DriveState drive;
  EXPECT_FALSE(open_disc_image(drive, "/tmp/" + std::string(kMaxImagePath, 'x')));
  EXPECT_LT(drive.image_fd, 0);
  EXPECT_FALSE(open_disc_image(drive, "/nonexistent/disc.iso"));
}

TEST(DvdImage, AnythingButARegularFileIsRefusedAtOnce) {
  DriveState drive;
  char folder[] = "/tmp/dvd_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/disc.iso";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string(folder), std::string("/dev/zero")}) {
    EXPECT_FALSE(open_disc_image(drive, path)) << path;  // a FIFO without a writer would block here
  }
  EXPECT_LT(drive.image_fd, 0);
  ::unlink(fifo.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace zarn::dvd
