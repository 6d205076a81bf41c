// The PAD read hook that lays the scripted input over the live ports, and the rumble hook, over
// an input module with fake devices.
#include "host/pad_hooks.h"

#include <gtest/gtest.h>

#include "platform/input/input_test_support.h"
#include "runtime/log/log_capture.h"

namespace {

using namespace zarn::pad;
using zarn::testing::FakeDevices;
using zarn::testing::LogCapture;

class PadReadHook : public ::testing::Test {
 protected:
  FakeDevices devices;
  InputModule input{devices, {}};
  HostPadState host;
  void SetUp() override { host.input = &input; }
  uint8_t ask(int port, PadStatus* out) { return zarn_input_pad_read_hook(&host, port, out); }
};

TEST_F(PadReadHook, PortZeroRefreshesAllFourAndScriptsActOnIt) {
  LogCapture log;
  host.timed_scripts = zarn_input_parse_timed_scripts("1.5:A+START");
  host.frame_scripts = zarn_input_parse_frame_scripts("1:B+SRIGHT:2");
  FakeDevices::Pad pad;
  pad.id = 3;
  pad.state.axes[kAxisLeftY] = -32767;
  devices.pads[1] = pad;

  PadStatus out;
  host.emulated_seconds = 1.6;
  EXPECT_EQ(ask(0, &out), 1);
  EXPECT_EQ(out.buttons, kButtonA | kButtonStart | kButtonB);
  EXPECT_EQ(out.stick_x, 127);
  EXPECT_EQ(ask(1, &out), 1);
  EXPECT_EQ(out.stick_y, 127);
  EXPECT_EQ(ask(2, &out), 0);
  EXPECT_EQ(ask(3, &out), 0);
  EXPECT_EQ(input.reads(), 1u);  // ports 1 to 3 come from the port 0 refresh
  EXPECT_EQ(log.count("scripted input applied (no. 1, frame 1, VI field 0): buttons 0200\n"), 1) << log.text();

  // Past both scripts the live state alone remains.
  host.emulated_seconds = 1.7;
  host.image_count = 2;
  EXPECT_EQ(ask(0, &out), 1);
  EXPECT_EQ(out, PadStatus{});

  // A port number beyond 3 is no controller.
  out.buttons = 0xFFFF;
  EXPECT_EQ(ask(4, &out), 0);
  EXPECT_EQ(out, PadStatus{});
}

TEST_F(PadReadHook, ScriptsConnectAPortWithoutADevice) {
  host.input = nullptr;  // nothing live at all
  host.timed_scripts = zarn_input_parse_timed_scripts("0:Z:1");
  PadStatus out;
  EXPECT_EQ(ask(0, &out), 1);
  EXPECT_EQ(out.buttons, kButtonZ);
}

TEST_F(PadReadHook, RumbleReachesTheDevicesForPortsZeroToThree) {
  zarn_input_rumble_hook(&host, 2, 1);
  zarn_input_rumble_hook(&host, 4, 1);
  zarn_input_rumble_hook(&host, -1, 1);
  EXPECT_EQ(devices.rumbles, (std::vector<std::pair<int, uint32_t>>{{2, 1}}));
}

}  // namespace
