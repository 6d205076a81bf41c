// A small stand-in for the runtime's run loop, for the translator's tests and benchmarks:
// loads a DOL into a fresh CpuContext, calls guest functions through the translated chunks
// and serves chosen guest addresses with host functions (through the run loop and through
// the hook sites). One runner at a time; game thread only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/cpu/cpu_context.h"

namespace quillet::testing {

// The translated chunk for pc in the linked translation, or null.
zarn::exec::ChunkFn find_chunk(uint32_t pc);

// Guest symbol addresses from an `nm` listing ("address type name" per line).
std::map<std::string, uint32_t> read_symbols(const std::string& path);

class GuestRunner {
 public:
  GuestRunner();
  ~GuestRunner();
  GuestRunner(const GuestRunner&) = delete;
  GuestRunner& operator=(const GuestRunner&) = delete;

  CpuContext* ctx() { return ctx_.get(); }
  PpcState& s() { return ctx_->state; }

  // Copies every section of the DOL into RAM and zeroes its BSS.
  bool load_dol(const std::string& path, std::string* error);

  // Host function run in place of the guest function at `address`; it returns to LR.
  void serve(uint32_t address, std::function<void(CpuContext*)> fn) {
    natives_[address] = std::move(fn);
    natives_low_ = std::min(natives_low_, address);
    natives_high_ = std::max(natives_high_, address);
  }

  // Calls the guest function at `entry` with LR at a stop address, until it returns there.
  // False (with a message) on a pc outside the translation, an exception, or when more
  // than max_chunk_calls chunk calls were needed.
  bool call(uint32_t entry, uint64_t max_chunk_calls, std::string* error);

  uint64_t chunk_calls() const { return chunk_calls_; }
  uint64_t cycles() const { return cycles_; }

  static constexpr uint32_t kStopAddress = 0x80000100;  // inside RAM, outside any module

 private:
  static bool host_call(CpuContext* ctx, uint32_t pc);
  std::unique_ptr<CpuContext> ctx_;
  std::map<uint32_t, std::function<void(CpuContext*)>> natives_;
  uint32_t natives_low_ = 0xFFFFFFFFu, natives_high_ = 0;
  uint64_t chunk_calls_ = 0, cycles_ = 0;
};

// The guest's zero-terminated string at `address` (at most `limit` bytes).
std::string guest_string(CpuContext* ctx, uint32_t address, size_t limit = 256);

}  // namespace quillet::testing
