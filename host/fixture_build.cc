// A stand-in for the generated game tables: one module whose only chunk, at the fixture DOL's
// entry, spins in place so that runs end on their block limit.
#include "host/fixture_build.h"
#include "runtime/boot/game_build.h"
#include "runtime/cpu/cpu_context.h"

namespace {

uint32_t spin(CpuContext* ctx) {
  ctx->state.budget -= 1;
  return 0;
}

zarn::exec::ChunkFn lookup(uint32_t pc) { return pc == zarn::testing::kFixtureEntry ? spin : nullptr; }

const zarn::exec::ModuleRecord kDol{"dol", zarn::testing::kFixtureEntry, lookup};
const zarn::exec::ModuleRecord* const kModules[] = {&kDol};

}  // namespace

const GameBuildRecord zarn_game_build = {
    "fixture", zarn::testing::kFixtureGameId, "", zarn::testing::kFixtureDolDigest, 0x01900000, nullptr, 0, nullptr, 0,
};
const zarn::exec::ModuleList zarn_guest_modules = {kModules, 1};
