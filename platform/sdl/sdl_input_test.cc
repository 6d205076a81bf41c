/*
 * Checks the SDL 2 to SDL 3 conversions against fixed numbers, then against SDL itself. The
 * scancode and type tests need no subsystem. The keyboard test runs before and after video starts,
 * on the dummy driver, and the gamepad test attaches a virtual controller, so neither needs real
 * hardware or a display.
 */
#include "platform/sdl/sdl_input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/sdl/sdl.h"
#include "platform/sdl/testing/virtual_gamepad.h"

namespace {

using namespace corvane::sdl;

// Takes keys from the shared range, its last number and the moved ones, and converts each in both
// directions.
TEST(SdlInputTest, ScancodesAboveModeTakeSdl3Numbers) {
  struct Case {
    int sdl2, sdl3;
  };
  const Case cases[] = {
      {4, 4},      // A: shared range
      {257, 257},  // MODE: last shared
      {258, 267},  // AUDIONEXT -> MEDIA_NEXT_TRACK
      {261, 262},  // AUDIOPLAY -> MEDIA_PLAY
      {262, 127},  // AUDIOMUTE -> MUTE
      {282, 258},  // SLEEP
      {286, 265},  // AUDIOFASTFORWARD -> MEDIA_FAST_FORWARD
      {290, 290},  // ENDCALL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scancode_from_sdl2(c.sdl2), c.sdl3) << c.sdl2;
    // 262 has no way back: it becomes 127, and 127 is a shared number that converts to itself.
    if (c.sdl2 != 262) {
      EXPECT_EQ(scancode_to_sdl2(c.sdl3), c.sdl2) << c.sdl3;
    }
  }
  EXPECT_EQ(scancode_to_sdl2(127), 127);  // MUTE is shared; AUDIOMUTE only joins it
  EXPECT_EQ(scancode_from_sdl2(264), 0);  // WWW: SDL 3 has no such key
  EXPECT_EQ(scancode_to_sdl2(259), 0);    // WAKE: SDL 2 has no such key
  EXPECT_EQ(scancode_to_sdl2(0), 0);
  // Numbers outside the table on either side must give 0, not pass through.
  EXPECT_EQ(scancode_from_sdl2(-1), 0);
  EXPECT_EQ(scancode_from_sdl2(512), 0);
}

TEST(SdlInputTest, KeyboardKeepsSdl3MediaKeysReadable) {
  uint8_t keys[kScancodeCount];
  // Filled with a non-zero pattern so that a byte keyboard_state failed to write would show up as
  // a held key.
  std::memset(keys, 0xAA, sizeof keys);
  // Video is not running yet, so the call must report false and still clear the whole array.
  EXPECT_FALSE(keyboard_state(keys));
  for (uint8_t k : keys) ASSERT_EQ(k, 0);

  // SDL's dummy video driver needs no display.
  ASSERT_TRUE(set_hint(SDL_HINT_VIDEODRIVER, "dummy"));
  ASSERT_TRUE(init_video()) << error();
  // Filled again, because the first call left zeros that would hide entries the second one missed.
  std::memset(keys, 0xAA, sizeof keys);
  EXPECT_TRUE(keyboard_state(keys));
  for (uint8_t k : keys) ASSERT_EQ(k, 0);
  EXPECT_EQ(key_name(4), "A");
  EXPECT_EQ(key_name(40), "Return");
  EXPECT_EQ(key_name(-1), "");
  EXPECT_EQ(key_name(259), "");          // WAKE
  // SDL 3's 267 is looked up as SDL 2's 258, so the name is that of the next-track key. Passed on
  // unconverted, it would name another key.
  EXPECT_EQ(key_name(267), "AudioNext");  // SDL 2's name of MEDIA_NEXT_TRACK
  quit();
}

TEST(SdlInputTest, GamepadTypesInSdl3Numbers) {
  struct Case {
    SDL_GameControllerType type;
    uint16_t vendor, product;
    int32_t sdl3;
  };
  // The adapter's row has the same unknown type as the first one; its USB ids alone turn the
  // result from 1 into 11.
  const Case cases[] = {
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0, 0, 1},
      {SDL_CONTROLLER_TYPE_VIRTUAL, 0, 0, 1},
      {SDL_CONTROLLER_TYPE_XBOX360, 0x045E, 0x028E, 2},
      {SDL_CONTROLLER_TYPE_XBOXONE, 0x045E, 0x02EA, 3},
      {SDL_CONTROLLER_TYPE_PS5, 0x054C, 0x0CE6, 6},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, 0x057E, 0x2009, 7},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, 0x057E, 0x2008, 10},
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0x057E, 0x0337, 11},  // the GameCube adapter
      {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, 0x0955, 0x7214, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gamepad_type_from_sdl2(c.type, c.vendor, c.product), c.sdl3) << int(c.type);
}

