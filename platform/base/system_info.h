// The system description logged once at start-up (module "corvane::system_info"): processor
// model, physical memory, architecture, OS release and the graphics adapters the caller found.
// Nothing is stored; a failing query only changes the text. Main thread, before SDL and WebGPU.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::system_info {

// The last "model name" of a /proc/cpuinfo text ("Unknown" when none).
std::string cpu_model_from_cpuinfo(std::string_view cpuinfo);
// MemTotal of a /proc/meminfo text in MiB (truncated); nullopt when absent.
std::optional<uint64_t> memory_mib_from_meminfo(std::string_view meminfo);
// PRETTY_NAME of an os-release text, quotes removed; empty when absent.
std::string pretty_name_from_os_release(std::string_view os_release);

struct Description {
  std::string cpu_model;
  std::optional<uint64_t> memory_mib;
  std::string architecture;
  std::string os;
};
Description describe();

// Logs the description and one "Detected GPU: {}" line per adapter name.
void log_description(const std::vector<std::string>& gpus);

}  // namespace corvane::system_info
