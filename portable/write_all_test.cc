#include "portable/write_all.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zarn::sys {
namespace {

std::vector<uint8_t> drain(int fd) {
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// A pipe takes the bytes in pieces, and signals interrupt the writer while it waits for room
// (without SA_RESTART: a wait with nothing written yet ends in EINTR): every byte arrives, in
// order.
TEST(WriteAll, PiecesAndInterruptedWaitsDeliverEveryByte) {
  struct sigaction action {}, old {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<uint8_t> bytes(4 << 20);  // far more than the pipe holds
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 167 + (i >> 12));

  std::vector<uint8_t> received;
  const pthread_t writer = pthread_self();
  std::thread reader([&] {
    // The writer has filled the pipe and waits until the reader drains it.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pthread_kill(writer, SIGUSR1);
    }
    received = drain(fds[0]);
  });
  EXPECT_TRUE(write_all(fds[1], bytes.data(), bytes.size()));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, AFailedWriteEndsItWithTheSystemsError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  EXPECT_FALSE(write_all(fds[0], "x", 1));  // the read end takes no writes
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_all(-1, "", 0));  // nothing to write: no call at all
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace zarn::sys
