/*
 * Translates SDL 2's keyboard, gamepad and clock values into SDL 3's numbering. Scancodes below
 * kSharedScancodes pass through and the rest go through one table, which serves both directions,
 * the key state and the key names. Gamepad ids are SDL 2's instance ids plus one, and the id
 * functions share that offset so that events, open pads and lookups agree. Nothing is cached: each
 * call asks SDL afresh or computes from its arguments.
 */
#include "platform/sdl/sdl_input.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/sdl/gamepad_numbers.h"

namespace corvane::sdl {
namespace {

constexpr uint64_t kNsPerMs = 1'000'000;

// SDL 2's scancodes above MODE and SDL 3's number for the same key (0: SDL 3 dropped the key).
struct ScancodePair {
  int sdl2, sdl3;
};
// Searched from the top in both directions, and the first match wins. Each SDL 2 number and each
// non-zero SDL 3 number must therefore appear once, or a later row could not be reached.
constexpr ScancodePair kMovedScancodes[] = {
    {258, 267},  // AUDIONEXT -> MEDIA_NEXT_TRACK
    {259, 268},  // AUDIOPREV -> MEDIA_PREVIOUS_TRACK
    {260, 269},  // AUDIOSTOP -> MEDIA_STOP
    {261, 262},  // AUDIOPLAY -> MEDIA_PLAY
    {262, 127},  // AUDIOMUTE -> MUTE
    {263, 272},  // MEDIASELECT -> MEDIA_SELECT
    {264, 0},    // WWW
    {265, 0},    // MAIL
    {266, 0},    // CALCULATOR
    {267, 0},    // COMPUTER
    {268, 280},  // AC_SEARCH
    {269, 281},  // AC_HOME
    {270, 282},  // AC_BACK
    {271, 283},  // AC_FORWARD
    {272, 284},  // AC_STOP
    {273, 285},  // AC_REFRESH
    {274, 286},  // AC_BOOKMARKS
    {275, 0},    // BRIGHTNESSDOWN
    {276, 0},    // BRIGHTNESSUP
    {277, 0},    // DISPLAYSWITCH
    {278, 0},    // KBDILLUMTOGGLE
    {279, 0},    // KBDILLUMDOWN
    {280, 0},    // KBDILLUMUP
    {281, 270},  // EJECT -> MEDIA_EJECT
    {282, 258},  // SLEEP
    {283, 0},    // APP1
    {284, 0},    // APP2
    {285, 266},  // AUDIOREWIND -> MEDIA_REWIND
    {286, 265},  // AUDIOFASTFORWARD -> MEDIA_FAST_FORWARD
    {287, 287},  // SOFTLEFT
    {288, 288},  // SOFTRIGHT
    {289, 289},  // CALL
    {290, 290},  // ENDCALL
};

// SDL 2's buttons are SDL 3's first 21 (south, east, west, north ... the paddles, the touchpad).
constexpr int kSdl2GamepadButtons = SDL_CONTROLLER_BUTTON_MAX;
// Stops the build if SDL's headers count the buttons differently, since gamepad_button passes
// numbers below this limit straight to SDL.
static_assert(kSdl2GamepadButtons == 21);

}  // namespace

uint64_t ticks_ns() { return SDL_GetTicks64() * kNsPerMs; }
// The product is 64-bit: 5000 ms become 5,000,000,000 ns, which no longer fits in 32 bits.
uint64_t event_timestamp_ns(const SDL_Event& event) { return uint64_t(event.common.timestamp) * kNsPerMs; }

// The same number can mean different keys on the two sides: 261 becomes 262, while 262 becomes
// 127. Converting a number twice therefore gives a wrong key. Negative and unlisted codes end at
// 0, like the dropped keys.
int scancode_from_sdl2(int code) {
  if (code >= 0 && code < kSharedScancodes) return code;
  for (const ScancodePair& p : kMovedScancodes)
    if (p.sdl2 == code) return p.sdl3;
  return 0;
}

int scancode_to_sdl2(int code) {
  // Shared numbers return before the table is searched, so 127 stays 127 and does not turn into
  // 262, whose row also names it.
  if (code >= 0 && code < kSharedScancodes) return code;
  for (const ScancodePair& p : kMovedScancodes)
    if (p.sdl3 == code && code != 0) return p.sdl2;
  return 0;
}

bool keyboard_state(uint8_t* out) {
  // Cleared before the video check, so a false result still leaves a full array of released keys.
  std::memset(out, 0, kScancodeCount);
  if (!(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO)) return false;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  if (!keys) return true;
  // Copies only the numbers both versions share, and no more than SDL's array holds. SDL 2's
  // entries from 258 up would land on other keys.
  std::memcpy(out, keys, size_t(std::clamp(count, 0, kSharedScancodes)));
  // Only sets keys and does not clear them. Entry 127 thus reads as held when either the shared
  // MUTE key or SDL 2's 262 is down.
  for (const ScancodePair& p : kMovedScancodes)
    if (p.sdl3 != 0 && p.sdl2 < count && keys[p.sdl2]) out[p.sdl3] = 1;
  return true;
}

std::string key_name(int scancode) {
  // SDL 2 names keys by keycode, so the number goes from SDL 3 scancode to SDL 2 scancode to the
  // current layout's keycode. Numbers without an SDL 2 key stop at 0.
  const int sdl2 = scancode_to_sdl2(scancode);
  if (sdl2 == 0) return "";
  const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(sdl2)));
  return name ? name : "";
}

