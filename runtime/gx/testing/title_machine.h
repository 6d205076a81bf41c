// Test support: the test title's main.dol loaded into a TestMachine and recognised, the native
// OS registered and the title's symbols read from its ELF, with the native GX state attached
// and a capture sink on its stream. The GX step itself is the test's to run. ZARN_TITLE_DOL and
// ZARN_TITLE_ELF name the files (ctest sets them).
#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/boot/dol_loader.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/hle/recognition.h"
#include "runtime/os/registration.h"
#include "runtime/os/test_machine.h"
#include "tools/elf/elf32.h"

namespace zarn::gx::testing {

inline std::vector<uint8_t> read_title_file(const char* variable) {
  const char* path = std::getenv(variable);
  EXPECT_TRUE(path && *path) << variable << " is not set (run the test through ctest)";
  std::ifstream in(path ? path : "", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TitleMachine : os::testing::TestMachine {
  GxNatives natives;
  std::map<std::string, uint32_t> symbols;
  CaptureSink capture;
  StreamSink sink = capture.record();

  // Loads and recognises the title and registers the native OS; `patch` may change the loaded
  // code before the GX step runs.
  explicit TitleMachine(void (*patch)(TitleMachine&) = nullptr) {
    ctx->subsystems.gx = &natives;
    set_stream_sink(natives.stream, &sink);
    std::vector<uint8_t> dol = read_title_file("ZARN_TITLE_DOL");
    DolLoadInfo info;
    EXPECT_TRUE(zarn_boot_load_dol(GuestRam(ctx), dol.data(), dol.size(), &info));
    zarn_hle_scan_module(ctx, info.text_address, info.text_size, 7, "DOL");
    os::setup_native_interrupts(ctx);
    EXPECT_TRUE(os::register_thread_natives(ctx));
    elf::File elf;
    std::string error;
    EXPECT_TRUE(elf::parse(read_title_file("ZARN_TITLE_ELF"), &elf, &error)) << error;
    for (const elf::Symbol& s : elf.symbols) symbols[s.name] = s.value;
    if (patch) patch(*this);
  }
  bool call(const char* name, std::initializer_list<uint32_t> args = {}) { return call_native(ctx, name, args); }
  std::vector<uint8_t> written() const { return written_bytes(capture, natives.stream); }
  void clear_written() { clear_written_bytes(capture, natives.stream); }
  uint32_t symbol(const std::string& name) {
    EXPECT_TRUE(symbols.count(name)) << name;
    return symbols[name];
  }
};

}  // namespace zarn::gx::testing
