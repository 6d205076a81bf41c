// The AI, DSP and AR natives on a test machine whose guest functions are host lambdas: the
// audio DMA and its interrupt, the AI register rules, the DSP mail queue and interrupts, the
// task protocol on the game's records, and ARAM DMA. The libraries' variables are placed by
// hand where the locators would have found them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/audio/aram.h"
#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_report.h"
#include "runtime/audio/audio_state.h"
#include "runtime/audio/ucode.h"
#include "runtime/os/idle.h"
#include "runtime/os/native_timers.h"
#include "runtime/os/os_fixture.h"

namespace zarn::audio {
namespace {

// Guest addresses for the libraries' variables. The constructor lays them out as consecutive
// 4-byte words, up to offset 24 in each group, so the two groups 0x100 apart cannot overlap.
constexpr uint32_t kAiVars = 0x80003000, kDspVars = 0x80003100;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kCallback = 0x80060000, kStack = 0x80300000;
constexpr uint32_t kTaskA = 0x80210000, kTaskB = 0x80210100;
constexpr uint32_t kInitCb = 0x80061000, kResumeCb = 0x80061100, kDoneCb = 0x80061200, kRequestCb = 0x80061300;

// A machine with the audio state attached and a recording host on both ends: the sink keeps every
// DMA block and its rate, and the device keeps the mails and task starts it receives. Tests drive
// it with audio_call and move time with run_until.
struct AudioFixture : os::testing::OsFixture {
  AudioState audio;
  // Refers into `audio`, so it must stay declared after it.
  NativeAudioState& s = audio.native;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint32_t> rates;
  std::vector<uint32_t> device_mails;  // what the device (the DSP) received
  std::vector<uint32_t> started;       // IRAM address, length, entry of each task start
  // The callbacks are plain function pointers, so the lambdas capture nothing and get the fixture
  // back through the user pointer.
  DspDeviceOps ops{this,
                   [](void* u, uint32_t a, uint32_t l, uint32_t e) {
                     auto* f = static_cast<AudioFixture*>(u);
                     f->started.insert(f->started.end(), {a, l, e});
                     return 0x1234u;
                   },
                   [](void* u, uint32_t m) { static_cast<AudioFixture*>(u)->device_mails.push_back(m); },
                   nullptr, [](void*) { return "test DSP"; }};

