// Named threads, priorities and pinning to one cache domain.
// `configure_current_thread` applies a ThreadConfig to the calling thread; the first thread that
// asks to be pinned fixes, for the whole process, the set of processors that share the
// highest-level data or unified cache with the processor it runs on. Later pinned threads get
// that same set; when the first pinning failed, no thread is pinned afterwards.
// `start_thread` starts a std::jthread that configures itself and then runs its body.
// Any thread may call these; only the pinning step takes a lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace corvane {

struct ThreadConfig {
  std::string name;      // UTF-8; empty: the thread keeps its name
  int32_t priority = 1;  // 0 low, 2 high, anything else normal
  bool pin = false;
};

void configure_current_thread(const ThreadConfig& config);

// The full name given by `configure_current_thread` (the system keeps only 15 bytes).
const std::string& current_thread_full_name();

std::jthread start_thread(ThreadConfig config, std::function<void(std::stop_token)> body);

// ---- Pinning, split out so that tests can give their own topology --------------------------

struct CacheRecord {
  int level = 0;
  std::string type;  // "Data", "Instruction" or "Unified"
  std::vector<int> processors;
};

// The caches of `processor` as Linux describes them under `root` (sysfs layout:
// cpuN/cache/indexK/{level,type,shared_cpu_list}). Empty when nothing can be read.
std::vector<CacheRecord> read_caches(int processor,
                                     const std::filesystem::path& root = "/sys/devices/system/cpu");

// Parses a sysfs processor list such as "0-3,8,10-11"; nullopt for malformed text.
std::optional<std::vector<int>> parse_processor_list(std::string_view text);

// The processors of the highest-level data or unified cache that holds `current`, restricted to
// `allowed`; empty when no cache qualifies.
std::vector<int> choose_pin_set(const std::vector<CacheRecord>& caches, int current,
                                const std::vector<int>& allowed);

// The process-wide decision of which processors pinned threads use.
class PinningState {
 public:
  struct System {
    std::function<int()> current_processor;
    std::function<std::vector<CacheRecord>(int)> caches;
    std::function<std::vector<int>()> allowed;
    std::function<bool(const std::vector<int>&)> set_affinity;
  };
  static System linux_system();

  // Pins the calling thread (through `system`); returns whether it is pinned now.
  bool pin(const System& system);
  // Gives the calling thread the processors allowed before the first pinning; nothing when no
  // thread was pinned (then no thread inherited a narrower set). Returns whether it set them.
  bool unpin(const System& system);
  // The remembered set; nullopt until a first pinning succeeded.
  std::optional<std::vector<int>> pinned_set() const;
  // The processors allowed when the set was chosen; empty until a first pinning succeeded.
  std::vector<int> unpinned_set() const;
  bool determined() const;

 private:
  mutable std::mutex mutex_;
  bool determined_ = false;
  std::optional<std::vector<int>> set_;
  std::vector<int> unpinned_;
};

PinningState& process_pinning();

}  // namespace corvane
