// The input module over the machine's devices (SdlDevices): SDL's virtual joysticks as the
// gamepad table opens them, read through the port reads as the game reads them.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "host/input_module.h"
#include "platform/input/gamepad.h"
#include "platform/input/gamepad_test_support.h"
#include "platform/input/sdl_devices.h"
#include "portable/pad_status.h"

namespace corvane {
namespace {

using testing::VirtualPad;

class InputModuleOnSdl : public testing::GamepadEnvironment {};

// A GameCube adapter's port under SDL 2, read as the game reads it: its digital L and R would
// be SDL 3's MISC3 and MISC4, which SDL 2 lacks, so the default bindings take the triggers past
// their click point. The click sets the bit and reads as 180; a half-pressed trigger stays
// analog.
TEST_F(InputModuleOnSdl, AGameCubeAdaptersTriggerClicksReachThePort) {
  gamepad::shutdown();
  VirtualPad adapter("GC port", 0x057E, 0x0337);
  ASSERT_NE(adapter.arrive(), gamepad::kNoGamepad);
  const int port = adapter.port();
  ASSERT_GE(port, 0);
  ASSERT_LT(port, zarn::pad::kPortCount);
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickID(adapter.id() - 1));
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  // SDL 2 spreads a virtual trigger's -32768..32767 over the gamepad's 0..32767: 0 is half.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  SDL_GameControllerUpdate();

  SdlDevices devices;
  InputModule input(devices, InputSetup{});
  zarn::pad::PadStatus status[zarn::pad::kPortCount];
  uint8_t connected[zarn::pad::kPortCount] = {};
  input.read_ports(status, connected);
  EXPECT_TRUE(connected[port]);
  EXPECT_EQ(status[port].buttons, zarn::pad::kButtonL);
  EXPECT_EQ(status[port].trigger_l, 180);
  EXPECT_EQ(status[port].trigger_r, 127);  // 16383/32767 of 255, no click
  adapter.leave();
}

}  // namespace
}  // namespace corvane
