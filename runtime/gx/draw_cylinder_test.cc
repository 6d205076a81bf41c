// The native GXDrawCylinder on the test title's own compiled function: the match and what it
// reads from the code, the cases that leave the function compiled, and a call at 8 edges whose
// stream words, frame contents and registers follow from the function's formulas. The title's
// sinf and cosf are host stand-ins here (the machine runs no translated code); the other calls
// reach the GX natives through the registry as in the program.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/cpu/native_bridge.h"
#include "runtime/gx/draw_cylinder.h"
#include "runtime/gx/registration.h"
#include "runtime/gx/testing/title_machine.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log_capture.h"

namespace zarn::gx {
namespace {

using testing::TitleMachine;

constexpr uint32_t kCaller = 0x80F00000;  // the caller's r1
// Return address of the simulated call. The tests expect pc to equal it afterwards, and the frame
// to hold it in the LR save word at kCaller + 4.
constexpr uint32_t kLr = 0x80050000;

const char kUnexpected[] =
    "zarn native GX: GXDrawCylinder: unexpected code, it stays recompiled (its vertices will go through the pipe)\n";

float host_cos(float a) { return float(std::cos(double(a))); }
float host_sin(float a) { return float(std::sin(double(a))); }

// The title with the GX natives registered, its r2, and host functions behind sinf and cosf.
struct CylinderMachine : TitleMachine {
  // Registration happens in the constructor, after r2 is set, so a test that patches the compiled
  // code first has to use a plain TitleMachine instead.
  CylinderMachine() {
    r.gpr[2] = symbol("_SDA2_BASE_");
    register_natives(ctx);
    // The argument and the result both travel in f1. The result goes into both paired-single
    // halves, as a single-precision instruction leaves it.
    auto single_result = [](CpuContext* c, float v) { c->state.ps0[1] = c->state.ps1[1] = double(v); };
    guest[symbol("cosf")] = [=](CpuContext* c) { single_result(c, host_cos(float(c->state.ps0[1]))); };
    guest[symbol("sinf")] = [=](CpuContext* c) { single_result(c, host_sin(float(c->state.ps0[1]))); };
  }
  const CylinderState& cylinder() const { return natives.cylinder; }
  // The offset is a signed displacement from r2. Converting it to unsigned lets a negative one
  // wrap to the right address: 0xFFFFFFF8 added to r2 is r2 - 8.
  float constant(int32_t offset) { return std::bit_cast<float>(ram().read32(r.gpr[2] + uint32_t(offset))); }

  // GXDrawCylinder called as from the game with `r3`; true when the native handled it.
  bool draw(uint32_t r3) {
    r.gpr[1] = kCaller;
    r.gpr[3] = r3;
    r.lr = kLr;
    r.pc = symbol("GXDrawCylinder");
    r.msr = 0x9032;  // EE, FP, IR, DR
    return zarn_native_run(ctx, native_draw_cylinder, r.pc);
  }
  // The vertex descriptors as GXGetVtxDescv lists them.
  std::vector<uint32_t> descriptors() {
    constexpr uint32_t kList = 0x80E00000;
    r.gpr[3] = kList;
    r.lr = kLr;
    zarn_native_run(ctx, find_native("GXGetVtxDescv"), 0);
    std::vector<uint32_t> words;
    for (uint32_t at = kList; ram().read32(at) != 0xFF; at += 8) words.push_back(ram().read32(at + 4));
    return words;
  }
};

// Serialises singles the way the guest stores them, high byte first: 1.0 is 0x3F800000 and gives
// 3F 80 00 00.
std::vector<uint8_t> be(const std::vector<float>& values) {
  std::vector<uint8_t> b;
  for (float v : values)
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(std::bit_cast<uint32_t>(v) >> s));
  return b;
}

size_t find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  // Adding on the left instead of subtracting on the right keeps a needle longer than the haystack
  // from wrapping the unsigned bound. The loop then never runs and npos comes back.
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + i)) return i;
  return std::string::npos;
}

