// The test title run by the real program under what the process around it does to it: a
// standard output that stops taking bytes (its reader gone, a full device) and a stop signal
// before the game loop exists. Neither ends the program by a signal. Headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "host/testing/background_run.h"
#include "portable/testing/temp_dir.h"

namespace {

using zarn::testing::count_of;
using zarn::testing::expect_in_order;
using zarn::testing::quote;
using zarn::testing::required_env;
using zarn::testing::slurp;

std::string title_args() { return "--disc " + quote(required_env("TITLE_DISC")) + " --clock cycles"; }

// Reads from `fd` until `lines` line feeds came (or the writer closed it, or ten seconds passed).
std::string read_lines(int fd, int lines) {
  std::string text;
  char c = 0;
  for (int waited = 0; count_of(text, "\n") < lines && waited < 10000;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      waited += 100;
      continue;
    }
    if (read(fd, &c, 1) != 1) break;
    text += c;
  }
  return text;
}

// A reader that takes the first lines and goes away (tamblin | head -n 3, a launcher that
// stops reading) and a device that takes nothing (>/dev/full): the run goes on to its normal end
// (the title saves, the final report, exit code 0) and the log says once why stdout was lost.
TEST(TitleProcess, AStandardOutputThatStopsTakingBytesNeverEndsTheRun) {
  const struct {
    const char* name;
    bool pipe;  // else /dev/full
    const char* reason;
  } cases[] = {
      {"a pipe whose reader read three lines and closed it", true, "Broken pipe"},
      {"a full device", false, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    int ends[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    } else {
      ends[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(ends[1], 0);
    }
    zarn::testing::BackgroundRun run(required_env("TAMBLIN"), title_args(), tmp.path(),
                                     "ZARN_USER_DIR=" + quote(tmp.path() + "/user"), ends[1]);
    close(ends[1]);
    ASSERT_TRUE(run.started());
    if (c.pipe) {
      const std::string head = read_lines(ends[0], 3);
      EXPECT_NE(head.find("ZTTE01 test title: start\n"), std::string::npos) << head;
      close(ends[0]);
    }
    ASSERT_TRUE(run.wait_end()) << run.err();
    const std::string err = run.err();
    ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status()) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << err;
    EXPECT_EQ(count_of(err, "standard output could not be written"), 1) << err;
    expect_in_order(err, {std::string("warning: standard output could not be written (") + c.reason + "): ",
                          "FINAL REPORT t=", "exit: code 0, "});
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() + "/user/saves/" + zarn::testing::kTitleSave)) << err;
  }
}

// Whether the process has a handler for `signal` now (its SigCgt mask in /proc).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// A stop signal while the game starts, before its loop or window exist, ends the run as a stop
// request in the game does: the line naming it, the final report, "Stop: stop requested" and
// exit code 0, never the signal's default action. From the first moment the program takes the
// signal to the end of the natives' registration.
TEST(TitleProcess, AStopSignalWhileTheGameStartsEndsTheRunAsAStopRequest) {
  const std::string tamblin = std::filesystem::canonical(required_env("TAMBLIN")).string();
  const struct {
    const char* moment;
    int number;
    const char* name;
    std::function<bool(zarn::testing::BackgroundRun&)> reached;
  } cases[] = {
      {"once the program catches it", SIGTERM, "SIGTERM",
       [&](zarn::testing::BackgroundRun& run) {
         std::error_code ec;
         const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(run.pid()) + "/exe", ec);
         return !ec && exe.string() == tamblin && catches(run.pid(), SIGTERM);
       }},
      {"at the log's first line", SIGTERM, "SIGTERM",
       [](zarn::testing::BackgroundRun& run) { return !run.err().empty(); }},
      {"at the log's first line", SIGHUP, "SIGHUP",
       [](zarn::testing::BackgroundRun& run) { return !run.err().empty(); }},
      {"once the natives are registered", SIGINT, "SIGINT",
       [](zarn::testing::BackgroundRun& run) { return run.err().find("\nHLE: ") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.moment);
    zarn::testing::TempDir tmp;
    zarn::testing::BackgroundRun run(tamblin, title_args(), tmp.path());
    ASSERT_TRUE(run.started());
    bool reached = false;
    for (int i = 0; i < 200000 && !reached && !run.ended(); ++i) {
      reached = c.reached(run);
      if (!reached) usleep(100);
    }
    ASSERT_TRUE(reached) << run.err();
    run.signal(c.number);
    ASSERT_TRUE(run.wait_end()) << run.err();
    const std::string err = run.err();
    ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status()) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(run.status()), 0) << err;
    const std::string stopped = std::string(c.name) + " received: stop requested";
    EXPECT_EQ(count_of(err, stopped), 1) << err;
    expect_in_order(err, {stopped, "FINAL REPORT t=", "exit: code 0, "});
    EXPECT_NE(run.out().find("Stop: stop requested\n"), std::string::npos) << run.out();
  }
}

}  // namespace
