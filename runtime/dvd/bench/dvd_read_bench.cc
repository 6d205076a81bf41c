// Read throughput of the drive from a disc image (MB/s), to compare with `cat image`.
// The image is DVD_BENCH_IMAGE when set, else a generated 256 MiB file. Rate 0: no
// emulated transfer time, so only the host side is measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/dvd/drive.h"
#include "runtime/os/idle.h"
#include "runtime/os/os_fixture.h"

namespace {

using namespace zarn;

// The buffer takes 16 MiB from 0x80400000, ending at 0x81400000, so it never covers the command
// block at 0x80200000. The drive splits one such read into 32 chunks of 512 KiB.
constexpr uint32_t kBlock = 0x80200000, kBuffer = 0x80400000, kRead = 16u << 20;

std::string bench_image() {
  if (const char* path = std::getenv("DVD_BENCH_IMAGE"); path && *path) return path;
  // Static, so the file is written once per process however many times the benchmark function is
  // entered.
  static std::string made;
  if (made.empty()) {
    char name[] = "/tmp/dvd_bench_XXXXXX";
    const int fd = mkstemp(name);
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 13);
    for (int i = 0; i < 256; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) std::abort();
    }
    ::close(fd);
    made = name;
    // Registered after `made` is constructed, so the handler runs before the string is destroyed
    // and still sees the name.
    std::atexit([] { ::unlink(made.c_str()); });
  }
  return made;
}

struct Drive : os::testing::OsFixture {
  dvd::DriveState drive;
  Drive() {
    ctx->subsystems.dvd = &drive;
    if (!dvd::open_disc_image(drive, bench_image())) std::abort();
    drive.rate = 0;
    run(thread(0, 16));
  }
  void read(uint32_t length, uint32_t offset) {
    r.gpr[3] = kBlock;
    r.gpr[4] = kBuffer;
    r.gpr[5] = length;
    r.gpr[6] = offset;
    r.gpr[7] = 0;
    r.gpr[8] = 2;
    r.lr = 0x80050000;
    for (const os::NativeEntry& e : dvd::dvd_natives()) {
      if (std::strcmp(e.name, "DVDReadAbsAsyncPrio") == 0) e.fn(ctx, 0x80060000);
    }
    // Each chunk needs its own completion interrupt. Guest time jumps straight to the next
    // deadline, so the emulated delay costs no host waiting.
    while (ram().read32(kBlock + dvd::block::kState) != 0) {
      if (ctx->ticks >= ctx->interrupt_deadline) {
        r.gpr[1] = 0x80380000;
        os::deliver_native_interrupt(ctx);
        r.msr |= kMsrEe;
      } else {
        os::advance_time_to(ctx, ctx->interrupt_deadline);
      }
    }
  }
};

void DvdReadThroughput(benchmark::State& state) {
  Drive drive;
  const uint64_t size = drive.drive.image_size;
  for (auto _ : state) {
    // A tail shorter than 16 MiB is not read, and the byte count below leaves it out too: a 40 MiB
    // image gives two reads and 32 MiB.
    for (uint64_t offset = 0; offset + kRead <= size; offset += kRead) drive.read(kRead, uint32_t(offset));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size / kRead * kRead));
}
BENCHMARK(DvdReadThroughput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
