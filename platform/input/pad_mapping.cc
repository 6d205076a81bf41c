#include "platform/input/pad_mapping.h"

#include "platform/sdl/gamepad_numbers.h"

namespace corvane::pad {
namespace {

using namespace zarn::pad;  // the controller button bits
constexpr uint16_t kA = kButtonA, kB = kButtonB, kX = kButtonX, kY = kButtonY, kStart = kButtonStart, kZ = kButtonZ,
                   kL = kButtonL, kR = kButtonR, kUp = kButtonUp, kDown = kButtonDown, kLeft = kButtonLeft,
                   kRight = kButtonRight;

}  // namespace

KeyboardPortBindings default_keyboard_port() {
  KeyboardPortBindings port;
  for (int i = 0; i < kMappedButtons; ++i) port.buttons[size_t(i)] = {kNoNative, kFileButtonOrder[size_t(i)]};
  for (int a = 0; a < kMappedAxes; ++a) port.axes[size_t(a)] = {kNoNative, uint16_t(a)};
  return port;
}

ButtonMappings default_gamepad_buttons(int32_t sdl_type, uint16_t product) {
  // SDL buttons: 0 south, 1 east, 2 west, 3 north, 4 back, 6 start, 9 and 10 the shoulders,
  // 11 to 14 the d-pad, 22 and 23 misc 3 and 4 (a GameCube pad's L and R).
  if (sdl_type == kSdlTypeXbox360 || sdl_type == kSdlTypeXboxOne)
    return {{{0, kA}, {1, kX}, {2, kB}, {3, kY}, {6, kStart}, {10, kZ}, {kNoNative, kL}, {kNoNative, kR}, {11, kUp},
             {12, kDown}, {13, kLeft}, {14, kRight}}};
  if (sdl_type == kSdlTypeSwitchPro && product == kGamecubeControllerProduct)
    return {{{0, kA}, {1, kX}, {2, kB}, {3, kY}, {6, kStart}, {4, kZ}, {9, kL}, {10, kR}, {11, kUp}, {12, kDown},
             {13, kLeft}, {14, kRight}}};
  if (sdl_type == kSdlTypeGamecube)
    return {{{0, kA}, {1, kX}, {2, kB}, {3, kY}, {6, kStart}, {10, kZ}, {22, kL}, {23, kR}, {11, kUp}, {12, kDown},
             {13, kLeft}, {14, kRight}}};
  return {{{0, kA}, {1, kB}, {2, kX}, {3, kY}, {6, kStart}, {10, kZ}, {kNoNative, kL}, {kNoNative, kR}, {11, kUp},
           {12, kDown}, {13, kLeft}, {14, kRight}}};
}

AxisMappings default_gamepad_axes() {
  // SDL axes: 0 left x, 1 left y (down positive), 2 right x, 3 right y, 4 and 5 the triggers.
  return {{{0, 1, kNoNative, kStickRight},
           {0, -1, kNoNative, kStickLeft},
           {1, -1, kNoNative, kStickUp},
           {1, 1, kNoNative, kStickDown},
           {2, 1, kNoNative, kCstickRight},
           {2, -1, kNoNative, kCstickLeft},
           {3, -1, kNoNative, kCstickUp},
           {3, 1, kNoNative, kCstickDown},
           {4, 1, kNoNative, kTriggerL},
           {5, 1, kNoNative, kTriggerR}}};
}

}  // namespace corvane::pad
