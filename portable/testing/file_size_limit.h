// Test support, header only: while the object lives, the system refuses to let this process
// write a file past `bytes` bytes (RLIMIT_FSIZE; a write there fails with EFBIG, "File too
// large", instead of raising SIGXFSZ): a disk that fills at a chosen byte, for a test of what a
// writer says then. For tests only; one thread.
#pragma once
#include <sys/resource.h>

#include <csignal>

namespace zarn::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace zarn::testing