  AudioFixture() {
    run(thread(0, 16));  // interrupts are delivered into the running thread
    ctx->subsystems.audio = &audio;
    AiLibrary& ai = s.ai;
    ai.stream_callback = kAiVars, ai.dma_callback = kAiVars + 4, ai.dma_active = kAiVars + 8;
    ai.callback_stack = kAiVars + 12, ai.old_stack = kAiVars + 16, ai.init_flag = kAiVars + 20;
    ai.version = kAiVars + 24;
    DspTaskListVars& t = s.dsp.tasks;
    t.current = kDspVars, t.first = kDspVars + 4, t.last = kDspVars + 8, t.fourth = kDspVars + 12;
    t.priority = kDspVars + 16, t.priority_pending = kDspVars + 20;
    s.dsp.init_flag = kDspVars + 24;
    // Set by hand because registration does not run here; posting a mail to the CPU is refused
    // while audio is not installed.
    s.installed = true;
    // Starts at 32 kHz for the DMA and with the stream rate bit set, which the control test relies
    // on for its first play.
    s.regs.control = kAiDsp32k | kAiStreamRate;
    zarn_audio_set_ai_sink(
        ctx,
        [](void* u, const uint8_t* b, uint32_t rate) {
          auto* f = static_cast<AudioFixture*>(u);
          // Copies the block, so the recording does not depend on how long the sink's pointer
          // stays valid.
          f->blocks.emplace_back(b, b + kAiBlockBytes);
          f->rates.push_back(rate);
        },
        this);
  }
  // Looks the name up in the AI table, then in the DSP table. An unknown name fails the test, so a
  // misspelt native is not mistaken for one that returned false. The ARAM natives are in neither
  // table and need their own call.
  bool audio_call(const char* name, std::initializer_list<uint32_t> args) {
    for (auto table : {ai_natives(), dsp_natives()}) {
      if (find_native(table, name)) return call_in(table, name, args);
    }
    ADD_FAILURE() << "no audio native " << name;
    return false;
  }
  // The run loop with nothing to execute: native timers run and interrupts are delivered when
  // due, time jumps to the next deadline.
  void run_until(uint64_t tick) {
    // Deadlines are tested before the end tick, so whatever is due exactly at `tick` still runs
    // before the return. The pass limit turns a timer that re-arms without moving time into a test
    // failure where the loop would otherwise hang.
    for (int guard = 0; guard < 1000000; ++guard) {
      if (ctx->ticks >= ctx->timer_deadline) {
        os::service_native_timers(ctx);
        continue;
      }
      if (ctx->ticks >= ctx->interrupt_deadline) {
        // Each delivery starts from the same guest stack pointer, and EE is set again afterwards,
        // so the next pass does not depend on what the handler left in either register.
        r.gpr[1] = 0x80380000;
        os::deliver_native_interrupt(ctx);
        r.msr |= kMsrEe;
        continue;
      }
      if (ctx->ticks >= tick) return;
      // Stops at the nearest of the three, so no deadline before `tick` is jumped over.
      os::advance_time_to(ctx, std::min({ctx->timer_deadline, ctx->interrupt_deadline, tick}));
    }
    ADD_FAILURE() << "the run did not reach tick " << tick;
  }
  uint32_t count_calls(uint32_t address) const { return uint32_t(std::count(calls.begin(), calls.end(), address)); }
  // A task record with the four callbacks and an IRAM image description.
  void task(uint32_t t, uint32_t priority, uint32_t iram = 0x80400000) {
    // Offsets in the record as the tests use them: 0 state, 4 priority, 8 flags, 12 IRAM image
    // address, 16 its length, 36 the entry vector, 40 to 52 the init, resume, done and request
    // callbacks, 56 the next task. State, flags and links are not written here.
    ram().write32(t + 4, priority);
    ram().write32(t + 12, iram);
    ram().write32(t + 16, 0x2000);
    ram().write16(t + 36, 0x10);
    ram().write32(t + 40, kInitCb);
    ram().write32(t + 44, kResumeCb);
    ram().write32(t + 48, kDoneCb);
    ram().write32(t + 52, kRequestCb);
  }
};

// ---- AI ------------------------------------------------------------------------------------

TEST(AiNatives, InitDmaKeepsTheLengthToFifteenBits) {
  AudioFixture f;
  f.audio_call("AIInitDMA", {0x81234567, 0x100000});  // 0x8000 blocks: would be the enable bit
  // The address loses its top bits and is rounded down to 32 bytes: 0x81234567 becomes 0x01234560.
  EXPECT_EQ(f.s.regs.dma_start, 0x01234560u);
  EXPECT_EQ(f.s.regs.dma_control, 0u);
  EXPECT_EQ(f.s.counters.dma_activations, 0u);
  f.audio_call("AIInitDMA", {kBuffer, 640});
  // The length is held in 32-byte blocks: 640 / 32 = 20, with the enable bit still clear.
  EXPECT_EQ(f.s.regs.dma_control, 20u);
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.r.pc, 0x80050000u);  // back at LR
}

TEST(AiNatives, TheDmaReadsBlocksAndInterruptsAtTheEndOfEachBuffer) {
  AudioFixture f;
  f.ram().write32(f.s.ai.dma_callback, kCallback);
  // Each byte holds its offset in the buffer (modulo 256), so a block's first byte tells where it
  // was read from.
  for (uint32_t i = 0; i < 4 * kAiBlockBytes; ++i) f.ram().write8(kBuffer + i, uint8_t(i));
  start_ai_dma_timer(f.ctx);
  f.audio_call("AIInitDMA", {kBuffer, 4 * kAiBlockBytes});
  const uint64_t enabled = f.ctx->ticks;
  f.audio_call("AIStartDMA", {});
  f.run_until(enabled + kAiStartDelay);
  EXPECT_EQ(f.count_calls(kCallback), 1u);  // 17 ticks after the enable
  // Counts from here, so blocks delivered during the start delay would not disturb the totals
  // below.
  const uint64_t blocks_before = f.blocks.size();
  f.run_until(enabled + kAiPeriod32k * 8 + 1);
  // Ticks at 10116, 20232, ...: the fourth block of each buffer raises the interrupt.
  ASSERT_EQ(f.blocks.size() - blocks_before, 8u);
  // One interrupt for the start and one for each of the two four-block buffers: 1 + 8 / 4 = 3.
  EXPECT_EQ(f.count_calls(kCallback), 3u);
  // The second block begins one block into the buffer, where the fill pattern equals the block
  // size.
  EXPECT_EQ(f.blocks[blocks_before + 1][0], kAiBlockBytes);
  EXPECT_EQ(f.rates.back(), kAiRate32k);

  // 48 kHz from the next re-arm: a block every 6744 ticks.
  f.audio_call("AISetDSPSampleRate", {1});
  EXPECT_EQ(f.s.counters.rate_changes, 1u);
  const uint64_t at = f.ctx->ticks;
  const size_t n = f.blocks.size();
  // The block already armed still comes after the old period, and ten follow at the new one: 10116
  // + 10 x 6744 = 77556 ticks for 11 blocks.
  f.run_until(at + kAiPeriod32k + 10 * kAiPeriod48k);
  EXPECT_EQ(f.blocks.size() - n, 11u);
  EXPECT_EQ(f.rates.back(), kAiRate48k);

  // Stopped: silent blocks keep coming.
  f.audio_call("AIStopDMA", {});
  f.run_until(f.ctx->ticks + 2 * kAiPeriod48k);
  EXPECT_EQ(f.blocks.back(), std::vector<uint8_t>(kAiBlockBytes, 0));
  EXPECT_GE(f.s.counters.silent_blocks, 1u);
}

// The audio lines of the final report.
std::string audio_report(const CpuContext* ctx) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print_audio_report(ctx, out);
  // open_memstream sets `text` and `size` when the stream is flushed or closed, so the string can
  // only be built after this. The buffer is malloc'd and belongs to the caller, hence the free.
  std::fclose(out);
  std::string report(text, size);
  std::free(text);
  return report;
}

