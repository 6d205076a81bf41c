// Test support: a TestMachine with the native GX state attached, a capture sink that records
// every hand-over and abort, and natives called by SDK name as from the game.
#pragma once
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/gx/stream_commands.h"
#include "runtime/os/test_machine.h"

namespace zarn::gx::testing {

// Records what the stream hands over: the bytes, the size of each hand-over, the aborts.
struct CaptureSink {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> handovers;
  int aborts = 0;

  StreamSink record() {
    StreamSink s;
    s.user = this;
    s.sink = [](void* user, const uint8_t* b, uint64_t n) {
      auto* c = static_cast<CaptureSink*>(user);
      c->bytes.insert(c->bytes.end(), b, b + n);
      c->handovers.push_back(n);
    };
    s.abort = [](void* user) { static_cast<CaptureSink*>(user)->aborts++; };
    return s;
  }
};

inline std::vector<uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

// Calls the GX native `name` with `args` in r3.. as if from `lr`; true when it handled the call.
inline bool call_native(CpuContext* ctx, const char* name, std::initializer_list<uint32_t> args,
                        uint32_t lr = 0x80050000) {
  NativeFn fn = find_native(name);
  if (!fn) {
    ADD_FAILURE() << "no GX native " << name;
    return false;
  }
  uint32_t i = 3;
  for (uint32_t a : args) ctx->state.gpr[i++] = a;
  ctx->state.lr = lr;
  ctx->state.pc = 0x80060000;
  return zarn_native_run(ctx, fn, 0x80060000);
}

// Everything a stream wrote so far: what its sink was handed, then what it still holds.
inline std::vector<uint8_t> written_bytes(const CaptureSink& capture, const GxStream& stream) {
  std::vector<uint8_t> all = capture.bytes;
  all.insert(all.end(), stream.bytes, stream.bytes + stream.length);
  return all;
}
// Forgets what was written so far (handed over or held).
inline void clear_written_bytes(CaptureSink& capture, GxStream& stream) {
  capture.bytes.clear();
  capture.handovers.clear();
  stream.length = 0;
}

struct GxMachine : os::testing::TestMachine {
  std::unique_ptr<GxNatives> natives = std::make_unique<GxNatives>();
  GxNatives& g = *natives;
  CaptureSink capture;
  StreamSink sink = capture.record();

  GxMachine() {
    ctx->subsystems.gx = natives.get();
    g.pipe.ctx = ctx;
    set_stream_sink(g.stream, &sink);
    r.gpr[1] = 0x80400000;
    r.msr = 0x9032;  // EE, FP, IR, DR
  }
  // Calls the GX native `name` with `args` in r3.. as if from `lr`; true when it handled the call.
  bool call(const char* name, std::initializer_list<uint32_t> args = {}, uint32_t lr = 0x80050000) {
    return call_native(ctx, name, args, lr);
  }
  // The same with float arguments in f1 up.
  bool call(const char* name, std::initializer_list<uint32_t> args, std::initializer_list<double> fargs) {
    int i = 1;
    for (double f : fargs) r.ps0[i++] = f;
    return call(name, args);
  }
  // After GXInit on a game without SDK functions: the state words with their register numbers,
  // the TMEM regions at TMEM 0, nothing written.
  void init() {
    call("GXInit", {0, 0});
    clear_written();
  }
  // Everything written so far: what was handed over, then what the stream still holds.
  std::vector<uint8_t> written() const { return written_bytes(capture, g.stream); }
  std::vector<std::string> written_commands(uint32_t vertex_size = 0) const {
    return commands(written(), vertex_size);
  }
  // Forgets what was written so far (handed over or held).
  void clear_written() { clear_written_bytes(capture, g.stream); }
};

// One row of a native family's table: calls in order (ints in r3 up, floats in f1 up) and the
// stream words they write, on a machine fresh from init().
struct NativeCall {
  const char* name;
  std::vector<uint32_t> args;
  std::vector<double> fargs = {};
};
struct WordsRow {
  const char* what;
  std::vector<NativeCall> calls;
  std::vector<std::string> words;
};

inline void expect_words(const std::vector<WordsRow>& rows, void (*setup)(GxMachine&) = nullptr) {
  for (const WordsRow& row : rows) {
    GxMachine m;
    m.init();
    if (setup) setup(m);
    for (const NativeCall& c : row.calls) {
      int i = 3, f = 1;
      for (uint32_t a : c.args) m.r.gpr[i++] = a;
      for (double d : c.fargs) m.r.ps0[f++] = d;
      NativeFn fn = find_native(c.name);
      if (!fn) {
        ADD_FAILURE() << "no GX native " << c.name;
        continue;
      }
      m.r.lr = 0x80050000;
      m.r.pc = 0x80060000;
      zarn_native_run(m.ctx, fn, 0x80060000);
    }
    EXPECT_EQ(m.written_commands(), row.words) << row.what;
  }
}

}  // namespace zarn::gx::testing