TEST(DrawCylinder, MatchesTheTitlesCompiledFunctionAndReadsItsParts) {
  // The capture has to exist before the machine, because the line counted at the end is logged
  // while the machine's constructor registers the natives.
  zarn::testing::LogCapture log;
  CylinderMachine m;
  const CylinderState& c = m.cylinder();
  ASSERT_TRUE(c.registered);
  EXPECT_EQ(c.buffer, m.symbol("__GXCylinderSave"));
  // The high half pairs with a sign-extended low half, hence the rounding by 0x8000. For address
  // 0x80129000 it is 0x80130000, and the low half 0x9000 then counts as -0x7000, which leads back
  // to 0x80129000.
  EXPECT_EQ(c.buffer_high, (m.symbol("__GXCylinderSave") + 0x8000) & 0xFFFF0000u);
  EXPECT_EQ(c.format_list, 256);
  const std::pair<uint32_t, const char*> functions[] = {
      {c.descriptor_save, "GXGetVtxDescv"},  {c.format_save, "GXGetVtxAttrFmtv"},
      {c.descriptor_clear, "GXClearVtxDesc"}, {c.descriptor_set, "GXSetVtxDesc"},
      {c.format_set, "GXSetVtxAttrFmt"},      {c.function_x, "cosf"},
      {c.function_y, "sinf"},                 {c.begin, "GXBegin"},
      {c.descriptor_restore, "GXSetVtxDescv"}, {c.format_restore, "GXSetVtxAttrFmtv"}};
  for (const auto& [address, name] : functions) EXPECT_EQ(address, m.symbol(name)) << name;
  const uint32_t r2 = m.r.gpr[2];
  const std::pair<int32_t, const char*> constants[] = {
      {c.top, "cylinder_top"},
      {c.angle_factor1, "cylinder_angle_scale"},
      {c.angle_factor2, "cylinder_angle_step"},
      {c.signed_bias, "cylinder_signed_bias"},
      {c.unsigned_bias, "cylinder_unsigned_bias"},
      {c.zero, "cylinder_zero"},
      {c.bottom_normal, "cylinder_bottom_normal"}};
  // The offsets are relative to r2, so adding r2 must give the address of the named constant. This
  // ties each field to one particular load in the function.
  for (const auto& [offset, name] : constants) EXPECT_EQ(r2 + uint32_t(offset), m.symbol(name)) << name;
  const HleReplacement* e = zarn_hle_table_find(m.ctx, m.symbol("GXDrawCylinder"));
  EXPECT_TRUE(e && e->native == native_draw_cylinder);
  EXPECT_EQ(log.count("native GX: GXDrawCylinder: state buffer "), 1) << log.text();
}

TEST(DrawCylinder, ChangedCodeOrNoNativeOsLeavesTheCompiledFunction) {
  // One changed word of the match list at a time.
  struct Patch {
    const char* what;
    uint32_t offset;
    uint32_t (*change)(uint32_t word);
  };
  // Offsets are in bytes from the function's start. 0x60000000 is the PowerPC nop. Adding 4 to a
  // load moves its displacement by one word, and adding 4 to a branch moves its target by one
  // instruction. The r13 case replaces only the base register field, bits 16 to 20 of the word.
  const Patch patches[] = {
      {"the state buffer's lis", 4, [](uint32_t) { return 0x60000000u; }},
      {"a reload of the top with another offset", 700, [](uint32_t w) { return w + 4; }},
      {"the second top load from r13", 324, [](uint32_t w) { return (w & ~0x001F0000u) | 13u << 16; }},
      {"the top fan's GXBegin elsewhere", 688, [](uint32_t w) { return w + 4; }},
      {"the bottom normal reload with the zero", 1560, [](uint32_t w) { return w - 8; }},
      {"no format restore call", 1640, [](uint32_t) { return 0x60000000u; }},
  };
  for (const Patch& p : patches) {
    // A fresh machine for each patch keeps the changes from adding up, and the word is rewritten
    // before register_natives reads the code.
    TitleMachine m;
    const uint32_t at = m.symbol("GXDrawCylinder") + p.offset;
    m.ram().write32(at, p.change(m.ram().read32(at)));
    m.r.gpr[2] = m.symbol("_SDA2_BASE_");
    ::testing::internal::CaptureStderr();
    register_natives(m.ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m.natives.cylinder.registered) << p.what;
    EXPECT_EQ(zarn_hle_table_find(m.ctx, m.symbol("GXDrawCylinder")), nullptr) << p.what;
    EXPECT_TRUE(m.natives.sdk.installed) << p.what << ": the rest of GX is native";
    // The first and last occurrence coincide when the message appears once, but also when it is
    // absent, since both searches then give npos. The next check rules that out.
    EXPECT_EQ(err.find(kUnexpected), err.rfind(kUnexpected)) << p.what << ": once";
    EXPECT_NE(err.find(kUnexpected), std::string::npos) << p.what << "\n" << err;
  }

  TitleMachine m;
  m.os->native_active = false;
  zarn::testing::LogCapture log;
  // Only this one registration runs here, on unpatched code, so the inactive native OS is what
  // makes it decline.
  register_draw_cylinder(m.ctx);
  EXPECT_FALSE(m.natives.cylinder.registered);
  EXPECT_EQ(zarn_hle_table_find(m.ctx, m.symbol("GXDrawCylinder")), nullptr);
  EXPECT_EQ(log.count("native GX: GXDrawCylinder stays recompiled (native OS absent)"), 1) << log.text();
}