TEST(AiNatives, ALengthOfZeroEndsABufferAtEveryBlock) {
  AudioFixture f;
  f.ram().write32(f.s.ai.dma_callback, kCallback);
  start_ai_dma_timer(f.ctx);
  f.audio_call("AIInitDMA", {kBuffer, 0});
  f.audio_call("AIStartDMA", {});
  f.run_until(f.ctx->ticks + 3 * kAiPeriod32k + 1);
  // The start interrupt plus one for each of the three blocks: a zero length does not stop the DMA
  // or suppress its interrupts.
  EXPECT_EQ(f.count_calls(kCallback), 1u + 3u);
}

TEST(AiNatives, AnInterruptIsMarkedPendingOnlyOnceItIsQueued) {
  AudioFixture f;
  f.ram().write32(f.s.ai.dma_callback, kCallback);
  start_ai_dma_timer(f.ctx);
  // A full native interrupt queue refuses the DMA start interrupt: nothing may stay pending.
  std::vector<uint32_t> fillers;
  for (uint32_t i = 0; i < os::NativeInterrupts::kCapacity; ++i) {
    // Due at almost the largest tick value, so the fillers occupy the queue for the whole test and
    // none is delivered.
    fillers.push_back(os::post_native_interrupt(f.ctx, 9, ~0ull - 1, nullptr, 0));
  }
  // 32 bytes are a single block, so the next DMA tick already ends the buffer and raises an
  // interrupt of its own.
  f.audio_call("AIInitDMA", {kBuffer, 32});
  f.audio_call("AIStartDMA", {});
  f.run_until(f.ctx->ticks + kAiStartDelay);
  EXPECT_FALSE(f.s.ai_interrupt_pending);
  EXPECT_EQ(f.s.counters.interrupts_lost, 1u);
  EXPECT_NE(audio_report(f.ctx).find("\nnative audio: 1 interrupts lost (native interrupt queue full)\n"),
            std::string::npos)
      << audio_report(f.ctx);
  // Room in the queue again: the lost start interrupt is not repeated, but the one at the end of
  // the buffer gets through.
  for (uint32_t id : fillers) os::cancel_native_interrupt(f.ctx, id);
  f.run_until(f.ctx->ticks + kAiPeriod32k + 1);
  EXPECT_EQ(f.count_calls(kCallback), 1u);  // the end of the one-block buffer
}

TEST(AiNatives, ADmaStartWithoutATimerRaisesItsInterruptAtOnceAndTheReportSaysSo) {
  AudioFixture f;
  f.ram().write32(f.s.ai.dma_callback, kCallback);
  // Taken before anything is refused, to show that the report prints this line only when there is
  // something to count.
  const std::string clean = audio_report(f.ctx);
  EXPECT_EQ(clean.find("native timers refused"), std::string::npos) << clean;
  std::vector<uint32_t> fillers;
  // add_native_timer returns 0 once the table is full, which ends the loop. The far deadline keeps
  // the fillers from firing and freeing their slots.
  for (uint32_t id; (id = os::add_native_timer(f.ctx, ~0ull - 1, [](CpuContext*, uint64_t) {}, 0)) != 0;) {
    fillers.push_back(id);
  }
  f.audio_call("AIInitDMA", {kBuffer, 32});
  // The start interrupt normally waits for the start delay on a timer. With no slot left it is
  // raised without the delay, so the game still gets its callback.
  f.audio_call("AIStartDMA", {});
  EXPECT_EQ(f.s.counters.timers_lost, 1u);
  EXPECT_TRUE(f.s.ai_interrupt_pending) << "raised now instead";
  EXPECT_NE(audio_report(f.ctx).find("\nnative audio: 1 native timers refused (timer table full)\n"),
            std::string::npos)
      << audio_report(f.ctx);
  for (uint32_t id : fillers) os::cancel_native_timer(f.ctx, id);
}

