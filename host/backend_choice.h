// The graphics backend choice: the backend table (indexed by the platform layer's backend
// number), the parsing of backend names, whether this build offers a backend, the --backend
// value of this launch and the backend that actually started. Players are offered auto and the
// hardware backends of the platform layer's list (Vulkan on Linux); a ZARN_TEST_ALL_BACKENDS
// value starting with "1" opens every name to tests, so that the null backend can be asked
// for. Main thread, except that the test-all flag is read once on first use from any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::platform {

inline constexpr uint32_t kBackendAuto = 0;
inline constexpr uint32_t kBackendCount = 9;

struct BackendInfo {
  uint32_t number;
  const char* short_name;
  const char* label;
};

// "auto", "d3d11", ...; "?" above 8.
const char* backend_name(uint32_t index);
// "Auto", "Direct3D 11", ...; "?" above 8.
const char* backend_label(uint32_t index);

// ZARN_TEST_ALL_BACKENDS starts with "1"; read once.
bool test_all_backends();

// The names a player may write (ASCII case ignored, no blanks trimmed): auto 0, d3d12 2,
// vulkan 4; -1 for null, empty or any other text.
int parse_offered_backend_name(const char* text);
// The offered names, and with the test-all flag every short name; -1 otherwise.
int parse_backend_name(const char* text);
int parse_backend_name(const char* text, bool test_all);

// 0 always; D3D12 and Vulkan (every other backend only with the test-all flag) when the
// platform layer's list holds them.
bool backend_available(uint32_t index);
bool backend_available(uint32_t index, bool test_all, std::span<const uint32_t> build_list);

// The offered names this build has, for messages: "auto|vulkan" with `separator` "|".
std::string offered_backend_names(const char* separator);
// The hardware backends a player can choose, in the platform layer's order of preference.
std::vector<uint32_t> offered_hardware_backends();

// --backend of this launch: a copy of the text (null stored as "") and whether it was given.
void set_backend_option(const char* text);
// The stored text when --backend was given, else null.
const char* backend_option();

void set_backend_in_use(uint32_t index);
uint32_t backend_in_use();

}  // namespace zarn::platform
