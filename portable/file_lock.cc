#include "portable/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "portable/sleep.h"
#include "portable/write_all.h"

namespace zarn::sys {
namespace {

// Never through a link (a link planted under the name would have the holder truncate the file it
// leads to), never waiting on a FIFO's other end, and never inherited by a program started later.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// The process id at the start of the file, 0 when it holds none.
pid_t read_owner(int fd) {
  char text[32];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long long value = 0;
  ssize_t i = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 0x7FFFFFFF) return 0;
  }
  return i > 0 ? pid_t(value) : 0;
}

// The holder writes its id right after it took the lock: a file still empty then is given a
// moment, so that the message can name the holder.
constexpr int kOwnerLooks = 5;
constexpr uint32_t kOwnerLookMs = 10;

pid_t wait_for_owner(int fd) {
  for (int look = 0;; ++look) {
    if (const pid_t owner = read_owner(fd); owner != 0 || look + 1 == kOwnerLooks) return owner;
    sleep_ms(kOwnerLookMs);
  }
}

}  // namespace

FileLock FileLock::take(const std::filesystem::path& path) {
  FileLock lock;
  bool writable = true;
  lock.fd_ = open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0644);
  if (lock.fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A lock file this process may only read locks as well; when there is none to read, the
    // reason is the one the first open met.
    const int refused = errno;
    writable = false;
    lock.fd_ = open(path.c_str(), O_RDONLY | kOpenFlags);
    if (lock.fd_ < 0) errno = refused;
  }
  if (lock.fd_ < 0) {
    lock.code_ = errno;
    return lock;
  }
  struct stat st {};
  if (fstat(lock.fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    lock.code_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    lock.step_ = "check";
    lock.release();
    return lock;
  }
  int rc;
  while ((rc = flock(lock.fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      lock.state_ = State::busy;
      lock.owner_ = wait_for_owner(lock.fd_);
    } else {
      lock.code_ = errno;
      lock.step_ = "lock";
    }
    lock.release();
    return lock;
  }
  lock.state_ = State::held;
  if (writable && ftruncate(lock.fd_, 0) == 0) {
    // The id only names the holder in a message: the lock holds without it.
    const std::string id = std::to_string(getpid()) + "\n";
    (void)write_all(lock.fd_, id.data(), id.size());
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept { *this = std::move(other); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::unavailable);
    owner_ = std::exchange(other.owner_, 0);
    step_ = std::exchange(other.step_, "open");
    code_ = std::exchange(other.code_, 0);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // the kernel drops the lock with the last descriptor of the open file
  fd_ = -1;
}

}  // namespace zarn::sys
