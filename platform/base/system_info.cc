/*
 * Builds a short text description of the machine from /proc, /etc/os-release and uname, and logs
 * it. The three parsers take the file's text as an argument and share for_each_entry, which splits
 * it into trimmed key and value pairs. describe reads the files and fills the gaps, and
 * log_description prints the result with the adapter names from the caller. A file that cannot be
 * read becomes empty text, which the parsers treat like a file without the wanted key.
 */
#include "platform/base/system_info.h"

#include <sys/utsname.h>

#include <charconv>

#include "platform/base/log.h"
#include "portable/system_file.h"

namespace corvane::system_info {
namespace {

constexpr log::Module kLog{"corvane::system_info"};

std::string slurp(const char* path) { return zarn::sys::read_system_text(path).value_or(""); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls f(key, value) for every "key<sep>value" line.
template <typename F>
void for_each_entry(std::string_view text, char sep, F&& f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline: then end is npos, the line is all that is left and the
    // loop stops after it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Only the first separator splits the line, so a value may contain more of them: "a: b:c"
    // gives "a" and "b:c".
    size_t at = line.find(sep);
    if (at == std::string_view::npos) continue;
    // Both views point into the caller's text, so a callback that keeps a value must copy it.
    f(trim(line.substr(0, at)), trim(line.substr(at + 1)));
  }
}

}  // namespace

std::string cpu_model_from_cpuinfo(std::string_view cpuinfo) {
  std::string model;
  for_each_entry(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
    // Each match overwrites the one before, so the last processor listed gives the name.
    if (key == "model name") model = value;
  });
  return model.empty() ? "Unknown" : model;
}

std::optional<uint64_t> memory_mib_from_meminfo(std::string_view meminfo) {
  std::optional<uint64_t> mib;
  for_each_entry(meminfo, ':', [&](std::string_view key, std::string_view value) {
    if (key != "MemTotal") return;
    uint64_t kib = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
    // from_chars stops at the first character that is no digit, and what follows must be the unit
    // "kB". For "16384000 kB" that gives 16384000 / 1024 = 16000 MiB. A missing number, an
    // overflow or another unit leaves the result unset.
    if (ec == std::errc{} && trim(std::string_view(p, value.data() + value.size() - p)) == "kB") mib = kib / 1024;
  });
  return mib;
}

std::string pretty_name_from_os_release(std::string_view os_release) {
  std::string name;
  for_each_entry(os_release, '=', [&](std::string_view key, std::string_view value) {
    if (key != "PRETTY_NAME") return;
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    name = value;
  });
  return name;
}

Description describe() {
  Description d;
  d.cpu_model = cpu_model_from_cpuinfo(slurp("/proc/cpuinfo"));
  d.memory_mib = memory_mib_from_meminfo(slurp("/proc/meminfo"));
  utsname names{};
  // The fields of names are used only when uname succeeded. Otherwise the OS text rests on
  // os-release alone.
  bool have_uname = uname(&names) == 0;
  d.architecture = have_uname ? names.machine : "Unknown";
  std::string pretty = pretty_name_from_os_release(slurp("/etc/os-release"));
  if (have_uname) {
    d.os = std::string(names.sysname) + " " + names.release;
    // The distribution's name is added in brackets after the kernel's name and release, and left
    // out when os-release gave none.
    if (!pretty.empty()) d.os += " (" + pretty + ")";
  } else {
    d.os = pretty.empty() ? "Unknown" : pretty;
  }
  return d;
}

void log_description(const std::vector<std::string>& gpus) {
  Description d = describe();
  log::info(kLog, "CPU model: {}", d.cpu_model);
  if (d.memory_mib)
    log::info(kLog, "Memory: {} MiB", *d.memory_mib);
  else
    log::error(kLog, "Memory size unknown: /proc/meminfo has no MemTotal");
  log::info(kLog, "Architecture: {}", d.architecture);
  log::info(kLog, "OS: {}", d.os);
  for (const std::string& gpu : gpus) log::info(kLog, "Detected GPU: {}", gpu);
}

}  // namespace corvane::system_info
