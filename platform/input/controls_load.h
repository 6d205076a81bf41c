// Finding and reading controls.ini, and writing its default text when it is absent. The load
// never fails: whatever goes wrong leaves the defaults, with a status and a detail text that
// the input set-up logs. Main thread at set-up; nothing is shared.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/input/controls_parser.h"

inline constexpr uint64_t kMaxControlsFile = 1 << 20;  // 1 MiB; exactly that much is read

enum ControlsLoadStatus : int32_t { kControlsRead = 0, kControlsCreated = 1, kControlsNotRead = 2 };

struct ControlsLoadResult {
  ControlsConfig config;  // empty unless read or created
  int32_t status = kControlsNotRead;
  std::vector<ControlsProblem> problems;
  std::vector<ControlsProblem> notes;  // ControlsParse::notes
  std::string detail;     // why the defaults are used, else empty
  std::string file_name;  // the path's last component
};

// `folder` (UTF-8) joined with "controls.ini".
ControlsLoadResult zarn_input_controls_ini_path(const std::string& folder);
// Reads `path`; when it does not exist, writes the default text there first (through a fresh
// "<path>.tmp" that never follows a link and is removed again on failure).
ControlsLoadResult zarn_input_load_controls_ini(const std::string& path);
