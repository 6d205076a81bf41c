#include "platform/input/controls_load.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "platform/input/controls_text.h"
#include "portable/files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "controls.ini";

void take_parse(ControlsLoadResult& r, const std::string& text, int32_t status) {
  ControlsParse parsed = zarn_input_parse_controls_ini(text.data(), text.size());
  r.config = std::move(parsed.config);
  r.problems = std::move(parsed.problems);
  r.status = status;
}

void create_default(ControlsLoadResult& r, const fs::path& path) {
  const std::string text = zarn_input_default_ini_text();
  if (path.has_parent_path()) {
    std::error_code ignored;  // the write below reports what matters
    fs::create_directories(path.parent_path(), ignored);
  }
  const zarn::sys::ReplaceOutcome written = zarn::sys::replace_file_steps(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (written.failed == zarn::sys::ReplaceOutcome::writing) {
    r.detail = "cannot write the default file: default values";
    return;
  }
  if (written.failed == zarn::sys::ReplaceOutcome::moving) {
    r.detail = "cannot create the default file (" + std::string(std::strerror(written.code)) + "): default values";
    return;
  }
  take_parse(r, text, kControlsCreated);
}

void load(ControlsLoadResult& r, const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);  // follows links
  if (st.type() == fs::file_type::not_found) return create_default(r, path);
  if (ec) {
    r.detail = "unreadable file status (" + ec.message() + "): default values";
    return;
  }
  if (st.type() != fs::file_type::regular) {
    r.detail = "not a file: default values";
    return;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    r.detail = "unreadable size: default values";
    return;
  }
  if (size > kMaxControlsFile) {
    r.detail = "file too large (more than 1 MiB): default values";
    return;
  }
  std::string bytes(size_t(size), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(bytes.data(), std::streamsize(size))) {
    r.detail = "cannot read: default values";
    return;
  }
  take_parse(r, bytes, kControlsRead);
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
    r = ControlsLoadResult{};
    r.detail = "unexpected error (" + std::string(e.what()) + "): default values";
  } catch (...) {
    r = ControlsLoadResult{};
    r.detail = "unexpected error: default values";
  }
  return r;
}
