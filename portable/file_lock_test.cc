#include "portable/file_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "portable/testing/temp_dir.h"

namespace zarn::sys {
namespace {

namespace fs = std::filesystem;
using State = FileLock::State;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Locks of separate opens exclude each other even in one process, as they do between processes:
// the second take finds the first's holder by its id; once the first goes, the file is taken
// again. A file left by a holder that is gone (a stale id, longer than ours) is taken over and
// holds our id alone.
TEST(FileLock, OneHolderAtATimeNamedByItsProcessId) {
  testing::TempDir dir;
  const std::string path = dir / "app.lock";
  write_text(path, "99999999\nleft by a run that was killed\n");
  const std::string ours = std::to_string(getpid()) + "\n";
  {
    const FileLock first = FileLock::take(path);
    ASSERT_EQ(first.state(), State::held) << first.step() << " " << first.code();
    EXPECT_EQ(read_text(path), ours);
    const FileLock second = FileLock::take(path);
    EXPECT_EQ(second.state(), State::busy);
    EXPECT_EQ(second.owner(), getpid());
    EXPECT_EQ(read_text(path), ours) << "a busy take leaves the holder's file alone";
  }
  const FileLock again = FileLock::take(path);
  EXPECT_EQ(again.state(), State::held);
}

// The kernel drops the lock of a process that ends without a word (SIGKILL): the next take holds
// it. While the child held it, the take was busy and named the child.
TEST(FileLock, AKilledHoldersLockIsFree) {
  testing::TempDir dir;
  const std::string path = dir / "app.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const FileLock lock = FileLock::take(path);
    const char state = lock.state() == State::held ? 'h' : 'x';
    (void)!write(ready[1], &state, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'h');
  {
    const FileLock busy = FileLock::take(path);
    EXPECT_EQ(busy.state(), State::busy);
    EXPECT_EQ(busy.owner(), child);
  }
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const FileLock taken = FileLock::take(path);
  EXPECT_EQ(taken.state(), State::held);
  EXPECT_EQ(read_text(path), std::to_string(getpid()) + "\n");
}

// A name that is no regular file, or a folder where none can be created, gives no lock, with the
// step and the system's reason; a link is never followed, so the file it leads to stays as it was.
TEST(FileLock, NoLockWhereNoLockFileCanBeHad) {
  testing::TempDir dir;
  write_text(dir / "target", "the user's own file\n");
  fs::create_symlink(dir / "target", dir / "link.lock");
  fs::create_directory(dir / "folder.lock");
  ASSERT_EQ(mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* step;
    int code;
  } cases[] = {
      {dir / "link.lock", "open", ELOOP},
      {dir / "folder.lock", "open", EISDIR},
      {dir / "fifo.lock", "check", EINVAL},
      {dir / "missing/app.lock", "open", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileLock lock = FileLock::take(c.path);
    EXPECT_EQ(lock.state(), State::unavailable);
    EXPECT_STREQ(lock.step(), c.step);
    EXPECT_EQ(lock.code(), c.code);
  }
  EXPECT_EQ(read_text(dir / "target"), "the user's own file\n");
}

// A lock file this process may only read still locks (without the id): the second take is busy
// and the file stays empty. In a child that gives up the superuser's rights, whom no file mode
// stops.
TEST(FileLock, AReadOnlyLockFileStillLocks) {
  testing::TempDir dir;
  const std::string path = dir / "app.lock";
  write_text(path, "");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    const FileLock first = FileLock::take(path);
    if (first.state() != State::held) _exit(11);
    const FileLock second = FileLock::take(path);
    if (second.state() != State::busy || second.owner() != 0) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no unprivileged user, 11: not held, 12: not busy without an id";
  EXPECT_EQ(read_text(path), "");
}

}  // namespace
}  // namespace zarn::sys
