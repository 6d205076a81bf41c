// A paced emulated second of the test title's game through the real program: the host CPU time
// the whole process spent (user + system, every thread) per presented image, beside the 16.7 ms
// that one frame lasts on the console (the game draws one image per video field). The run is
// paced on real time (the default), so the wall time follows emulated time whatever the host
// spends; the CPU time says how much of the budget the emulation, the rendering, the window and
// the audio use. The title's game draws from about 2.15 s of emulated time; the run stops at
// kStopSeconds, one second later. Start-up (Dawn, the Vulkan driver, the window) is left out: the
// CPU time is counted from the line "hardware connected", which the program logs right before
// the game loop, per VI field; and from the first display copy's line, per image.
// Usage: paced_second_bench TAMBLIN DISC [--window]
//   --window: Vulkan (lavapipe) in a window on $DISPLAY; otherwise headless (null backend).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr double kFieldBudgetMs = 1000.0 / 60;
constexpr const char* kStopSeconds = "3.15";

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// User and system seconds of process `pid` so far (all its threads), from /proc.
bool process_cpu(pid_t pid, double* user, double* system) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(line.c_str() + name_end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return false;
  const double hz = double(sysconf(_SC_CLK_TCK));
  *user = double(utime) / hz;
  *system = double(stime) / hz;
  return true;
}

bool file_holds(const std::string& path, const char* part) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str().find(part) != std::string::npos;
}

// The number after `key` in the FINAL REPORT line of `log`; -1 when missing.
long long report_figure(const std::string& log, const std::string& key) {
  const size_t line = log.find("FINAL REPORT t=");
  const size_t at = line == std::string::npos ? line : log.find(key, line);
  return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + key.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TAMBLIN DISC [--window]\n", argv[0]);
    return 2;
  }
  const bool window = argc > 3 && std::strcmp(argv[3], "--window") == 0;
  char dir_template[] = "/tmp/zarn-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 2;
  const std::string log = std::string(dir) + "/stderr.txt";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("ZARN_STOP_AT", kStopSeconds, 1);
    setenv("ZARN_SETUP_MENU", "0", 1);
    setenv("ZARN_USER_DIR", (std::string(dir) + "/user").c_str(), 1);
    setenv("ZARN_DATA_DIR", (std::string(dir) + "/data").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ZARN_FATAL_DIALOG", "log", 1);
    if (window) {
      setenv("ZARN_BACKEND", "vulkan", 1);
    } else {
      setenv("ZARN_TEST_ALL_BACKENDS", "1", 1);
      setenv("ZARN_BACKEND", "null", 1);
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    if (!freopen("/dev/null", "w", stdout) || !freopen(log.c_str(), "w", stderr)) _exit(127);
    execl(argv[1], argv[1], "--disc", argv[2], static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 2;
  // The game loop starts right after this line.
  double user_before = 0, system_before = 0;
  int status = 0;
  rusage usage{};
  bool connected = false;
  while (!connected && waitpid(pid, &status, WNOHANG) == 0) {
    connected = file_holds(log, "hardware connected (") && process_cpu(pid, &user_before, &system_before);
    if (!connected) usleep(2000);
  }
  const auto loop_start = std::chrono::steady_clock::now();
  // The game's first image: from here every frame is drawn, copied and presented.
  double user_frames = 0, system_frames = 0;
  bool drawing = false;
  while (!drawing && waitpid(pid, &status, WNOHANG) == 0) {
    drawing = file_holds(log, "display copy (frame 1)") && process_cpu(pid, &user_frames, &system_frames);
    if (!drawing) usleep(2000);
  }
  if (!drawing || wait4(pid, &status, 0, &usage) != pid) {
    std::fprintf(stderr, "the run ended before its first display copy; its log: %s\n", log.c_str());
    return 1;
  }
  const auto end = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(end - start).count();
  const double loop_wall = std::chrono::duration<double>(end - loop_start).count();
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  const long long fields = report_figure(text.str(), "VI fields ");
  const long long images = report_figure(text.str(), ": images ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fields <= 0) {
    std::fprintf(stderr, "the run failed (status %d); its log: %s\n", status, log.c_str());
    return 1;
  }
  const double user = seconds(usage.ru_utime) - user_before, system = seconds(usage.ru_stime) - system_before;
  const double cpu_ms = (user + system) * 1e3;
  const double frames_ms = (seconds(usage.ru_utime) - user_frames + seconds(usage.ru_stime) - system_frames) * 1e3;
  std::printf("paced run of the title to %s s (%s): %lld VI fields, %lld images; wall %.2f s in all, %.2f s from the "
              "game loop's start to the exit\n",
              kStopSeconds, window ? "Vulkan window" : "headless", fields, images, wall, loop_wall);
  std::printf("host CPU time of the game loop and exit: %.1f ms (user %.1f, system %.1f), %.2f ms per emulated field "
              "beside the %.1f ms a field lasts (%.0f %% of the budget)\n",
              cpu_ms, user * 1e3, system * 1e3, cpu_ms / double(fields), kFieldBudgetMs,
              100.0 * cpu_ms / double(fields) / kFieldBudgetMs);
  if (images > 0)
    std::printf("host CPU time from the first display copy to the exit: %.1f ms, %.2f ms per presented image beside "
                "the %.1f ms frame budget (%.0f %% of the budget)\n",
                frames_ms, frames_ms / double(images), kFieldBudgetMs, 100.0 * frames_ms / double(images) / kFieldBudgetMs);
  else
    std::printf("no image presented (headless: no renderer frame opens); %.1f ms from the first display copy to the exit\n",
                frames_ms);
  return 0;
}