TEST(AiNatives, TheCallbackRunsOnTheCallbackStack) {
  AudioFixture f;
  f.ram().write32(f.s.ai.dma_callback, kCallback);
  f.ram().write32(f.s.ai.callback_stack, kStack);
  uint32_t sp_in_callback = 0, old_stack = 0;
  // The stack pointer and the saved-stack variable only have these values during the call, so they
  // are captured from inside the callback.
  f.guest[kCallback] = [&](CpuContext* c) {
    sp_in_callback = c->state.gpr[1];
    old_stack = f.ram().read32(f.s.ai.old_stack);
  };
  f.r.gpr[1] = 0x80380000;
  zarn_audio_ai_dma_interrupt(f.ctx, kAiInterrupt, 0x80370000, 0);
  // The handler enters the callback 8 bytes below the top of the callback stack.
  EXPECT_EQ(sp_in_callback, kStack - 8);
  EXPECT_NE(old_stack, 0u);
  // The saved value points at a 24-byte frame whose first word links to the address just above it.
  EXPECT_EQ(f.ram().read32(old_stack), old_stack + 24);  // the frame's back chain
  EXPECT_EQ(f.r.gpr[1], 0x80380000u);
  // Cleared on the way out; if it stayed set, every later interrupt would be taken for a nested
  // one, as the second call below is.
  EXPECT_EQ(f.ram().read32(f.s.ai.dma_active), 0u);
  EXPECT_EQ(f.s.counters.ai_stack_switches, 1u);
  // A callback already in progress is not entered again.
  f.ram().write32(f.s.ai.dma_active, 1);
  zarn_audio_ai_dma_interrupt(f.ctx, kAiInterrupt, 0x80370000, 0);
  EXPECT_EQ(f.count_calls(kCallback), 1u);
  EXPECT_EQ(f.s.counters.ai_busy, 1u);
}

TEST(AiNatives, ControlRulesForRatesStreamAndVolumes) {
  AudioFixture f;
  f.audio_call("AISetStreamVolLeft", {0x1AB});
  f.audio_call("AISetStreamVolRight", {0x22});
  f.audio_call("AIGetStreamVolLeft", {});
  // Volumes keep 8 bits: 0x1AB is stored as 0xAB.
  EXPECT_EQ(f.r.gpr[3], 0xABu);
  // Bit 1 set (stream rate): play just sets bit 0.
  f.audio_call("AISetStreamPlayState", {1});
  EXPECT_EQ(f.s.regs.control & kAiPlay, kAiPlay);
  // Left is the low byte and right the one above it, so this also shows that play did not exchange
  // them.
  EXPECT_EQ(f.s.regs.volume & 0xFFFF, 0x22ABu);
  // Stopped first, so that the play call below is a real start.
  f.audio_call("AISetStreamPlayState", {0});
  // Bit 1 clear: starting the stream exchanges the two volumes.
  f.audio_call("__AI_set_stream_sample_rate", {0});
  EXPECT_EQ(f.s.regs.control & kAiStreamRate, 0u);
  f.audio_call("AISetStreamPlayState", {1});
  // 0x22AB with its two bytes exchanged.
  EXPECT_EQ(f.s.regs.volume & 0xFFFF, 0xAB22u);
  f.audio_call("AIGetStreamPlayState", {});
  EXPECT_EQ(f.r.gpr[3], 1u);

  f.audio_call("AIGetDSPSampleRate", {});
  // The control bit and the returned rate are opposite: kAiDsp32k set reads as 0, clear reads as
  // 1.
  EXPECT_EQ(f.r.gpr[3], 0u);  // 32 kHz
  f.audio_call("AISetDSPSampleRate", {1});
  f.audio_call("AIGetDSPSampleRate", {});
  EXPECT_EQ(f.r.gpr[3], 1u);
  f.audio_call("AISetDSPSampleRate", {0});
  EXPECT_EQ(f.s.regs.control & kAiDsp32k, kAiDsp32k);
  EXPECT_EQ(f.s.regs.volume & 0xFFFF, 0xAB22u);  // saved and restored around the change
  // The interrupt flag is cleared by writing 1; the reset bit is never stored.
  f.s.regs.control |= kAiInterruptFlag;
  // Writing the register back with the flag bit 0 leaves the interrupt flag set.
  ai_set_control(f.ctx, f.s.regs.control & ~kAiInterruptFlag);
  EXPECT_TRUE(f.s.regs.control & kAiInterruptFlag);
  ai_set_control(f.ctx, f.s.regs.control | kAiInterruptFlag | kAiResetCounter);
  EXPECT_EQ(f.s.regs.control & (kAiInterruptFlag | kAiResetCounter), 0u);
}