TEST(DrawCylinder, EightEdgesGiveTheStripAndTheTwoFansOfTheFunctionsFormulas) {
  CylinderMachine m;
  const CylinderState& c = m.cylinder();
  // The game's own vertex set-up, which the call saves and restores.
  m.call("GXSetVtxDesc", {9, 3});
  m.call("GXSetVtxDesc", {11, 1});
  const std::vector<uint32_t> before = m.descriptors();
  // Every callee-saved register gets its own value, f26 = 126.0 up to f31 = 131.0 and r24 = 0x1018
  // up to r31 = 0x101F. A swapped restore would show, and the same values identify the save slots
  // in the frame further down.
  for (uint32_t f = 26; f < 32; ++f) m.r.ps0[f] = 100.0 + f;
  for (uint32_t g = 24; g < 32; ++g) m.r.gpr[g] = 0x1000 + g;
  // Discards what the set-up calls wrote, so the stream searched below starts with the draw.
  m.clear_written();

  ASSERT_TRUE(m.draw(0x1208));  // the count is the low byte
  EXPECT_EQ(m.r.gpr[3], 0x1208u) << "r3 unchanged";
  EXPECT_EQ(m.r.pc, kLr);
  EXPECT_EQ(m.r.lr, kLr);
  EXPECT_EQ(m.r.gpr[1], kCaller);
  for (uint32_t f = 26; f < 32; ++f) EXPECT_EQ(m.r.ps0[f], 100.0 + f) << "f" << f;
  for (uint32_t g = 24; g < 32; ++g) EXPECT_EQ(m.r.gpr[g], 0x1000 + g) << "r" << g;
  // This comes after the register checks because descriptors() loads r3 and lr itself.
  EXPECT_EQ(m.descriptors(), before);

  // The rim from the function's arithmetic: angle i = scale * (step * i) / n, in singles.
  constexpr uint32_t n = 8;
  const float top = m.constant(c.top), zero = m.constant(c.zero), normal = m.constant(c.bottom_normal);
  const float scale = m.constant(c.angle_factor1), step = m.constant(c.angle_factor2);
  std::vector<float> x, y;
  // Nine points for eight edges: the last one closes the ring. The order of multiplications and
  // the division must stay as written, since each single-precision step rounds and the results are
  // compared as bits.
  for (uint32_t i = 0; i <= n; ++i) {
    const float angle = scale * (step * float(i)) / float(n);
    x.push_back(host_cos(angle));
    y.push_back(host_sin(angle));
  }
  std::vector<float> strip, top_fan = {zero, zero, top, zero, zero, top},
                            bottom_fan = {zero, zero, -top, zero, zero, normal};
  for (uint32_t j = 0; j <= n; ++j) {
    // Each rim point gives two vertices of six floats, position then normal: first at -top, then
    // at top, both with the outward normal (x, y, 0).
    strip.insert(strip.end(), {x[j], y[j], -top, x[j], y[j], zero, x[j], y[j], top, x[j], y[j], zero});
    // The top fan runs round the rim with y negated, opposite to the bottom fan, so the two caps
    // wind in opposite directions. A y of 0.0 becomes -0.0 here, bytes 80 00 00 00, and the native
    // has to produce that sign too.
    top_fan.insert(top_fan.end(), {x[j], -y[j], top, zero, zero, top});
    bottom_fan.insert(bottom_fan.end(), {x[j], y[j], -top, zero, zero, normal});
  }
  ASSERT_EQ(strip.size() + top_fan.size() + bottom_fan.size(), 912u / 4) << "18 + 10 + 10 vertices of 24 bytes";
  // A draw command is an opcode byte and a 16-bit big-endian vertex count. 0x9B is a triangle
  // strip and 0xA3 a triangle fan, both with vertex format 3.
  std::vector<uint8_t> draws = {0x9B, 0x00, 18};
  // Count 0 marks the strip, whose header is already in place. Each fan has its centre plus nine
  // rim points, 10 vertices.
  for (auto [vertices, count] : {std::pair{&strip, 0}, {&top_fan, 10}, {&bottom_fan, 10}}) {
    if (count) draws.insert(draws.end(), {0xA3, 0x00, uint8_t(count)});
    const std::vector<uint8_t> words = be(*vertices);
    draws.insert(draws.end(), words.begin(), words.end());
  }
  const std::vector<uint8_t> written = m.written();
  // One contiguous match also proves that no other command sits between the draws.
  EXPECT_NE(find(written, draws), std::string::npos) << "the three draws, back to back";
  EXPECT_EQ(m.natives.stream.counters.shape_vertex_bytes, 912u);
  EXPECT_FALSE(m.natives.stream.draw_open) << "each draw closed with its last vertex";

  // The frame as the compiled function leaves it.
  const GuestRam ram = m.ram();
  EXPECT_EQ(ram.read32(kCaller + 4), kLr);
  // The back chain: the frame is 968 bytes, and its lowest word points to the caller's r1.
  EXPECT_EQ(ram.read32(kCaller - 968), kCaller);
  for (uint32_t i = 0; i <= n; ++i) {
    // The cosines start at -500 and the sines at -900. The 400 bytes between them hold 100
    // singles, the bound behind the largest edge count the native accepts.
    EXPECT_EQ(ram.read32(kCaller - 500 + 4 * i), std::bit_cast<uint32_t>(x[i])) << i;
    EXPECT_EQ(ram.read32(kCaller - 900 + 4 * i), std::bit_cast<uint32_t>(y[i])) << i;
  }
  // Left over from integer-to-float conversion. High word 0x43300000 with low word n is the double
  // 2^52 + n, and subtracting the bias 2^52 leaves n. The signed form in the next check flips the
  // top bit of the low word, so its bias is 2^52 + 2^31.
  EXPECT_EQ(ram.read64(kCaller - 96), 0x4330000000000000ull | n);
  EXPECT_EQ(ram.read64(kCaller - 88), 0x4330000080000000ull | n) << "the last i";
  // f31 is saved at -8 and f26 at -48. Directly below lie r24 to r31, from -80 to -52.
  for (uint32_t f = 26; f < 32; ++f) EXPECT_EQ(ram.read_f64(kCaller - 8 - 8 * (31 - f)), 100.0 + f) << "f" << f;
  for (uint32_t g = 24; g < 32; ++g) EXPECT_EQ(ram.read32(kCaller - 80 + 4 * (g - 24)), 0x1000 + g) << "r" << g;
  std::vector<uint32_t> expected_calls;
  for (uint32_t i = 0; i <= n; ++i) expected_calls.insert(expected_calls.end(), {c.function_x, c.function_y});
  EXPECT_EQ(m.calls, expected_calls) << "the guest functions that are no natives";
  EXPECT_EQ(c.calls, 1u);
  EXPECT_EQ(c.failed_calls, 0u);
}

