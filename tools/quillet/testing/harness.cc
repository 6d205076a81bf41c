/*
 * Runs translated guest code under a small loop: load_dol fills guest RAM, serve registers host
 * functions, and call looks up the chunk for the current pc and runs it, again and again, until
 * the pc equals the stop address. Host functions are reached both from that loop and through
 * host_call, which the constructor installs in the CPU state; either way the pc is then set from
 * LR. host_call is static, so it finds its table through g_runner, which the latest constructed
 * runner sets to itself.
 */
#include "tools/quillet/testing/harness.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/boot/game_build.h"
#include "runtime/cpu/memory.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/ppc/big_endian.h"

namespace quillet::testing {
namespace {

GuestRunner* g_runner = nullptr;

uint32_t be32(const std::vector<uint8_t>& f, size_t off) { return zarn::be::load32(f.data() + off); }

}  // namespace

zarn::exec::ChunkFn find_chunk(uint32_t pc) {
  for (uint64_t i = 0; i < zarn_guest_modules.count; ++i) {
    if (auto f = zarn_guest_modules.modules[i]->lookup(pc)) return f;
  }
  return nullptr;
}

std::map<std::string, uint32_t> read_symbols(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string addr, type, name;
    // A line with fewer than three words, such as an undefined symbol without an address, fails an
    // extraction and is skipped. A repeated name keeps its last address.
    if (in >> addr >> type >> name) out[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  }
  return out;
}

GuestRunner::GuestRunner() : ctx_(new CpuContext()) {
  zarn_cpu_create(ctx_.get(), zarn_game_build.ram_size, &zarn_guest_modules);
  zarn_cpu_install_exception_support(ctx_.get());
  ctx_->state.msr = kMsrFp;
  ctx_->state.hid2 = 0xA0000000u;  // paired singles and quantized loads enabled
  ctx_->state.host_call = &GuestRunner::host_call;
  g_runner = this;
}

GuestRunner::~GuestRunner() {
  zarn_cpu_destroy(ctx_.get());
  // An older runner that dies after a newer one was built must not clear the newer one's pointer.
  if (g_runner == this) g_runner = nullptr;
}

bool GuestRunner::host_call(CpuContext* ctx, uint32_t pc) {
  auto it = g_runner->natives_.find(pc);
  // False leaves the CPU state untouched; only a served address moves the pc to LR.
  if (it == g_runner->natives_.end()) return false;
  it->second(ctx);
  ctx->state.pc = ctx->state.lr;
  return true;
}

bool GuestRunner::load_dol(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  if (file.size() < 0x100) { *error = "cannot read " + path; return false; }
  for (int i = 0; i < 18; ++i) {
    uint32_t off = be32(file, i * 4), addr = be32(file, 0x48 + i * 4), size = be32(file, 0x90 + i * 4);
    if (size == 0) continue;
    uint8_t* dst = resolve_addr(ctx(), addr, size);
    // The offset is tested first so that file.size() - off cannot wrap below zero.
    if (off > file.size() || size > file.size() - off || !dst) { *error = "bad DOL section"; return false; }
    std::memcpy(dst, file.data() + off, size);
  }
  uint32_t bss = be32(file, 0xD8), bss_size = be32(file, 0xDC);
  if (uint8_t* dst = resolve_addr(ctx(), bss, bss_size)) std::memset(dst, 0, bss_size);
  return true;
}

bool GuestRunner::call(uint32_t entry, uint64_t max_chunk_calls, std::string* error) {
  PpcState& st = s();
  st.pc = entry;
  st.lr = kStopAddress;
  uint64_t calls = 0;
  const zarn::exec::ModuleRecord* last = zarn_guest_modules.modules[0];
  while (st.pc != kStopAddress) {
    // Served addresses are few: a range test keeps the map search off the common path, as the
    // runtime's candidate test does for its natives.
    if (st.pc >= natives_low_ && st.pc <= natives_high_) {
      auto native = natives_.find(st.pc);
      if (native != natives_.end()) {
        native->second(ctx());
        st.pc = st.lr;
        // Going back to the loop test lets a served function be the entry itself: LR is still the
        // stop address, so the call ends with no chunk run.
        continue;
      }
    }
    // The module that answered last is asked first, as the runtime's run loop does.
    zarn::exec::ChunkFn f = last->lookup(st.pc);
    if (!f) {
      for (uint64_t i = 0; i < zarn_guest_modules.count && !f; ++i) {
        f = zarn_guest_modules.modules[i]->lookup(st.pc);
        if (f) last = zarn_guest_modules.modules[i];
      }
    }
    if (!f) {
      char b[64];
      std::snprintf(b, sizeof b, "pc %08X outside the translation (lr %08X)", st.pc, st.lr);
      *error = b;
      return false;
    }
    st.budget = 0;
    uint32_t before = st.pc;
    f(ctx());
    ++calls;
    // The budget starts at zero and is counted down, so a chunk that leaves it at -12 adds 12
    // cycles.
    cycles_ += static_cast<uint64_t>(-st.budget);
    if (st.pending_exceptions) {
      char b[96];
      std::snprintf(b, sizeof b, "exception %X at srr0 %08X (pc %08X)", st.pending_exceptions, st.srr0, st.pc);
      *error = b;
      return false;
    }
    // The pc alone is not enough: a loop may come back to its own first address, but then it has
    // spent some budget.
    if (st.pc == before && st.budget == 0) {
      char b[64];
      std::snprintf(b, sizeof b, "no progress at %08X", st.pc);
      *error = b;
      return false;
    }
    // With a limit of 100, the error comes after the 101st chunk has run.
    if (calls > max_chunk_calls) { *error = "too many chunk calls"; return false; }
  }
  chunk_calls_ += calls;
  return true;
}

std::string guest_string(CpuContext* ctx, uint32_t address, size_t limit) {
  std::string s;
  for (size_t i = 0; i < limit; ++i) {
    char c = static_cast<char>(mem_read8(ctx, address + static_cast<uint32_t>(i)));
    if (!c) break;
    s += c;
  }
  return s;
}

}  // namespace quillet::testing