JoystickId joystick_id_from_sdl2(SDL_JoystickID instance) {
  // SDL 2 reports failure as a negative instance, which becomes kNoJoystick; instance 0 becomes id
  // 1.
  return instance < 0 ? kNoJoystick : JoystickId(instance) + 1;
}

JoystickId event_joystick_id(const SDL_Event& event) {
  // The event is a union, so its type decides which member holds the instance. Added devices fall
  // to the default because their which field is a device index, and adding one to it would give a
  // false id.
  switch (event.type) {
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED: return joystick_id_from_sdl2(event.cdevice.which);
    case SDL_CONTROLLERAXISMOTION: return joystick_id_from_sdl2(event.caxis.which);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: return joystick_id_from_sdl2(event.cbutton.which);
    default: return kNoJoystick;
  }
}

int32_t gamepad_added_index(const SDL_Event& event) { return event.cdevice.which; }

JoystickId gamepad_id(SDL_GameController* gamepad) {
  if (!gamepad) return kNoJoystick;
  return joystick_id_from_sdl2(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad)));
}

SDL_GameController* gamepad_from_id(JoystickId id) {
  // Undoes the plus one. Id 0 has no instance behind it, and larger ids are refused before the
  // cast to SDL's signed 32-bit type.
  if (id == kNoJoystick || id > JoystickId(INT32_MAX)) return nullptr;
  return SDL_GameControllerFromInstanceID(SDL_JoystickID(id - 1));
}

// The USB ids are checked before the type: the adapter comes in as unknown, which the switch would
// turn into a standard pad.
int32_t gamepad_type_from_sdl2(SDL_GameControllerType type, uint16_t vendor, uint16_t product) {
  // SDL 3 has a GameCube type; SDL 2 reports the adapter's ports as unknown controllers.
  if (vendor == kNintendoVendor && product == kGamecubeAdapterProduct) return kSdlTypeGamecube;
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360: return kSdlTypeXbox360;
    case SDL_CONTROLLER_TYPE_XBOXONE: return kSdlTypeXboxOne;
    case SDL_CONTROLLER_TYPE_PS3: return kSdlTypePs3;
    case SDL_CONTROLLER_TYPE_PS4: return kSdlTypePs4;
    case SDL_CONTROLLER_TYPE_PS5: return kSdlTypePs5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return kSdlTypeSwitchPro;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return kSdlTypeJoyconLeft;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return kSdlTypeJoyconRight;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return kSdlTypeJoyconPair;
    // Unknown, virtual, Luna, Stadia, Shield: SDL 3 calls an open gamepad without a type of
    // its own a standard one.
    default: return kSdlTypeStandard;
  }
}

int32_t gamepad_type(SDL_GameController* gamepad) {
  return gamepad_type_from_sdl2(SDL_GameControllerGetType(gamepad), SDL_GameControllerGetVendor(gamepad),
                                SDL_GameControllerGetProduct(gamepad));
}

bool gamepad_button(SDL_GameController* gamepad, int button) {
  // The range check comes before the cast, so SDL is not handed a button number outside its enum.
  if (button < 0 || button >= kSdl2GamepadButtons) return false;
  return SDL_GameControllerGetButton(gamepad, SDL_GameControllerButton(button)) != 0;
}

int16_t gamepad_axis(SDL_GameController* gamepad, int axis) {
  if (axis < 0 || axis >= kGamepadAxes) return 0;
  return SDL_GameControllerGetAxis(gamepad, SDL_GameControllerAxis(axis));
}

std::string gamepad_guid(SDL_GameController* gamepad) {
  // 32 hex digits and the terminating zero.
  std::array<char, 33> text{};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gamepad)), text.data(),
                            int(text.size()));
  return text.data();
}

std::string gamepad_serial(SDL_GameController* gamepad) {
  const char* serial = SDL_GameControllerGetSerial(gamepad);
  // A std::string must not be built from a null pointer, so a missing serial becomes empty text.
  return serial ? serial : "";
}

bool guid_vendor_product(const std::string& guid_text, uint16_t* vendor, uint16_t* product) {
  Uint16 v = 0, p = 0;
  // The two nulls skip GUID fields not needed here. Both outputs are written even when the result
  // is false, so neither pointer may be null.
  SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUIDFromString(guid_text.c_str()), &v, &p, nullptr, nullptr);
  *vendor = v;
  *product = p;
  // One non-zero id is enough for true.
  return v != 0 || p != 0;
}

}  // namespace corvane::sdl