TEST(DrawCylinder, EdgeCountsPastTheArraysAreLeftToTheCompiledFunction) {
  const struct {
    uint32_t r3;
    // Rim points run from 0 to n, so 99 edges fill the 100 entries of each array and 100 edges
    // would need one more. 0x0163 has the low byte 0x63, which is 99, and is accepted.
    bool native;
  } rows[] = {{0, true}, {99, true}, {0x0163, true}, {100, false}, {255, false}};
  for (const auto& row : rows) {
    CylinderMachine m;
    m.clear_written();
    // A marker in the LR save word, the caller-side slot a native call fills. If it survives, the
    // refusal came before anything was stored there.
    m.ram().write32(kCaller + 4, 0xDEADBEEF);
    EXPECT_EQ(m.draw(row.r3), row.native) << row.r3;
    EXPECT_EQ(m.cylinder().calls, row.native ? 1u : 0u) << row.r3;
    if (row.native) {
      // The strip has 2(n + 1) vertices and the two fans n + 2 each, together 4n + 6. That is 6
      // vertices or 144 bytes for n = 0, and 402 vertices or 9648 bytes for n = 99.
      EXPECT_EQ(m.natives.stream.counters.shape_vertex_bytes, 24u * (4 * (row.r3 & 0xFF) + 6)) << row.r3;
      continue;
    }
    EXPECT_TRUE(m.written().empty()) << row.r3;
    EXPECT_EQ(m.ram().read32(kCaller + 4), 0xDEADBEEFu) << row.r3 << ": the frame is the compiled function's";
  }
}

TEST(DrawCylinder, AFailedNestedCallEndsTheCallInOrder) {
  CylinderMachine m;
  m.guest[m.symbol("sinf")] = [](CpuContext* c) { c->stop_reason = StopReason::stop_requested; };
  m.r.ps0[31] = 7.0;
  // The native still reports the call as handled. By then it has begun the work, so it unwinds to
  // the caller itself: pc, r1 and f31 are checked below.
  ASSERT_TRUE(m.draw(8));
  EXPECT_EQ(m.cylinder().failed_calls, 1u);
  EXPECT_EQ(m.natives.stream.counters.shape_vertex_bytes, 0u) << "no draw after the failure";
  EXPECT_EQ(m.r.pc, kLr);
  EXPECT_EQ(m.r.gpr[1], kCaller);
  EXPECT_EQ(m.r.ps0[31], 7.0);
  // One cosf and one sinf: the loop stops at the first failing call instead of going on to the
  // next rim point.
  EXPECT_EQ(m.calls, (std::vector<uint32_t>{m.cylinder().function_x, m.cylinder().function_y}));
}

}  // namespace
}  // namespace zarn::gx
