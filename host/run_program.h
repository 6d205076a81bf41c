// Test support: runs a program through the shell with the variables that would steer a player's
// launch removed, and returns its exit code and both output streams. For the host tests only.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// `env` holds extra NAME='value' words; `args` is appended to the quoted program path. The
// streams go through files in `tmp`.
inline Outcome run_program(const std::string& program, const std::string& args, const std::string& tmp,
                           const std::string& env = "") {
  std::string out = tmp + "/out.txt", err = tmp + "/err.txt";
  std::string command = "env -u ZARN_DISC_IMAGE -u ZARN_TRACE -u ZARN_TRACE_FILE ZARN_FATAL_DIALOG=log " + env + " '" +
                        program + "' " + args + " >'" + out + "' 2>'" + err + "'";
  return run_shell(command, out, err);
}

}  // namespace zarn::testing
