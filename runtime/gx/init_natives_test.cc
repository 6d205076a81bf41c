// GXInit, the FIFO setters and draw done on a machine whose SDK functions are host lambdas:
// the calls GXInit makes and their arguments, the variables it sets, the register words it
// writes, and draw done from the command to the woken queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/guest_ram.h"
#include "runtime/gx/gx_test_support.h"
#include "runtime/log/log_capture.h"
#include "runtime/os/guest_context.h"
#include "runtime/os/native_interrupts.h"

namespace zarn::gx {
namespace {

using testing::bytes_of;
using testing::GxMachine;

// Checks GXInit and draw done from the guest's side, through registers, memory and the stream.
// InitMachine fills in the SDK locations and places a logging lambda at the guest addresses the
// natives call, so a test compares one list of calls with their order and arguments. Tests then
// read the SDK variables relative to kR13, the native state and the decoded commands. A plain
// GxMachine stands for a game in which none of those pieces were located, and draw_done_interrupt
// is called directly to test delivery apart from posting.
constexpr uint32_t kR13 = 0x80010000, kFifoObject = 0x80220000, kRegionTable = 0x80230000;
enum : uint32_t {
  // The three interrupt handlers and kWaitDrawDone get no lambda: the handlers are only passed as
  // arguments, and the wait address is only compared with the pc.
  kRegisterVersion = 0x80120000, kSetHandler = 0x80120100, kInitQueue = 0x80120200, kCurrentThread = 0x80120300,
  kInitFifoBase = 0x80120400, kMfhid2 = 0x80120500, kMtwpar = 0x80120600, kMthid2 = 0x80120700,
  kInitGx = 0x80120800, kCpHandler = 0x80120900, kTokenHandler = 0x80120A00, kFinishHandler = 0x80120B00,
  kWakeup = 0x80120C00, kWaitDrawDone = 0x80120D00, kCallback = 0x80120E00,
};

// The SDK of a game as the registration would have located it.
struct InitMachine : GxMachine {
  std::vector<std::string> log;  // "name(args)" of every SDK function called

