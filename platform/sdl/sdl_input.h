// The input half of the SDL 2 adapter, in SDL 3's terms: the keyboard in SDL 3's scancode
// numbers, gamepads with SDL 3's joystick ids, types, 26 buttons and 6 axes, GUID texts and the
// nanosecond clock of SDL 3's events. Main thread, like the SDL calls behind it, except the pure
// conversions (scancodes, types, GUID texts), which are safe from any thread.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

namespace corvane::sdl {

// ---- Clock ----------------------------------------------------------------------------------
// SDL 3 stamps events in nanoseconds; SDL 2 in milliseconds.
uint64_t ticks_ns();
uint64_t event_timestamp_ns(const SDL_Event& event);

// ---- Keyboard in SDL 3's scancode numbers ---------------------------------------------------
inline constexpr int kScancodeCount = 512;
// SDL 2 numbers the scancodes up to MODE (257) as SDL 3 does; its media and application keys
// above have other numbers, mapped here where SDL 3 has the key.
inline constexpr int kSharedScancodes = 258;
// SDL 3's scancode for an SDL 2 one; 0 (unknown) where SDL 3 has no such key.
int scancode_from_sdl2(int sdl2_scancode);
// SDL 2's scancode for an SDL 3 one; 0 where SDL 2 has no such key.
int scancode_to_sdl2(int sdl3_scancode);
// Copies SDL's key state into `out` (kScancodeCount bytes, non-zero = held), SDL 3 numbering.
// False, with every key released, while SDL's video subsystem (and so the window's keyboard)
// is not running.
bool keyboard_state(uint8_t* out);
// The name of the key at an SDL 3 scancode on the current layout; "" when it has none.
std::string key_name(int scancode);

// ---- Gamepads -------------------------------------------------------------------------------
// SDL 3's joystick ids start at 1, so 0 can mean "none"; SDL 2's instance ids start at 0. The
// adapter hands out SDL 2's instance id + 1 everywhere.
using JoystickId = uint32_t;
inline constexpr JoystickId kNoJoystick = 0;
inline constexpr int kGamepadButtons = 26;  // SDL 3's; SDL 2 has the first 21 (to the touchpad)
inline constexpr int kGamepadAxes = 6;

JoystickId joystick_id_from_sdl2(SDL_JoystickID instance);
// The id of the gamepad an SDL event names: removed and remapped devices, axis and button
// events. (An added device is named by its device index: `gamepad_added_index`.)
JoystickId event_joystick_id(const SDL_Event& event);
int32_t gamepad_added_index(const SDL_Event& event);

JoystickId gamepad_id(SDL_GameController* gamepad);
// The open gamepad with this id; null when there is none.
SDL_GameController* gamepad_from_id(JoystickId id);
// SDL 3's gamepad type number (1 standard, 2 Xbox 360, ... 7 Switch Pro, 11 GameCube) for
// SDL 2's type and the USB ids.
int32_t gamepad_type_from_sdl2(SDL_GameControllerType type, uint16_t vendor, uint16_t product);
int32_t gamepad_type(SDL_GameController* gamepad);
// Buttons in SDL 3's numbering, 0 to 25; those SDL 2 lacks (21 to 25) read as released.
bool gamepad_button(SDL_GameController* gamepad, int button);
int16_t gamepad_axis(SDL_GameController* gamepad, int axis);
// SDL's GUID of the gamepad as 32 lower-case hex digits.
std::string gamepad_guid(SDL_GameController* gamepad);
// "" when SDL knows none.
std::string gamepad_serial(SDL_GameController* gamepad);
// The USB ids inside a GUID text; false when the text is no GUID SDL can read ids from.
bool guid_vendor_product(const std::string& guid_text, uint16_t* vendor, uint16_t* product);

}  // namespace corvane::sdl
