// Test support: runs a program through the shell with the variables that would steer a player's
// launch removed, and returns its exit code and both output streams. For the host tests only.
#pragma once
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::testing {

struct Outcome {
  int code = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> bytes_of(const std::filesystem::path& path) {
  const std::string s = slurp(path.string());
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The text's lines, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The variable's value, "" when unset.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// `s` as one word of a shell command line.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line that sends its streams to the files `out` and `err`, and collects
// its exit code and both streams.
inline Outcome run_shell(const std::string& line, const std::string& out, const std::string& err) {
  int status = std::system(line.c_str());
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Runs a shell command with only PATH and the given variables (NAME='value' words) in its
// environment, so that nothing of the caller's (a user folder, a trace, a card setting) reaches
// the programs; fatal errors are logged, not shown, the clock starts at a fixed date and SDL
// plays into its dummy driver. The streams go through files in `scratch`.
inline Outcome run_clean(const std::string& vars, const std::string& command, const std::string& scratch) {
  const std::string out = scratch + "/stdout.txt", err = scratch + "/stderr.txt";
  const std::string line = "env -i PATH=" + quote(env("PATH")) +
                           " ZARN_FATAL_DIALOG=log ZARN_RTC=631152000 SDL_AUDIODRIVER=dummy " + vars +
                           " " + command + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  return run_shell(line, out, err);
}

// `env` holds extra NAME='value' words; `args` is appended to the quoted program path. The
// streams go through files in `tmp`. The audio settings are cleared and SDL plays into its
// dummy driver (never the speakers of the machine running the tests) unless `env` says
// otherwise. With `cwd` the program runs in that folder.
inline Outcome run_program(const std::string& program, const std::string& args, const std::string& tmp,
                           const std::string& env = "", const std::string& cwd = "") {
  std::string out = tmp + "/out.txt", err = tmp + "/err.txt";
  std::string command = (cwd.empty() ? "" : "cd '" + cwd + "' && ") +
                        "env -u ZARN_DISC_IMAGE -u ZARN_TRACE -u ZARN_TRACE_FILE -u ZARN_AUDIO -u ZARN_AUDIO_WAV "
                        "-u ZARN_AUDIO_CAPTURE -u ZARN_AUDIO_MUTE -u ZARN_AUDIO_LATENCY_MS -u ZARN_AUDIO_DRIFT "
                        "SDL_AUDIODRIVER=dummy ZARN_FATAL_DIALOG=log " +
                        env + " '" + program + "' " + args + " >'" + out + "' 2>'" + err + "'";
  return run_shell(command, out, err);
}

}  // namespace zarn::testing
