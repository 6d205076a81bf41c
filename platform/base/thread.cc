/*
 * Starts threads that set their own name, niceness and processor affinity before their body runs.
 * Pinning goes through one PinningState for the process: the first thread to ask picks the
 * processors that share a cache with the one it runs on, and later threads reuse that set.
 * read_caches collects the cache records and choose_pin_set picks from them without touching the
 * system. PinningState reaches the machine only through the functions in System, and its mutex
 * guards the decision.
 */
#include "platform/base/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/base/log.h"
#include "portable/system_file.h"
#include "portable/thread_name.h"

namespace corvane {
namespace {

constexpr log::Module kLog{"corvane"};
// Linux keeps only 15 characters of a thread's name, so the whole name is held here, one per
// thread.
thread_local std::string t_full_name;

std::string read_line(const std::filesystem::path& path) { return zarn::sys::read_system_line(path.c_str()); }

void set_priority(int32_t priority) {
  // Niceness of this thread only (Linux applies setpriority to a thread id). Raising it needs
  // privileges that a user rarely has: that failure leaves normal priority and is not logged.
  int nice = priority == 0 ? 10 : priority == 2 ? -5 : 0;
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace

void configure_current_thread(const ThreadConfig& config) {
  // An empty name leaves the thread's present name alone, in the system and in t_full_name.
  if (!config.name.empty()) {
    t_full_name = config.name;
    zarn::sys::set_current_thread_name(config.name);
  }
  set_priority(config.priority);
  // A new Linux thread inherits the affinity of the thread that started it, so one that is not to
  // be pinned must have the wider set put back and cannot just skip this step.
  if (config.pin)
    process_pinning().pin(PinningState::linux_system());
  else
    process_pinning().unpin(PinningState::linux_system());
}

const std::string& current_thread_full_name() { return t_full_name; }

std::jthread start_thread(ThreadConfig config, std::function<void(std::stop_token)> body) {
  // The name and the body are moved into the thread's own function, so they outlive this call.
  // Destroying the returned jthread requests a stop and joins, so the caller has to keep it for as
  // long as the thread should run.
  return std::jthread([config = std::move(config), body = std::move(body)](std::stop_token token) {
    configure_current_thread(config);
    body(token);
  });
}

// Reads lists such as "0-3,8", which gives 0, 1, 2, 3, 8. One malformed item rejects the whole
// list, while empty text gives an empty list and not null.
std::optional<std::vector<int>> parse_processor_list(std::string_view text) {
  std::vector<int> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) return std::nullopt;
    size_t dash = item.find('-');
    int first = 0, last = 0;
    auto parse = [](std::string_view s, int& v) {
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The number must fill the whole piece, so "3x" fails, and so does the empty piece before
      // the dash in "-1".
      return ec == std::errc{} && p == s.data() + s.size() && v >= 0;
    };
    if (dash == std::string_view::npos) {
      if (!parse(item, first)) return std::nullopt;
      last = first;
    } else if (!parse(item.substr(0, dash), first) || !parse(item.substr(dash + 1), last) || last < first ||
               last - first > 65535) {
      return std::nullopt;
    }
    for (int i = first; i <= last; ++i) out.push_back(i);
  }
  return out;
}

std::vector<CacheRecord> read_caches(int processor, const std::filesystem::path& root) {
  std::vector<CacheRecord> out;
  std::error_code ec;
  std::filesystem::path dir = root / ("cpu" + std::to_string(processor)) / "cache";
  for (int index = 0; index < 16; ++index) {
    std::filesystem::path entry = dir / ("index" + std::to_string(index));
    // The index folders are taken to be numbered without gaps, so the first one missing ends the
    // search.
    if (!std::filesystem::is_directory(entry, ec)) break;
    CacheRecord record;
    std::string level = read_line(entry / "level");
    auto [p, err] = std::from_chars(level.data(), level.data() + level.size(), record.level);
    // An entry with an unreadable level or processor list is skipped, and the entries after it are
    // still read.
    if (err != std::errc{}) continue;
    record.type = read_line(entry / "type");
    auto list = parse_processor_list(read_line(entry / "shared_cpu_list"));
    if (!list) continue;
    record.processors = std::move(*list);
    out.push_back(std::move(record));
  }
  return out;
}

// Picks the highest-level data or unified cache that the current processor shares, cut down to the
// allowed processors. With current 0, allowed 0 to 3, a level 1 cache for 0-1 and a level 3 cache
// for 0-7, the result goes from {0, 1} to {0, 1, 2, 3}. It is empty when no cache fits.
std::vector<int> choose_pin_set(const std::vector<CacheRecord>& caches, int current,
                                const std::vector<int>& allowed) {
  std::vector<int> best;
  int best_level = 0;
  for (const CacheRecord& cache : caches) {
    if (cache.type != "Unified" && cache.type != "Data") continue;
    // Of two caches at the same level the first one stays, and a level of 0 or less is never
    // taken.
    if (cache.level <= best_level) continue;
    if (std::find(cache.processors.begin(), cache.processors.end(), current) == cache.processors.end()) continue;
    std::vector<int> restricted;
    for (int p : cache.processors)
      if (std::find(allowed.begin(), allowed.end(), p) != allowed.end()) restricted.push_back(p);
    // A cache with no allowed processor must not replace a usable set found at a lower level.
    if (restricted.empty()) continue;
    best = std::move(restricted);
    best_level = cache.level;
  }
  return best;
}

PinningState::System PinningState::linux_system() {
  return System{
      [] { return zarn::sys::current_processor(); },
      [](int processor) { return read_caches(processor); },
      [] { return zarn::sys::allowed_processors(); },
      [](const std::vector<int>& set) { return zarn::sys::pin_current_thread(set); },
  };
}

bool PinningState::pin(const System& system) {
  std::lock_guard lock(mutex_);
  // The set is decided once, but affinity belongs to a thread, so each later caller still has to
  // apply it. After a failed decision set_ is empty: the result is false, with no new attempt and
  // no second warning.
  if (determined_) return set_ && system.set_affinity(*set_);
  determined_ = true;  // whatever happens now, the decision is made once
  int current = system.current_processor();
  if (current < 0) {
    log::warn(kLog, "Thread pinning disabled: current processor unknown");
    return false;
  }
  // Must be read before set_affinity below: afterwards this thread's allowed set would be the
  // pinned one, and unpin would have nothing wider to restore.
  std::vector<int> allowed = system.allowed();
  std::vector<int> chosen = choose_pin_set(system.caches(current), current, allowed);
  if (chosen.empty()) {
    log::warn(kLog, "Thread pinning disabled: no shared cache found for processor {}", current);
    return false;
  }
  if (!system.set_affinity(chosen)) {
    log::warn(kLog, "Thread pinning disabled: setting the affinity failed");
    return false;
  }
  // Stored only after the affinity was really set, so a set that the system refused is never
  // handed to later threads.
  set_ = std::move(chosen);
  unpinned_ = std::move(allowed);
  return true;
}

bool PinningState::unpin(const System& system) {
  std::lock_guard lock(mutex_);
  // Until a pin has succeeded there is no earlier set to go back to, so the thread's affinity
  // stays as it is and the result is false.
  return set_ && !unpinned_.empty() && system.set_affinity(unpinned_);
}

std::vector<int> PinningState::unpinned_set() const {
  // The getters return copies made under the lock, so the caller's value does not change when
  // another thread pins.
  std::lock_guard lock(mutex_);
  return unpinned_;
}

std::optional<std::vector<int>> PinningState::pinned_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool PinningState::determined() const {
  std::lock_guard lock(mutex_);
  return determined_;
}

PinningState& process_pinning() {
  // A local static is built once, on first use, even when several threads arrive together.
  static PinningState state;
  return state;
}

}  // namespace corvane
