// ostrum: checks an uncompressed GameCube disc image and extracts it (see --help).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "extractor/options.h"
#include "extractor/report.h"
#include "extractor/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Covers parsing as well as the run, so a usage error and a failed extraction are reported the
  // same way, and the failure's code becomes the exit status.
  try {
    ostrum::Options options;
    switch (ostrum::parse_command_line(args, &options)) {
      case ostrum::Action::kHelp:
        std::fputs(ostrum::usage_text().c_str(), stdout);
        return int(ostrum::Exit::ok);
      case ostrum::Action::kVersion:
        std::printf("%s\n", ostrum::version_text().c_str());
        return int(ostrum::Exit::ok);
      case ostrum::Action::kRun:
        ostrum::run(options);
        return int(ostrum::Exit::ok);
    }
  } catch (const ostrum::Failure& failure) {
    ostrum::report_failure(failure);
    return int(failure.code);
  } catch (const std::bad_alloc&) {
    // Running out of memory shares code 6 with inconsistent disc data, so it too ends with a
    // reported error instead of an uncaught exception.
    ostrum::report_failure({ostrum::Exit::inconsistent_data, "out of memory"});
    return int(ostrum::Exit::inconsistent_data);
  }
  // Reached only if the switch matches no case.
  return int(ostrum::Exit::ok);
}
