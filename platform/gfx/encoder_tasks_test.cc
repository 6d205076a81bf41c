/*
 * Checks registration and recording of encoder tasks on a fake scene, without running any task.
 * Frame supplies a packet with an open pass, pushes are made into it, and the resulting passes,
 * tasks and ops are inspected. Refusals are recognised by the text of the captured log line.
 */
#include "platform/gfx/encoder_tasks.h"

#include <gtest/gtest.h>

#include "platform/gfx/test_support.h"

namespace corvane::gfx {
namespace {

using testing::Frame;

// Stands in as the required callback; no test here executes a task.
void noop(const EncoderTaskContext*, WGPUCommandEncoder, const void*, uint32_t, void*) {}

class EncoderTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fake_scene();
    reset_recording_state();
    // Restarts handle numbering, which the exact handle values expected below depend on.
    clear_encoder_task_types();
    log::configure(&testing::capture, 0);
    testing::log_lines().clear();
  }
};

TEST_F(EncoderTaskTest, RegistrationHandles) {
  EXPECT_EQ(register_encoder_task_type({"none", nullptr, nullptr, nullptr}), 0u);
  EXPECT_TRUE(testing::logged("register_encoder_task_type: callback is null"));
  // A null name is accepted; only the execute callback is required.
  const uint64_t first = register_encoder_task_type({nullptr, &noop, nullptr, nullptr});
  EXPECT_EQ(first, uint64_t{1} << 32);
  EXPECT_EQ(register_encoder_task_type({"b", &noop, nullptr, nullptr}), (uint64_t{1} << 32) | 1);
  EXPECT_TRUE(lookup_encoder_task_type(first));
  EXPECT_FALSE(lookup_encoder_task_type(0));
  // The low half becomes 2 while the table holds indices 0 and 1; the generation still matches.
  EXPECT_FALSE(lookup_encoder_task_type(first + 2));             // index past the table
  EXPECT_FALSE(lookup_encoder_task_type((uint64_t{2} << 32)));   // wrong generation
}

TEST_F(EncoderTaskTest, RefusalTable) {
  const uint64_t type = register_encoder_task_type({"t", &noop, nullptr, nullptr});
  // One byte more than a task can hold.
  uint8_t payload[129]{};
  // In the unregistered case, type is 0x100000000, so type + 5 keeps generation 1 but asks for
  // index 5 in a table of one.
  struct Case {
    const char* name;
    uint64_t handle;
    const void* data;
    uint32_t size;
    bool offscreen;
    const char* message;
  } cases[] = {
      {"handle 0", 0, payload, 4, false, "invalid encoder task type"},
      {"size 129", type, payload, 129, false, "payload size 129 exceeds inline payload size 128"},
      {"null payload", type, nullptr, 4, false, "non-zero payload size with null payload"},
      {"unregistered", type + 5, payload, 4, false, "unregistered encoder task type 0x100000005"},
      {"offscreen", type, payload, 4, true, "unsupported while an offscreen pass is active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    if (c.offscreen) begin_offscreen(16, 16);
    // Counted after the offscreen pass has begun, so passes opened by that call are not blamed on
    // the push.
    const size_t passes = f.packet.passes.size();
    EXPECT_FALSE(push_encoder_task(c.handle, c.data, c.size));
    EXPECT_TRUE(testing::logged(c.message));
    EXPECT_EQ(f.packet.passes.size(), passes);  // recording untouched
    EXPECT_TRUE(f.packet.tasks.empty());
    EXPECT_EQ(is_offscreen_active(), c.offscreen);
  }
  testing::log_lines().clear();
  // The arguments are valid, so the push gets past the earlier checks and fails on the missing
  // pass alone.
  EXPECT_FALSE(push_encoder_task(type, payload, 4));  // no frame
  EXPECT_TRUE(testing::logged("called outside an active render pass"));
}

TEST_F(EncoderTaskTest, AcceptedPushesCutThePass) {
  const uint64_t type = register_encoder_task_type({"t", &noop, nullptr, nullptr});
  uint8_t payload[128];
  // Each byte holds its own position, so a copy that stops early shows at byte 127.
  for (int i = 0; i < 128; ++i) payload[i] = static_cast<uint8_t>(i);
  Frame f;
  // The first pass clears: it is work, so it is not skipped.
  ASSERT_TRUE(push_encoder_task(type, payload, 128));
  EXPECT_FALSE(f.packet.passes[0].skip);
  // The continuation loads and holds nothing: skipped when the next task cuts it.
  ASSERT_TRUE(push_encoder_task(type, nullptr, 0));
  EXPECT_TRUE(f.packet.passes[1].skip);
  ASSERT_EQ(f.packet.tasks.size(), 2u);
  EXPECT_EQ(f.packet.tasks[0].size, 128u);
  EXPECT_EQ(f.packet.tasks[0].payload[127], 127);
  EXPECT_EQ(f.packet.tasks[1].size, 0u);
  // There are three passes but just two pass ops: the third is still open and gets its op when
  // sealed.
  ASSERT_EQ(f.packet.ops.size(), 4u);  // pass, task, pass, task
  EXPECT_EQ(f.packet.ops[1].kind, kTaskOp);
  EXPECT_EQ(f.packet.ops[1].task, &f.packet.tasks[0]);
  // Second task, hence index 1.
  EXPECT_EQ(f.packet.ops[3].index, 1u);
  // The continuation must load; clearing would wipe what was drawn before the task.
  const RenderPass& open = f.packet.passes[2];
  EXPECT_EQ(open.colors[0].clear, 0);
  EXPECT_EQ(open.depth_clear, 0);
}

}  // namespace
}  // namespace corvane::gfx
