// The backend fallback of start-up: which backends are attempted, in which order, with which
// adapter flags. `choose_backend` only decides the order; each attempt (window + GPU) is the
// caller's function. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::gpu {

struct Attempt {
  uint32_t backend;  // CorvaneBackend number
  bool accept_cpu;   // CPU (software) adapters are acceptable
  bool cpu_only;     // nothing but CPU adapters is acceptable
  bool operator==(const Attempt&) const = default;
};

// The build's backend order: D3D12, Vulkan, D3D11, Null on Windows; Vulkan, Null elsewhere.
const uint32_t* backends(size_t* count);

// Runs attempts until one succeeds: the requested backend, then the build's order (Null skipped
// when `software_fallback` applies), then, with `software_fallback`, CPU adapters of the
// hardware backends after the warning "No usable hardware graphics adapter: ...", then Null.
// `software_fallback` has no effect when `allow_software` is set. Returns the successful
// attempt, or nullopt when everything failed (the caller ends start-up).
std::optional<Attempt> choose_backend(uint32_t requested, bool allow_software, bool software_fallback,
                                      const std::function<bool(const Attempt&)>& attempt);

}  // namespace corvane::gpu

extern "C" const uint32_t* corvane_get_backends(size_t* count);
