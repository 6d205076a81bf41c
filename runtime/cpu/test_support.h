// Test support: a heap CpuContext and a fake module list whose lookups read small tables of
// hand-written chunks, standing in for the translated code.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::cpu::test {

struct FakeChunk {
  uint32_t pc;
  zarn::exec::ChunkFn fn;
};

// Two fake modules, "dol" and "rel", each answering for the PCs in its table.
inline std::vector<FakeChunk>& fake_table(int module) {
  static std::vector<FakeChunk> tables[2];
  return tables[module];
}
inline int& lookup_calls(int module) {
  static int calls[2];
  return calls[module];
}
template <int kModule>
zarn::exec::ChunkFn fake_lookup(uint32_t pc) {
  lookup_calls(kModule)++;
  for (const FakeChunk& c : fake_table(kModule)) {
    if (c.pc == pc) return c.fn;
  }
  return nullptr;
}
inline const zarn::exec::ModuleRecord kFakeDol{"dol", 0x80003100, fake_lookup<0>};
inline const zarn::exec::ModuleRecord kFakeRel{"stage01_4", 0x81830000, fake_lookup<1>};
inline const zarn::exec::ModuleRecord* const kFakeModules[] = {&kFakeDol, &kFakeRel};
inline const zarn::exec::ModuleList kFakeList{kFakeModules, 2};

// Common chunks. Each charges one unit per "instruction" like translated code does.
inline uint32_t chunk_step(CpuContext* ctx) {  // one instruction, falls through
  ctx->state.budget -= 1;
  ctx->state.pc += 4;
  return 0;
}
inline uint32_t chunk_blr(CpuContext* ctx) {  // returns to LR
  ctx->state.budget -= 1;
  ctx->state.pc = ctx->state.lr;
  return 0;
}
inline uint32_t chunk_unknown_entry(CpuContext*) { return 0; }  // does not know its PC
inline uint32_t chunk_jump_back(CpuContext* ctx) {  // branches one instruction back
  ctx->state.budget -= 1;
  ctx->state.pc -= 4;
  return 0;
}
inline uint32_t chunk_request_stop(CpuContext* ctx) {  // one instruction, then a stop request
  chunk_step(ctx);
  zarn_cpu_request_stop(ctx);
  return 0;
}
inline uint32_t chunk_loop(CpuContext* ctx) {  // branches to itself
  ctx->state.budget -= 1;
  return 0;
}

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_table(0).clear();
    fake_table(1).clear();
    lookup_calls(0) = lookup_calls(1) = 0;
    ctx_ = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx_.get(), 0x1900000, &kFakeList));
    ctx = ctx_.get();
    s = &ctx->state;
  }
  void TearDown() override { zarn_cpu_destroy(ctx); }
  void add(int module, uint32_t pc, zarn::exec::ChunkFn fn) { fake_table(module).push_back({pc, fn}); }
  StopReason run(uint64_t max_blocks) {
    RunLimits limits{max_blocks, 0};
    return dispatch(ctx, &limits);
  }

  std::unique_ptr<CpuContext> ctx_;
  CpuContext* ctx = nullptr;
  PpcState* s = nullptr;
};

}  // namespace zarn::cpu::test
