/*
 * Turns a path into a ControlsLoadResult by reading the file and parsing its bytes, or, when the
 * file is absent, by writing the default text and parsing that. The result starts as
 * kControlsNotRead and only take_parse changes the status, so a branch that gives up just fills in
 * detail and returns. Problems found by the parser travel beside the status and do not alter it.
 */
#include "platform/input/controls_load.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/input/controls_text.h"
#include "portable/files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "controls.ini";

void take_parse(ControlsLoadResult& r, const std::string& text, int32_t status) {
  ControlsParse parsed = zarn_input_parse_controls_ini(text.data(), text.size());
  r.config = std::move(parsed.config);
  r.problems = std::move(parsed.problems);
  r.notes = std::move(parsed.notes);
  r.status = status;
}

// Parses the text held in memory rather than reading the new file back, and only after the
// replacement reported no failure; a failed write therefore leaves the config empty.
void create_default(ControlsLoadResult& r, const fs::path& path) {
  const std::string text = zarn_input_default_ini_text();
  if (path.has_parent_path()) {
    std::error_code ignored;  // the write below reports what matters
    fs::create_directories(path.parent_path(), ignored);
  }
  const zarn::sys::ReplaceOutcome written = zarn::sys::replace_file_steps(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // Has to come before the general test for a failed write, which would also match and report the
  // bare system error text.
  if (written.failed == zarn::sys::ReplaceOutcome::writing && written.code == EINVAL) {
    r.detail = written.error + ": default values";  // a link or a special file: left as it is
    return;
  }
  if (written.failed == zarn::sys::ReplaceOutcome::writing) {
    r.detail = "cannot write the default file (" + std::string(std::strerror(written.code)) + "): default values";
    return;
  }
  if (written.failed == zarn::sys::ReplaceOutcome::moving) {
    r.detail = "cannot create the default file (" + std::string(std::strerror(written.code)) + "): default values";
    return;
  }
  take_parse(r, text, kControlsCreated);
}

void load(ControlsLoadResult& r, const fs::path& path) {
  int code = 0;
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = zarn::sys::read_file(path, kMaxControlsFile, &error, &code);
  if (bytes) return take_parse(r, std::string(bytes->begin(), bytes->end()), kControlsRead);
  // Only ENOENT leads to writing. The other failures just set detail, so a folder or an oversized
  // file stays as it is.
  if (code == ENOENT) return create_default(r, path);  // a link that leads nowhere is refused there
  if (code == EISDIR || code == EINVAL) {
    r.detail = "not a file: default values";
  } else if (code == EFBIG) {
    r.detail = "file too large (more than 1 MiB): default values";
  } else {
    r.detail = "cannot read (" + std::string(std::strerror(code)) + "): default values";
  }
}

}  // namespace

ControlsLoadResult zarn_input_controls_ini_path(const std::string& folder) {
  return zarn_input_load_controls_ini((fs::path(folder) / kFileName).string());
}

ControlsLoadResult zarn_input_load_controls_ini(const std::string& path) {
  ControlsLoadResult r;
  try {
    r.file_name = fs::path(path).filename().string();
    load(r, fs::path(path));
  } catch (const std::exception& e) {
    // The exception may come when r is partly filled; starting afresh restores the empty config
    // and kControlsNotRead, and clears file_name too.
    r = ControlsLoadResult{};
    r.detail = "unexpected error (" + std::string(e.what()) + "): default values";
  } catch (...) {
    r = ControlsLoadResult{};
    r.detail = "unexpected error: default values";
  }
  return r;
}
