// The PAD natives' port logic on a small guest machine: probes, reads and the guest records,
// with a scripted host hook.
#include "runtime/pad/pad_natives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cpu/memory.h"
#include "runtime/log/log_capture.h"

namespace zarn::pad {
namespace {

using zarn::testing::LogCapture;

// Guest address of the record array that the tests hand to PADRead; port n is at +12 n.
constexpr uint32_t kRecords = 0x80100000;
// Written over the records beforehand, so a byte that still holds it was not touched.
constexpr uint8_t kGuestFill = 0xAB;

// The host side: which ports have a controller, and what each reports.
struct FakeHost {
  bool present[kPortCount] = {};
  PadStatus status[kPortCount];
  int asked[kPortCount] = {};
  std::vector<std::pair<int, uint32_t>> rumbles;

  // Counts the request even for an absent port, and copies the scripted status either way, so the
  // tests can tell whether the code under test uses a status it should ignore.
  static uint8_t read(void* user, int port, PadStatus* out) {
    FakeHost& h = *static_cast<FakeHost*>(user);
    ++h.asked[port];
    *out = h.status[port];
    return h.present[port];
  }
  static void rumble(void* user, int port, uint32_t command) {
    static_cast<FakeHost*>(user)->rumbles.emplace_back(port, command);
  }
};

// Gives each test its own machine with the four records filled, the scripted host hooked up and
// pad tracing on. Nothing is probed, so every port starts disabled.
class PadNatives : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<CpuContext>();
    ASSERT_TRUE(zarn_cpu_create(ctx_.get(), zarn::cpu::kConsoleRamSize, nullptr));
    ctx = ctx_.get();
    ctx->subsystems.pad = &pad;
    for (uint32_t i = 0; i < 4 * kGuestStatusSize; ++i) mem_write8(ctx, kRecords + i, kGuestFill);
    zarn_pad_set_host_hooks(pad, FakeHost::read, FakeHost::rumble, &host);
    // The trace mask is shared beyond this fixture, so it is saved here and put back in TearDown.
    // Without the pad bit the expected trace lines would not be logged.
    saved_mask_ = zarn_trace_mask.load();
    zarn_trace_mask |= 1u << uint32_t(LogKind::pad);
  }
  void TearDown() override {
    zarn_trace_mask = saved_mask_;
    zarn_cpu_destroy(ctx);
  }
  // The 12 raw bytes of one port's record, read back from guest memory.
  std::vector<uint8_t> record(int port) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < kGuestStatusSize; ++i) bytes.push_back(mem_read8(ctx, kRecords + port * kGuestStatusSize + i));
    return bytes;
  }
  // Ten zero bytes, the error code -1 as 0xFF, and byte 11 still holding the filler.
  std::vector<uint8_t> no_controller() { return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, kGuestFill}; }

  // Owns the context; `ctx` is the plain pointer that the tests and calls use.
  std::unique_ptr<CpuContext> ctx_;
  CpuContext* ctx = nullptr;
  PadState pad;
  FakeHost host;
  uint32_t saved_mask_ = 0;
};

TEST_F(PadNatives, OnlyEnabledPortsWithAControllerDeliver) {
  host.present[0] = true;
  // The last two values, 9 and 11, must not show up in the guest record.
  host.status[0] = {0xFFFF, -127, 127, 5, -5, 200, 7, 9, 11};
  host.present[2] = true;  // present, but never probed
  // Port 1 is probed but empty, port 2 has a controller but is left out of the mask: neither may
  // end up enabled.
  zarn_pad_probe_ports(pad, port_bit(0) | port_bit(1));
  EXPECT_EQ(pad.enabled, port_bit(0));

  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), port_bit(0));
  // Buttons masked to the twelve the guest knows, analog A and B always 0, byte 11 untouched.
  EXPECT_EQ(record(0), (std::vector<uint8_t>{0x1F, 0x7F, 0x81, 0x7F, 5, 0xFB, 200, 7, 0, 0, 0, kGuestFill}));
  for (int p = 1; p < 4; ++p) EXPECT_EQ(record(p), no_controller()) << p;
  // Ports 0 and 1 are asked by the probe and again by the read, ports 2 and 3 by the read alone.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(host.asked[p], p < 2 ? 2 : 1) << p;  // every port is asked
  EXPECT_EQ(pad.counters.reads, 1u);
  EXPECT_EQ(pad.counters.delivered[0], 1u);
  EXPECT_EQ(pad.counters.probes, 1u);
}