  InitMachine() {
    SdkLocations& sdk = g.sdk;
    sdk.sda_base = kR13;
    // Variables are signed offsets from sda_base. For example, finish_queue at -0x20 is guest
    // address 0x8000FFE0, the value expected in the call log.
    sdk.version = -0x100, sdk.version_found = true;
    sdk.draw_done_flag = -0x10, sdk.draw_done_callback = -0x14, sdk.finish_queue = -0x20, sdk.draw_done_found = true;
    sdk.cpu_fifo = -0x30, sdk.gp_fifo = -0x34, sdk.fifo_found = true;
    sdk.fifo_init_thread = -0x40, sdk.fifo_init_word = -0x44, sdk.fifo_init_found = true;
    sdk.fifo_object = kFifoObject;
    sdk.tex_region_table = kRegionTable;
    sdk.register_version = kRegisterVersion, sdk.set_interrupt_handler = kSetHandler;
    sdk.init_thread_queue = kInitQueue, sdk.get_current_thread = kCurrentThread, sdk.init_fifo_base = kInitFifoBase;
    sdk.mfhid2 = kMfhid2, sdk.mtwpar = kMtwpar, sdk.mthid2 = kMthid2, sdk.init_gx = kInitGx;
    sdk.cp_interrupt_handler = kCpHandler, sdk.token_interrupt_handler = kTokenHandler;
    sdk.finish_interrupt_handler = kFinishHandler, sdk.wakeup_thread = kWakeup;
    ram().write32(kR13 - 0x100, 0x80009000);  // the version string
    ram().write32(0x800000F8, 162000000);      // bus clock
    // Starts with every mask bit set, so that unmasking shows up as cleared bits.
    ram().write32(os::lowmem::kOsMask, 0xFFFFFFFF);
    // Six arrays of eight entries, each with a different value, so a region built from the wrong
    // entry gives a different address.
    for (uint32_t i = 0; i < 48; ++i) ram().write32(kRegionTable + 4 * i, 0x1000 * i + 0x20);
    record(kRegisterVersion, "OSRegisterVersion", 1);
    record(kSetHandler, "__OSSetInterruptHandler", 2);
    record(kInitQueue, "OSInitThreadQueue", 1);
    // A recognisable return value, looked for later in the FIFO thread variable.
    record(kCurrentThread, "OSGetCurrentThread", 0, 0x80123456);
    record(kInitFifoBase, "GXInitFifoBase", 3);
    record(kMfhid2, "PPCMfhid2", 0, 0x12340000);
    record(kMtwpar, "PPCMtwpar", 1);
    record(kMthid2, "PPCMthid2", 1);
    record(kInitGx, "__GXInitGX", 0);
    record(kWakeup, "OSWakeupThread", 1);
    record(kCallback, "callback", 0);
  }
  // A guest function that logs its name and first `args` arguments and returns `result`.
  void record(uint32_t address, std::string name, int args, uint32_t result = 0) {
    // The lambda keeps a pointer to this machine, so the machine has to stay in place while guest
    // functions can run.
    guest[address] = [this, name, args, result](CpuContext* c) {
      std::string line = name + "(";
      char word[16];
      for (int i = 0; i < args; ++i) {
        // A separator, eight hex digits and the terminator take 11 bytes, which fits the 16-byte
        // buffer.
        std::snprintf(word, sizeof word, "%s%X", i ? ", " : "", c->state.gpr[3 + i]);
        line += word;
      }
      log.push_back(line + ")");
      // Written after the arguments are logged, because r3 carries both the first argument and the
      // result.
      c->state.gpr[3] = result;
    };
  }
};

TEST(GXInit, RunsTheSdksPiecesAndSetsItsVariables) {
  InitMachine m;
  // Replaces the recorded lambda so that the state can be examined in the middle of GXInit, and
  // logs the same line to keep the call list complete.
  m.guest[kInitGx] = [&](CpuContext*) {
    m.log.push_back("__GXInitGX()");
    // The SDK's own initialization sees the natives' state set up and the stream written.
    EXPECT_EQ(m.g.state.z_scale, 16777216.0f);
    EXPECT_GT(m.written().size(), 100u);
  };
  EXPECT_TRUE(m.call("GXInit", {0x80240000, 0x10000}));
  // The log is in hex, so interrupts 17, 18 and 19 appear as 11, 12 and 13.
  EXPECT_EQ(m.log, (std::vector<std::string>{
                       "OSRegisterVersion(80009000)", "__OSSetInterruptHandler(11, 80120900)", "OSGetCurrentThread()",
                       "GXInitFifoBase(80220000, 80240000, 10000)", "__OSSetInterruptHandler(12, 80120A00)",
                       "__OSSetInterruptHandler(13, 80120B00)", "OSInitThreadQueue(8000FFE0)", "PPCMfhid2()",
                       "PPCMtwpar(C008000)", "PPCMthid2(52340000)", "__GXInitGX()"}));
  EXPECT_EQ(m.r.gpr[3], kFifoObject);
  EXPECT_EQ(m.r.pc, 0x80050000u);
  GuestRam ram = m.ram();
  EXPECT_EQ(ram.read32(kR13 - 0x40), 0x80123456u) << "the thread that initialised the FIFO";
  EXPECT_EQ(ram.read32(kR13 - 0x44), 0u);
  EXPECT_EQ(ram.read32(kR13 - 0x30), kFifoObject);
  EXPECT_EQ(ram.read32(kR13 - 0x34), kFifoObject);
  // The three masks 0x4000, 0x2000 and 0x1000 add up to 0x7000, which is what is missing from
  // 0xFFFFFFFF.
  EXPECT_EQ(ram.read32(os::lowmem::kOsMask), 0xFFFF8FFFu) << "interrupts 17, 18 and 19 unmasked";

  const NativeGxState& s = m.g.state;
  EXPECT_EQ(s.misc_option2, 1);
  EXPECT_EQ(s.xf_flush_off, 1);
  EXPECT_EQ(s.bp_mask, 0x0F000000u) << "indirect mask 0";
  EXPECT_EQ(s.line_point_size, 0x22000000u);
  EXPECT_EQ(s.tev_color[3], 0xC6000000u);
  EXPECT_EQ(s.tev_alpha[15], 0xDF000000u);
  EXPECT_EQ(s.stage_map[9], kNoTextureMap);
  EXPECT_EQ(s.tev_order[7], 0x2F000000u);
  EXPECT_EQ(s.konst_select[2], 0xF8000000u);
  EXPECT_EQ(s.coord_scale_s[1], 0x32000000u);
  EXPECT_EQ(s.coord_scale_t[7], 0x3F000000u);
  EXPECT_EQ(s.scissor_bottom_right, 0x21000000u);
  EXPECT_EQ(s.pe_control, 0x43000000u);
  EXPECT_EQ(s.z_offset, 0.0f);
  EXPECT_EQ(s.dirty, 0u);
  // Set 1, map 2: the even address from array 2 of the table, the odd one from array 3.
  EXPECT_EQ(s.tex_regions[1][2].even, 3u << 18 | 3u << 15 | (0x1000 * 18 + 0x20) >> 5);
  // Array 3, map 2 is entry 3 * 8 + 2 = 26, holding 0x1A020; shifted right by 5 that is 0xD01.
  EXPECT_EQ(s.tex_regions[1][2].odd, 3u << 18 | 3u << 15 | (0x1000 * 26 + 0x20) >> 5);
  EXPECT_EQ(s.tex_regions[2][0].mipmap32, 1);
  EXPECT_EQ(s.tex_regions[0][0].mipmap32, 0);
  // Region 3 starts at 0xC6000. Shifted right by 9 that is 0x630, and the ten-bit field keeps
  // 0x230, giving 0x65004230.
  EXPECT_EQ(s.tlut_regions[3].load, 0x65000000u | 16 << 10 | ((0xC0000 + 3 * 8192) >> 9 & 0x3FF));
  EXPECT_EQ(s.tlut_regions[16].load, 0x65010300u);
  EXPECT_EQ(s.tlut_regions[19].load, 0x65000000u | 64 << 10 | (0xF8000 >> 9 & 0x3FF));

  std::vector<std::string> expected = {"BP 0F0000FF", "BP 6900049E", "BP 0F0000FF", "BP 4600024C"};
  // Appending a decimal digit to 80 works only because n stays below 8, so the text reads as the
  // hex registers 80 to 87.
  for (int n = 0; n < 8; ++n) expected.push_back("CP " + std::to_string(80 + n) + " 80000000");
  const std::vector<std::string> tail = {
      "XF 1000 0000003F", "XF 1012 00000001", "BP 5800000F", "CP 20 00000000", "XF 1006 00000000",
      "BP 23000000", "BP 24000000", "BP 67000000", "BP 0F000000",
      "BP 8C0D8000", "BP 900DC000", "BP 8D0D8800", "BP 910DC800", "BP 8E0D9000", "BP 920DD000", "BP 8F0D9800",
      "BP 930DD800", "BP AC0DA000", "BP B00DC400", "BP AD0DA800", "BP B10DCC00", "BP AE0DB000", "BP B20DD400",
      "BP AF0DB800", "BP B30DDC00"};
  expected.insert(expected.end(), tail.begin(), tail.end());
  // Compares the whole sequence, so an added, missing or reordered command fails here.
  EXPECT_EQ(m.written_commands(), expected);
  EXPECT_EQ(s.no_bp_since_xf, 0) << "the BP mask writes count, the others leave the flag";
}

TEST(GXInit, WithoutTheGamesPiecesItStillSetsUpTheNatives) {
  GxMachine m;
  // A game whose region table was not found: the regions start at TMEM 0, and nothing is read
  // from guest address 0 (whose physical RAM holds the game's ID).
  m.ram().write32(0x80000000, 0x5A545445);
  // Nonzero words at address 0 would show up in the region addresses if a missing table were read
  // as a pointer.
  m.ram().write32(0x80000004, 0x3031FFFF);
  // A valid base alone must not cause variable accesses, as the found flags are still false.
  m.g.sdk.sda_base = 0x80010000;
  EXPECT_TRUE(m.call("GXInit", {0x80240000, 0x10000}));
  for (uint32_t set = 0; set < 3; ++set)
    for (uint32_t map = 0; map < 8; ++map) {
      EXPECT_EQ(m.g.state.tex_regions[set][map].even, 3u << 18 | 3u << 15) << set << map;
      EXPECT_EQ(m.g.state.tex_regions[set][map].odd, 3u << 18 | 3u << 15) << set << map;
    }
  EXPECT_EQ(m.r.gpr[3], 0u) << "no FIFO object";
  // Index 1, because the BP mask is written first.
  EXPECT_EQ(m.written_commands()[1], "BP 69000400") << "no bus clock: the dividers are 0";
}

TEST(DrawDone, GXSetDrawDoneWritesTheCommandAndPostsInterrupt19) {
  InitMachine m;
  // Starts at 1 so that the clearing is visible.
  m.ram().write8(kR13 - 0x10, 1);
  m.r.gpr[3] = 0xABCD;
  m.ctx->ticks = 5000;
  m.call("GXSetDrawDone");
  std::vector<uint8_t> expected = bytes_of({0x61, 0x45, 0x00, 0x00, 0x02});
  // The five command bytes are followed by 32 zeros of padding. Of these 37 bytes one block of 32
  // is handed over and five zeros stay in the stream.
  expected.resize(37, 0);
  EXPECT_EQ(m.written(), expected);
  EXPECT_EQ(m.capture.handovers, std::vector<uint64_t>{32});
  EXPECT_EQ(m.g.stream.length, 5u);
  EXPECT_EQ(m.ram().read8(kR13 - 0x10), 0) << "the DrawDone flag is cleared";
  // An assertion, since the next lines index the first entry.
  ASSERT_EQ(m.os->interrupts.count(), 1u);
  EXPECT_EQ(m.os->interrupts.at(0).number, 19u);
  EXPECT_EQ(m.os->interrupts.at(0).deadline, 5000u);
  EXPECT_EQ(m.g.stream.counters.finishes_posted, 1u);
  EXPECT_EQ(m.r.gpr[3], 0xABCDu);
  EXPECT_EQ(m.r.pc, 0x80050000u);
}

TEST(DrawDone, GXDrawDoneContinuesInTheGamesWaitWithTheCallersLr) {
  InitMachine m;
  // InitMachine leaves this location unset, so each test chooses whether GXDrawDone has a wait to
  // continue in.
  m.g.sdk.wait_draw_done = kWaitDrawDone;
  m.r.gpr[3] = 7;
  m.call("GXDrawDone", {}, 0x80051110);
  EXPECT_EQ(m.r.pc, kWaitDrawDone);
  EXPECT_EQ(m.r.lr, 0x80051110u);
  EXPECT_EQ(m.r.gpr[3], 7u);
  // The interrupt is posted but still queued when the native hands control to the wait function.
  EXPECT_EQ(m.os->interrupts.count(), 1u);

  // The other path: with no wait function the call returns to its lr and r3 becomes 0.
  m.g.sdk.wait_draw_done = 0;
  m.call("GXDrawDone", {}, 0x80051110);
  EXPECT_EQ(m.r.pc, 0x80051110u);
  EXPECT_EQ(m.r.gpr[3], 0u);
}

TEST(DrawDone, TheInterruptSetsTheFlagRunsTheCallbackAndWakesTheQueue) {
  InitMachine m;
  m.ram().write32(kR13 - 0x14, kCallback);
  zarn::testing::LogCapture log;
  // The delivery message is logged only while gx tracing is on. The mask is global, so the bit is
  // taken out again after the call.
  zarn_trace_mask.fetch_or(1u << uint32_t(LogKind::gx));
  m.calls.clear();
  draw_done_interrupt(m.ctx, 19, 0x80033000, 0);
  zarn_trace_mask.fetch_and(~(1u << uint32_t(LogKind::gx)));
  EXPECT_EQ(m.ram().read8(kR13 - 0x10), 1);
  EXPECT_EQ(m.log, (std::vector<std::string>{"callback()", "OSWakeupThread(8000FFE0)"}));
  // The callback runs inside an interrupt frame: a context cleared and made current before it.
  const uint32_t clear = m.os->functions[os::kOSClearContext], set = m.os->functions[os::kOSSetCurrentContext];
  // Guards the two indexed reads that follow.
  ASSERT_GE(m.calls.size(), 3u);
  EXPECT_EQ(m.calls[0], clear);
  EXPECT_EQ(m.calls[1], set);
  EXPECT_EQ(m.r.gpr[1], 0x80400000u) << "the frame is gone";
  EXPECT_EQ(m.g.stream.counters.finishes_delivered, 1u);
  EXPECT_EQ(log.count("draw finish delivered (callback 80120E00)"), 1);

  // Without a callback: the flag and the queue, nothing else.
  m.ram().write32(kR13 - 0x14, 0);
  // Reset so that the second delivery has to set the flag itself.
  m.ram().write8(kR13 - 0x10, 0);
  m.log.clear();
  m.calls.clear();
  draw_done_interrupt(m.ctx, 19, 0x80033000, 0);
  EXPECT_EQ(m.ram().read8(kR13 - 0x10), 1);
  EXPECT_EQ(m.log, std::vector<std::string>{"OSWakeupThread(8000FFE0)"});
  // No context function is called this time: the interrupt frame is built only around a callback.
  EXPECT_EQ(m.calls, std::vector<uint32_t>{kWakeup});
}

TEST(Fifo, SettersRecordTheObjectInTheSdksVariables) {
  InitMachine m;
  m.call("GXSetCPUFifo", {0x80250000});
  m.call("GXSetGPFifo", {0x80260000});
  EXPECT_EQ(m.ram().read32(kR13 - 0x30), 0x80250000u);
  EXPECT_EQ(m.ram().read32(kR13 - 0x34), 0x80260000u);
  EXPECT_TRUE(m.written().empty());
  // Without the located variables the setter still runs but must leave the earlier value in place.
  m.g.sdk.fifo_found = false;
  m.call("GXSetCPUFifo", {0x80270000});
  EXPECT_EQ(m.ram().read32(kR13 - 0x30), 0x80250000u);
}

}  // namespace
}  // namespace zarn::gx
