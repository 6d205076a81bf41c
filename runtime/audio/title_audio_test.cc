// The audio registrations on the test title's own code: its main.dol is loaded into a CPU
// context, recognised against the SDK catalog, the native OS takes charge, and the AR, AI and
// DSP natives are registered. Every variable, handler and format the locators find must be
// the symbol of that name in the title's ELF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "runtime/audio/aram.h"
#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/os/registration.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf32.h"

namespace zarn::audio {
namespace {

// Reads the raw bytes without skipping whitespace. A file that cannot be opened gives an empty
// vector, which the caller notices by the size check or the failed parse.
std::vector<uint8_t> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TitleAudio, TheLocatorsFindTheTitlesVariablesAndEveryNativeIsInstalled) {
  const char* dol_path = std::getenv("ZARN_TITLE_DOL");
  const char* elf_path = std::getenv("ZARN_TITLE_ELF");
  // Both paths are required: without them the test fails, it does not skip.
  ASSERT_TRUE(dol_path && elf_path);
  const std::vector<uint8_t> dol = slurp(dol_path);
  // Covers the header tables read below, which end at 0xD8 (0x90 plus 18 entries of 4 bytes).
  ASSERT_GE(dol.size(), 0x100u);
  elf::File elf;
  std::string error;
  ASSERT_TRUE(elf::parse(slurp(elf_path), &elf, &error)) << error;
  std::map<std::string, uint32_t> symbol;
  // If a name occurs more than once in the ELF, the last symbol's value stays.
  for (const elf::Symbol& s : elf.symbols) symbol[s.name] = s.value;

  static CpuContext ctx;
  ASSERT_TRUE(zarn_cpu_create(&ctx, 0, nullptr));
  hle::Hle hle;
  os::Os os;
  AudioState audio;
  ctx.subsystems.hle = &hle;
  ctx.subsystems.os = &os;
  ctx.subsystems.audio = &audio;
  zarn_hle_init(&ctx, false);
  std::vector<ScanRange> text;
  for (int i = 0; i < 18; ++i) {
    // Offsets, addresses and sizes are three parallel big-endian tables: section 7 has its offset
    // at 0x1C, its address at 0x64 and its size at 0xAC.
    const uint32_t off = be::load32(&dol[4 * i]), addr = be::load32(&dol[0x48 + 4 * i]);
    const uint32_t size = be::load32(&dol[0x90 + 4 * i]);
    if (!size) continue;
    // Summed in 64 bits, because 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 and pass.
    ASSERT_LE(uint64_t(off) + size, dol.size());
    // The mask turns a guest address into a RAM offset: 0x80003100 becomes 0x3100.
    std::copy_n(dol.begin() + off, size, ctx.state.ram_base + (addr & 0x3FFFFFFF));
    // The first seven DOL sections are code, so only they are scanned, cut to whole 4-byte
    // instructions: 0x1237 becomes 0x1234.
    if (i < 7) text.push_back({addr, size & ~3u});
  }
  // The ranges are guest addresses, so the scan has to wait until the sections are in RAM.
  zarn_hle_scan_sections(&ctx, text.data(), uint32_t(text.size()), "DOL");
  os::setup_native_interrupts(&ctx);
  ASSERT_TRUE(os::register_thread_natives(&ctx));
  os::register_system_natives(&ctx);

  zarn_audio_register_ar_natives(&ctx);
  EXPECT_EQ(audio.aram.replaced, 7u) << audio.aram.missing;
  zarn_audio_register_natives(&ctx);
  const NativeAudioState& s = audio.native;
  ASSERT_TRUE(s.installed);
  EXPECT_EQ(s.missing, "");
  EXPECT_EQ(s.replaced, 16u + 2u + 6u);
  const std::pair<uint32_t, const char*> found[] = {
      {s.ai.dma_callback, "__AID_Callback"},     {s.ai.dma_active, "__AID_Active"},
      {s.ai.callback_stack, "__CallbackStack"},  {s.ai.old_stack, "__OldStack"},
      {s.ai.init_flag, "__AI_init_flag"},        {s.ai.version, "__AIVersion"},
      {s.ai.stream_callback, "__AIS_Callback"},  {s.ai.dma_handler, "__AIDHandler"},
      {s.ai.stream_handler, "__AISHandler"},     {s.dsp.init_flag, "__DSP_init_flag"},
      {s.dsp.version, "__DSPVersion"},           {s.dsp.tasks.current, "__DSP_curr_task"},
      {s.dsp.tasks.first, "__DSP_first_task"},   {s.dsp.tasks.last, "__DSP_last_task"},
      {s.dsp.tasks.fourth, "__DSP_tmp_task"},    {s.dsp.tasks.priority, "__DSP_rude_task"},
      {s.dsp.tasks.priority_pending, "__DSP_rude_task_pending"}, {s.dsp.handler, "__DSPHandler"},
      {s.dsp.debug_printf, "__DSP_debug_printf"}, {s.dsp.init_arguments[0], "__DSPInitFormat"},
      {s.dsp.init_arguments[2], "__DSPBuildTime"}, {s.dsp.boot_formats[0], "__DSPBootFormat0"},
      {s.dsp.boot_formats[5], "__DSPBootFormat5"}, {s.ai.set_interrupt_handler, "__OSSetInterruptHandler"},
      {s.ai.register_version, "OSRegisterVersion"},
  };
  for (const auto& [address, name] : found) {
    // Checked first because operator[] would insert a missing name with value 0, and a locator
    // that found nothing and left 0 would then match.
    ASSERT_TRUE(symbol.count(name)) << name;
    EXPECT_EQ(address, symbol[name]) << name;
  }
  EXPECT_TRUE(s.ai.timing_found);
  // The timing entries are offsets from sda_base, so the base is added before comparing with a
  // symbol's address.
  EXPECT_EQ(uint32_t(s.sda_base + s.ai.timing[0]), symbol["__AI_bound_32KHz"]);
  EXPECT_EQ(uint32_t(s.sda_base + s.ai.timing[13]), symbol["__AI_t13"]);
  EXPECT_TRUE(s.dsp.init_arguments_found && s.dsp.boot_formats_found);
  EXPECT_EQ(s.regs.control, 0x42u);
  EXPECT_NE(s.dma_timer.id, 0u);
  EXPECT_NE(s.update_timer.id, 0u);
  // Destroyed while hle, os and audio, the locals that ctx points to, are still in scope.
  zarn_cpu_destroy(&ctx);
}

}  // namespace
}  // namespace zarn::audio