// Follows one port through plugged, unplugged and plugged again. The enabled mask, not the host's
// answer alone, decides what a read delivers.
TEST_F(PadNatives, AnUnpluggedPortStaysOffUntilTheNextProbe) {
  LogCapture log;
  host.present[1] = true;
  pad.initialised = true;  // after PADInit only state changes are traced
  zarn_pad_probe_ports(pad, kAllPorts);
  EXPECT_EQ(log.count("[pad] port 1: controller enabled\n"), 1) << log.text();
  EXPECT_EQ(log.count("no controller"), 0);

  host.present[1] = false;
  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), 0u);
  // The second read finds the port already off, so the unplugged line must still appear once.
  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), 0u);
  EXPECT_EQ(log.count("[pad] port 1: controller unplugged\n"), 1);
  EXPECT_EQ(record(1), no_controller());

  host.present[1] = true;  // back, but PADRead never enables
  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), 0u);
  // Only this probe sets the bit again, which also gives the second "controller enabled" line.
  zarn_pad_probe_ports(pad, port_bit(1));
  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), port_bit(1));
  EXPECT_EQ(log.count("[pad] port 1: controller enabled\n"), 2);
}

TEST_F(PadNatives, ProbesTouchOnlyTheirPorts) {
  LogCapture log;
  pad.enabled = port_bit(0) | port_bit(3);
  host.present[1] = true;
  // 0x40000000 is port 1: 0x80000000 shifted right by one.
  zarn_pad_probe_ports(pad, 0x40000000);
  // Ports 0 and 3 keep their bits although the host has no controller there, because the probe did
  // not ask about them.
  EXPECT_EQ(pad.enabled, port_bit(0) | port_bit(1) | port_bit(3));
  EXPECT_EQ(host.asked[0] + host.asked[2] + host.asked[3], 0);
  // Before PADInit every probed port is traced, changed or not.
  zarn_pad_probe_ports(pad, 0x40000000);
  EXPECT_EQ(log.count("[pad] port 1: controller enabled\n"), 2) << log.text();
}

TEST_F(PadNatives, WithoutHooksEveryPortReadsEmpty) {
  LogCapture log;
  zarn_pad_set_host_hooks(pad, nullptr, nullptr, nullptr);
  PadStatus out;
  // A leftover value that the call has to clear even without a hook.
  out.buttons = 1;
  EXPECT_EQ(zarn_pad_read_host(pad, 0, &out), 0);
  EXPECT_EQ(out, PadStatus{});
  EXPECT_EQ(zarn_pad_read(pad, ctx, kRecords), 0u);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(record(p), no_controller()) << p;
  zarn_pad_rumble(pad, 0, 1);  // dropped
  EXPECT_EQ(log.text(), "");   // disabled ports trace nothing
}

// The natives as the run loop calls them: arguments in r3 up, result in r3, back at LR.
class PadNativeCalls : public PadNatives {
 protected:
  // An arbitrary guest address that the program counter must hold after each call.
  static constexpr uint32_t kReturnAddress = 0x80004000;
  // Looks the native up by name, sets r3, r4 and the link register, and checks that it reports
  // success and resumes at the link register. Returns r3; an unknown name fails the test and gives
  // 0.
  uint32_t call(const char* name, uint32_t a = 0, uint32_t b = 0) {
    for (const os::NativeEntry& n : pad_natives()) {
      if (std::string(n.name) != name) continue;
      ctx->state.gpr[3] = a;
      ctx->state.gpr[4] = b;
      ctx->state.lr = kReturnAddress;
      // The natives of this table ignore the second argument, so its value has no effect here.
      EXPECT_TRUE(n.fn(ctx, 0x80005000)) << name;
      EXPECT_EQ(ctx->state.pc, kReturnAddress) << name;
      return ctx->state.gpr[3];
    }
    ADD_FAILURE() << "no native " << name;
    return 0;
  }
};