TEST(AiNatives, AIInitRegistersTheHandlersAndWritesTheTimingWords) {
  AudioFixture f;
  constexpr uint32_t kSetHandler = 0x80062000, kRegisterVersion = 0x80062100;
  f.s.ai.set_interrupt_handler = kSetHandler;
  f.s.ai.register_version = kRegisterVersion;
  f.s.ai.dma_handler = 0x80063000;
  f.s.ai.stream_handler = 0x80063100;
  f.s.sda_base = 0x80008000;
  // Fourteen words as signed offsets from the small data base: the first is at 0x80008000 - 0x100,
  // the fifth (index 4) 16 bytes further.
  for (int i = 0; i < 14; ++i) f.s.ai.timing[i] = int16_t(-0x100 + 4 * i);
  f.s.ai.timing_found = true;
  f.ram().write32(0x800000F8, 162000000);  // the bus clock
  f.ram().write32(f.s.ai.version, 0x80064000);
  std::vector<std::pair<uint32_t, uint32_t>> handlers;
  uint32_t version = 0;
  f.guest[kSetHandler] = [&](CpuContext* c) { handlers.push_back({c->state.gpr[3], c->state.gpr[4]}); };
  f.guest[kRegisterVersion] = [&](CpuContext* c) { version = c->state.gpr[3]; };
  // Starts as all ones, so the bits that AIInit clears show up.
  f.ram().write32(0x800000C4, 0xFFFFFFFF);
  f.audio_call("AIInit", {kStack});
  EXPECT_EQ(version, 0x80064000u);
  // Interrupt 5 gets the DMA handler and 8 the stream handler, in that order.
  EXPECT_EQ(handlers, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x80063000}, {8, 0x80063100}}));
  // One mask bit for each handler, counted from the top: 0x80000000 >> 5 is 0x04000000 and
  // 0x80000000 >> 8 is 0x00800000.
  EXPECT_EQ(f.ram().read32(0x800000C4), ~0x04800000u);
  // t(ns) = ns x ((clock / 4) / 125000) / 8000: 324 per 1000 ns at this clock.
  EXPECT_EQ(f.ram().read32(0x80008000 - 0x100), 31524u * 324 / 8000);
  EXPECT_EQ(f.ram().read32(0x80008000 - 0x100 + 16), 63000u * 324 / 8000);
  EXPECT_EQ(f.ram().read32(f.s.ai.callback_stack), kStack);
  EXPECT_EQ(f.ram().read32(f.s.ai.init_flag), 1u);
  EXPECT_EQ(f.s.regs.control & kAiDsp32k, kAiDsp32k);
  handlers.clear();
  // The init flag set by the first call makes this one return without registering the handlers
  // again.
  f.audio_call("AIInit", {0});  // once only
  EXPECT_TRUE(handlers.empty());
}

// ---- DSP mails -----------------------------------------------------------------------------

TEST(DspMail, EveryMailPostedWithAnInterruptRaisesOne) {
  AudioFixture f;
  // Outside the mailbox-only phase the interrupt takes its mail from the queue, and a request mail
  // goes to the current task's request callback. That is why the test also sets a current task.
  f.s.mailbox_only = false;
  f.task(kTaskA, 1);
  f.ram().write32(f.s.dsp.tasks.current, kTaskA);
  // All three are posted before time moves. If interrupts due at the same tick were merged, the
  // callback would run only once.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(zarn_dsp_post_mail_to_cpu(f.ctx, kMailRequest, true, 0));
  f.run_until(f.ctx->ticks + 100);
  EXPECT_EQ(f.count_calls(kRequestCb), 3u);
  EXPECT_EQ(f.s.queue.count, 0u);
  EXPECT_EQ(f.s.counters.dsp_by_kind[4], 3u);
  // No interrupt found the queue empty: mails and interrupts pair up one to one.
  EXPECT_EQ(f.s.counters.dsp_without_mail, 0u);
}