TEST(SdlInputTest, VirtualGamepadInSdl3Terms) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << error();
  // The USB ids given here come back twice below: in the pad's type, 2, and in its GUID.
  const SDL_VirtualJoystickDesc desc = corvane::testing::virtual_gamepad_desc("Adapter test pad", 0x045E, 0x028E);
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << error();
  SDL_GameController* pad = SDL_GameControllerOpen(index);
  ASSERT_NE(pad, nullptr) << error();
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad);

  // SDL 2 numbers the first instance 0; the adapter's ids never are.
  const JoystickId id = gamepad_id(pad);
  EXPECT_EQ(id, JoystickId(SDL_JoystickInstanceID(joystick)) + 1);
  EXPECT_EQ(gamepad_from_id(id), pad);
  EXPECT_EQ(gamepad_from_id(kNoJoystick), nullptr);
  // An id that belongs to no open pad must give null, not the nearest one.
  EXPECT_EQ(gamepad_from_id(id + 100), nullptr);
  EXPECT_EQ(gamepad_type(pad), 2);

  // Presses a button near each end of SDL 2's range and pushes an axis to its lowest value, to
  // show that neither is shifted or clipped.
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_PADDLE4, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  // Values set on a virtual joystick reach the gamepad's state only with an update, so the reads
  // have to come after it.
  SDL_GameControllerUpdate();
  EXPECT_TRUE(gamepad_button(pad, 0));
  EXPECT_FALSE(gamepad_button(pad, 1));
  EXPECT_TRUE(gamepad_button(pad, 19));  // SDL 3's left paddle 2 is SDL 2's paddle 4
  for (int misc = 21; misc < kGamepadButtons; ++misc) EXPECT_FALSE(gamepad_button(pad, misc)) << misc;
  EXPECT_FALSE(gamepad_button(pad, -1));
  EXPECT_EQ(gamepad_axis(pad, 1), -32768);
  // Axis 6 is one past the last and must read as centred.
  EXPECT_EQ(gamepad_axis(pad, 6), 0);

  const std::string guid = gamepad_guid(pad);
  EXPECT_EQ(guid.size(), 32u);
  uint16_t vendor = 0, product = 0;
  EXPECT_TRUE(guid_vendor_product(guid, &vendor, &product));
  EXPECT_EQ(vendor, 0x045E);
  EXPECT_EQ(product, 0x028E);
  EXPECT_FALSE(guid_vendor_product("", &vendor, &product));
  EXPECT_EQ(gamepad_serial(pad), "");

  // Events name the gamepad by the same id.
  SDL_Event button{};
  // Built by hand: the conversion looks only at the type and that type's which field.
  button.type = SDL_CONTROLLERBUTTONDOWN;
  button.cbutton.which = SDL_JoystickInstanceID(joystick);
  EXPECT_EQ(event_joystick_id(button), id);
  SDL_Event removed{};
  removed.type = SDL_CONTROLLERDEVICEREMOVED;
  // Instance 0 is the edge case: it must become 1, since 0 is kNoJoystick.
  removed.cdevice.which = 0;
  EXPECT_EQ(event_joystick_id(removed), 1u);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  // A keyboard event names no gamepad, so it must not yield an id from whatever bytes lie there.
  EXPECT_EQ(event_joystick_id(key), kNoJoystick);

  // Undone in reverse order: the pad is closed before its device is detached, and the subsystem
  // stops last.
  SDL_GameControllerClose(pad);
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