// The order is checked as well as the names, since an entry can be picked by its index.
TEST_F(PadNativeCalls, TableHoldsTheTenSdkFunctionsInOrder) {
  std::string names;
  for (const os::NativeEntry& n : pad_natives()) names += std::string(n.library) + ":" + n.name + " ";
  EXPECT_EQ(names,
            "PAD:PADInit PAD:PADReset PAD:PADRecalibrate PAD:PADRead PAD:PADControlMotor PAD:PADSetSpec "
            "PAD:PADSetSamplingCallback SI:SIInit SI:SISetSamplingRate SI:SIRefreshSamplingRate ");
}

TEST_F(PadNativeCalls, InitProbesOnceAndReadReturnsTheDeliveredMask) {
  LogCapture log;
  host.present[0] = host.present[3] = true;
  EXPECT_EQ(call("PADSetSpec", 5), 0u);
  EXPECT_EQ(call("PADInit"), 1u);
  // The second call still returns 1 but must not probe, so the probe count stays at 1 and each
  // port is traced once.
  EXPECT_EQ(call("PADInit"), 1u);
  EXPECT_EQ(pad.counters.probes, 1u);
  EXPECT_EQ(log.count("[pad] native PADInit (spec 5)\n"), 1) << log.text();
  EXPECT_EQ(log.count("controller enabled"), 2);
  EXPECT_EQ(call("PADRead", kRecords), port_bit(0) | port_bit(3));
  EXPECT_EQ(call("PADRecalibrate", port_bit(3)), 1u);
  // One probe from PADInit and one from PADRecalibrate; the PADRead between them adds none.
  EXPECT_EQ(pad.counters.probes, 2u);
}

TEST_F(PadNativeCalls, MotorCommandsReachEnabledPortsOnly) {
  host.present[2] = true;
  // Enables port 2 alone, as the host has no controller on the others.
  call("PADReset", kAllPorts);
  EXPECT_EQ(call("PADControlMotor", 2, 5), 0u);  // 5 & 3
  call("PADControlMotor", 1, 1);                 // disabled
  call("PADControlMotor", 7, 1);                 // no such port
  call("PADControlMotor", 0xFFFFFFFF, 1);        // -1 as the game passes it
  EXPECT_EQ(host.rumbles, (std::vector<std::pair<int, uint32_t>>{{2, 1}}));
  // Rejected commands are not counted: of the four calls only the first adds to the counter.
  EXPECT_EQ(pad.counters.rumbles, 1u);
}

TEST_F(PadNativeCalls, SettingsAreKeptAndReported) {
  LogCapture log;
  call("PADSetSpec", 1);
  EXPECT_EQ(pad.spec, 1u);
  EXPECT_EQ(log.count("[native] native PAD: spec 1 (prototypes) not reproduced, treated as spec 5\n"), 1);
  EXPECT_EQ(call("PADSetSamplingCallback", 0x80001234), 0u);
  // Removing the callback returns the address installed by the call before.
  EXPECT_EQ(call("PADSetSamplingCallback", 0), 0x80001234u);
  EXPECT_EQ(log.count("native PAD: sampling callback 80001234 installed but not delivered\n"), 1);
  EXPECT_EQ(log.count("sampling callback"), 1);  // 0 says nothing

  call("SISetSamplingRate", 20);
  EXPECT_EQ(pad.si_sampling_rate, 11u);
  call("SISetSamplingRate", 4);
  EXPECT_EQ(pad.si_sampling_rate, 4u);
  call("SIInit");
  call("SIRefreshSamplingRate");
  // Two rate settings, one SIInit and one refresh.
  EXPECT_EQ(pad.counters.si_calls, 4u);
  EXPECT_EQ(log.count("[pad] native SIInit\n"), 1);

  char text[512] = {};
  // Sends the report into `text`. The stream must be closed before the comparison, as fclose
  // flushes what is still buffered.
  FILE* out = fmemopen(text, sizeof text, "w");
  zarn_pad_print_report(pad, out);
  std::fclose(out);
  EXPECT_STREQ(text,
               "native PAD: 0 reads (port 0: 0), 0 resets, 0 rumble commands, 4 SI calls; enabled ports 00000000; 0 "
               "functions replaced, missing: none\n");
}

}  // namespace
}  // namespace zarn::pad