TEST(DspMail, TheQueueHoldsSixtyFourAndAResetCancelsTheirInterrupts) {
  AudioFixture f;
  f.s.mailbox_only = false;
  // Posted without interrupts, so nothing drains the queue while it fills to its limit.
  for (uint32_t i = 0; i < kDspQueueSize; ++i) EXPECT_TRUE(zarn_dsp_post_mail_to_cpu(f.ctx, 0x80000000 | i, false, 0));
  EXPECT_FALSE(zarn_dsp_post_mail_to_cpu(f.ctx, 0x8000FFFF, false, 0));
  EXPECT_EQ(f.s.counters.mails_lost, 1u);
  // The post on the next line succeeds only because this emptied the full queue.
  zarn_dsp_reset_mail_queue(f.ctx);
  // 2500 cycles at 12 per tick are about 208 ticks, well inside the 1000 run below, so an
  // interrupt that survived the reset would be delivered.
  EXPECT_TRUE(zarn_dsp_post_mail_to_cpu(f.ctx, kMailRequest, true, 2500));
  zarn_dsp_reset_mail_queue(f.ctx);
  f.run_until(f.ctx->ticks + 1000);
  EXPECT_EQ(f.s.counters.dsp_delivered, 0u);
}

TEST(DspMail, TheMailboxOnlyPhaseReadsTheMailboxWordAlone) {
  AudioFixture f;
  f.s.mailbox_only = true;
  zarn_dsp_post_mail_to_cpu(f.ctx, 0x8071FEED, false, 0);
  f.audio_call("DSPReadMailFromDSP", {});
  // The mail is in the queue, but this phase does not look there. It is not lost either: the same
  // mail is read further down, once the phase is over.
  EXPECT_EQ(f.r.gpr[3], 0u);
  f.s.mailbox_only = false;
  // Checking reports a mail through r3 and leaves it in place; only the read takes it out, after
  // which the next check gives 0.
  EXPECT_EQ(dsp_check_mail_from_dsp(f.ctx, 0), true);
  EXPECT_EQ(f.r.gpr[3], 1u);
  f.audio_call("DSPReadMailFromDSP", {});
  EXPECT_EQ(f.r.gpr[3], 0x8071FEEDu);
  dsp_check_mail_from_dsp(f.ctx, 0);
  EXPECT_EQ(f.r.gpr[3], 0u);
  // A mail to the DSP is taken at once.
  zarn_dsp_set_device_ops(f.ctx, &f.ops);
  f.audio_call("DSPSendMailToDSP", {0xCDD10003});
  EXPECT_EQ(f.device_mails, (std::vector<uint32_t>{0xCDD10003}));
  dsp_check_mail_to_dsp(f.ctx, 0);
  EXPECT_EQ(f.r.gpr[3], 0u);
}

// ---- DSP tasks -----------------------------------------------------------------------------

TEST(DspTasks, AddingTheFirstTaskBootsItAndEqualPrioritiesQueueInOrder) {
  AudioFixture f;
  zarn_dsp_set_device_ops(f.ctx, &f.ops);
  f.s.dsp.debug_printf = 0x80065000;
  // Six boot messages, 0x40 apart. Booting a task calls the guest's debug printf once for each,
  // which is the count of 6 below.
  for (uint32_t k = 0; k < 6; ++k) f.s.dsp.boot_formats[k] = 0x80066000 + 0x40 * k;
  f.s.dsp.boot_formats_found = true;
  f.task(kTaskA, 5);
  f.task(kTaskB, 5);
  const uint32_t kTaskC = 0x80210200;
  f.task(kTaskC, 2);
  f.audio_call("DSPAddTask", {kTaskA});
  EXPECT_EQ(f.r.gpr[3], kTaskA);
  EXPECT_EQ(f.started, (std::vector<uint32_t>{0x80400000, 0x2000, 0x10}));
  EXPECT_EQ(f.count_calls(0x80065000), 6u);
  // Equal priority goes behind A, so B does not become first and adds nothing to `started`.
  f.audio_call("DSPAddTask", {kTaskB});
  // A smaller number is more urgent: 2 goes ahead of the two 5s and the list becomes C, A, B.
  f.audio_call("DSPAddTask", {kTaskC});
  EXPECT_EQ(f.started.size(), 3u + 3u);  // C went first: it starts too
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.first), kTaskC);
  EXPECT_EQ(f.ram().read32(kTaskC + 56), kTaskA);
  EXPECT_EQ(f.ram().read32(kTaskA + 56), kTaskB);
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.last), kTaskB);
  EXPECT_EQ(f.ram().read32(kTaskA + 8), 1u);  // attached
}

