// SDL 3's numbers for gamepads as the platform names them over SDL 2: the gamepad type numbers,
// the 26 gamepad buttons, an axis's full travel, and the USB ids of the Nintendo devices whose
// defaults differ. Constants only (no SDL header), for the bindings, the gamepad table and the
// adapter alike; any thread.
#pragma once
#include <cstdint>

// SDL 3's gamepad types.
inline constexpr int32_t kSdlTypeUnknown = 0, kSdlTypeStandard = 1, kSdlTypeXbox360 = 2, kSdlTypeXboxOne = 3,
                         kSdlTypePs3 = 4, kSdlTypePs4 = 5, kSdlTypePs5 = 6, kSdlTypeSwitchPro = 7,
                         kSdlTypeJoyconLeft = 8, kSdlTypeJoyconRight = 9, kSdlTypeJoyconPair = 10,
                         kSdlTypeGamecube = 11;

// SDL 3's gamepad buttons, by position.
enum SdlGamepadButton : int16_t {
  kSdlButtonSouth, kSdlButtonEast, kSdlButtonWest, kSdlButtonNorth, kSdlButtonBack, kSdlButtonGuide, kSdlButtonStart,
  kSdlButtonLeftStick, kSdlButtonRightStick, kSdlButtonLeftShoulder, kSdlButtonRightShoulder, kSdlButtonDpadUp,
  kSdlButtonDpadDown, kSdlButtonDpadLeft, kSdlButtonDpadRight, kSdlButtonMisc1, kSdlButtonRightPaddle1,
  kSdlButtonLeftPaddle1, kSdlButtonRightPaddle2, kSdlButtonLeftPaddle2, kSdlButtonTouchpad, kSdlButtonMisc2,
  kSdlButtonMisc3, kSdlButtonMisc4, kSdlButtonMisc5, kSdlButtonMisc6,
};
inline constexpr int kSdlGamepadButtons = 26;
inline constexpr int kSdlGamepadAxes = 6;

// An axis at full travel; the bindings' settings are fractions of it.
inline constexpr int32_t kFullTravel = 32767;

// Nintendo's USB vendor id, the four-port GameCube controller adapter, and the Switch Online
// GameCube controller (which SDL drives as a Switch Pro controller).
inline constexpr uint16_t kNintendoVendor = 0x057E, kGamecubeAdapterProduct = 0x0337,
                          kGamecubeControllerProduct = 0x2073;
