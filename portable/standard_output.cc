/*
 * Keeps lost output from ending the process, by a SIGPIPE handler that does nothing and by putting
 * /dev/null in place of descriptor 1.
 */
#include "portable/standard_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace zarn::sys {
namespace {

void on_broken_pipe(int) {}

}  // namespace

bool take_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool discard_standard_output() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  if (fd == STDOUT_FILENO) return true;  // descriptor 1 was closed: the device took its place
  // The duplicate does not inherit O_CLOEXEC, so programs started later get the null device as
  // their output too.
  const bool moved = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
  close(fd);
  return moved;
}

}  // namespace zarn::sys