TEST(DspTasks, AssertOnlyForTheCurrentOrAMoreUrgentTask) {
  AudioFixture f;
  f.task(kTaskA, 5);
  f.task(kTaskB, 5);
  // The report leaves this line out while its counter is 0.
  EXPECT_EQ(audio_report(f.ctx).find(" ignored (no current task)"), std::string::npos);
  f.audio_call("DSPAssertTask", {kTaskB});  // no current task: ignored
  EXPECT_EQ(f.r.gpr[3], 0u);
  EXPECT_EQ(f.s.counters.ignored_without_task, 1u);
  EXPECT_NE(audio_report(f.ctx).find("\nnative audio: 1 task mails and DSPAssertTask calls ignored (no current task)\n"),
            std::string::npos)
      << audio_report(f.ctx);
  f.ram().write32(f.s.dsp.tasks.current, kTaskA);
  // Asserting needs a strictly smaller number than the current task's: 5 against 5 is refused with
  // 0, and 4 below is accepted.
  f.audio_call("DSPAssertTask", {kTaskB});  // equal priority
  EXPECT_EQ(f.r.gpr[3], 0u);
  f.ram().write32(kTaskB + 4, 4);
  f.audio_call("DSPAssertTask", {kTaskB});
  EXPECT_EQ(f.r.gpr[3], kTaskB);
  // Acceptance only records the task and marks the request pending.
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.priority), kTaskB);
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.priority_pending), 1u);
}

TEST(DspTasks, TheInterruptAnswersEachMailOfTheProtocol) {
  AudioFixture f;
  f.s.mailbox_only = false;
  zarn_dsp_set_device_ops(f.ctx, &f.ops);
  f.task(kTaskA, 1);
  // An image address different from A's, so the switch mails show whose image they name.
  f.task(kTaskB, 2, 0x80500000);
  // Inserting into the empty list also makes A current, which the init mail needs. Unlike
  // DSPAddTask in the boot test, the test does no start of its own here and lets the mails drive
  // the tasks.
  insert_dsp_task(f.ctx, kTaskA);
  insert_dsp_task(f.ctx, kTaskB);
  auto deliver = [&](uint32_t mail) {
    zarn_dsp_post_mail_to_cpu(f.ctx, mail, true, 0);
    // With no delay the interrupt is due at once, so 10 ticks are enough for its answer to be
    // recorded.
    f.run_until(f.ctx->ticks + 10);
  };
  deliver(kMailInit);
  EXPECT_EQ(f.count_calls(kInitCb), 1u);
  EXPECT_EQ(f.ram().read32(kTaskA), 1u);  // running
  // A yield with a next task: the switch mails name B's image and its init vector.
  deliver(kMailYield);
  // A switch is one fixed sequence of 11 mails: the command first, the next task's IRAM address at
  // index 4 and its entry vector at index 7.
  ASSERT_EQ(f.device_mails.size(), 11u);
  EXPECT_EQ(f.device_mails[0], kMailSwitch);
  EXPECT_EQ(f.device_mails[4], 0x80500000u);
  EXPECT_EQ(f.device_mails[7], 0x10u);
  EXPECT_EQ(f.ram().read32(kTaskA), 2u);  // yielded
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.current), kTaskB);
  // B cancelled: its yield counts as done; A (the first) goes on with its resume vector.
  f.device_mails.clear();
  // 3 is the attached bit (1) plus bit 2, the cancel request.
  f.ram().write32(kTaskB + 8, 3);
  deliver(kMailYield);
  EXPECT_EQ(f.count_calls(kDoneCb), 1u);
  EXPECT_EQ(f.device_mails[0], kMailSwitch);
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.current), kTaskA);
  // B has been unlinked as well, so A is now both first and last.
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.last), kTaskA);
  EXPECT_EQ(f.ram().read32(kTaskB), 3u);
  // The only task yields: it goes on; then it is done: no task left.
  f.device_mails.clear();
  deliver(kMailYield);
  // With no other task to switch to, the answer is a single mail and not the 11-mail sequence.
  EXPECT_EQ(f.device_mails, (std::vector<uint32_t>{kMailContinue}));
  EXPECT_EQ(f.count_calls(kResumeCb), 1u);
  f.device_mails.clear();
  deliver(kMailDone);
  // Removing the last task empties the list, and the device is told that nothing follows.
  EXPECT_EQ(f.device_mails, (std::vector<uint32_t>{kMailNoTask}));
  EXPECT_EQ(f.ram().read32(f.s.dsp.tasks.first), 0u);
  // No current task: task mails are ignored, not dispatched on address 0.
  deliver(kMailResume);
  EXPECT_EQ(f.count_calls(kResumeCb), 1u);
  // The mail is counted by its kind even though no callback runs for it.
  EXPECT_EQ(f.s.counters.dsp_by_kind[1], 1u);
  EXPECT_EQ(f.s.counters.ignored_without_task, 1u);
}

// ---- ARAM ----------------------------------------------------------------------------------

TEST(AramNatives, DmaCopiesAtOnceAndCompletesAfterItsLength) {
  AudioFixture f;
  AramState& a = f.audio.aram;
  // The trailing () zeroes the memory, so bytes that no DMA wrote read as 0.
  a.memory.reset(new uint8_t[kAramSize]());
  a.memory_size = kAramSize;
  auto call = [&](const char* name, std::initializer_list<uint32_t> args) {
    return f.call_in(aram_natives(), name, args);
  };
  f.ram().write32(0x80001F00, 0);
  call("ARInit", {0x80001F00, 4});
  EXPECT_EQ(f.r.gpr[3], kAramStackStart);
  call("ARRegisterDMACallback", {kCallback});
  call("ARAlloc", {0x40});
  // The first allocation starts at the address that ARInit returned.
  EXPECT_EQ(f.r.gpr[3], kAramStackStart);
  for (uint32_t i = 0; i < 64; ++i) f.ram().write8(kBuffer + i, uint8_t(0xA0 + i));
  struct Case {
    uint32_t length;
    uint64_t ticks;  // (blocks x 123 + 5) / 6
    uint32_t bytes;
  };
  // Only whole 32-byte blocks are copied. 31 bytes are 0 blocks: nothing moves and 5 / 6 = 0
  // ticks. 32 give 128 / 6 = 21 ticks, and 64 give 251 / 6 = 41.
  for (const Case c : {Case{31, 0, 0}, Case{32, 21, 32}, Case{64, 41, 64}}) {
    SCOPED_TRACE(c.length);
    // Cleared for each case, or bytes left by the previous transfer could pass for a new copy.
    std::fill_n(a.memory.get() + kAramStackStart, 64, 0);
    const uint64_t start = f.ctx->ticks;
    const uint32_t callbacks = f.count_calls(kCallback);
    call("ARStartDMA", {0, kBuffer, kAramStackStart, c.length});
    for (uint32_t i = 0; i < 64; ++i) {
      // Checked before time moves: the data is there at once, and only the busy status and the
      // callback wait for the transfer time.
      ASSERT_EQ(a.memory[kAramStackStart + i], i < c.bytes ? uint8_t(0xA0 + i) : 0) << i;
    }
    // A transfer of zero ticks has no busy period to look at, and its last tick would lie before
    // the start.
    if (c.ticks) {
      call("ARGetDMAStatus", {});
      EXPECT_EQ(f.r.gpr[3], kAramBusy);
      // One tick short of the end, the callback must not have run yet.
      f.run_until(start + c.ticks - 1);
      EXPECT_EQ(f.count_calls(kCallback), callbacks);
    }
    f.run_until(start + c.ticks);
    // Even the transfer that copies nothing completes with a callback, so a game waiting for it
    // goes on.
    EXPECT_EQ(f.count_calls(kCallback), callbacks + 1);
    call("ARGetDMAStatus", {});
    EXPECT_EQ(f.r.gpr[3], 0u);
  }
  // Back to RAM; an ARAM offset past the 16 MiB reads zeros.
  call("ARStartDMA", {1, kBuffer + 0x100, kAramStackStart, 32});
  EXPECT_EQ(f.ram().read8(kBuffer + 0x100), 0xA0);
  // A non-zero byte first, so the 0 below proves that the transfer wrote zeros and did not just
  // skip the range.
  f.ram().write8(kBuffer + 0x200, 0x55);
  call("ARStartDMA", {1, kBuffer + 0x200, 0x1000000, 32});
  EXPECT_EQ(f.ram().read8(kBuffer + 0x200), 0);
  // Takes back the last allocation: r3 returns to the stack start and the freed length, 0x40, is
  // written to the address given.
  call("ARFree", {0x80001F80});
  EXPECT_EQ(f.r.gpr[3], kAramStackStart);
  EXPECT_EQ(f.ram().read32(0x80001F80), 0x40u);
}

}  // namespace
}  // namespace zarn::audio
