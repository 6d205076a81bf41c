// The controller layer's gamepad table, as far as the window core needs it: SDL's joystick,
// haptic, gamepad and sensor subsystems started at the first event poll, gamepads opened when
// SDL reports them and closed when they go, rumble stopped at shutdown. Port assignment and the
// bindings build on this table. Main thread only.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

namespace corvane::gamepad {

// The instance id of a gamepad that could not be opened (or is ignored).
constexpr uint32_t kNoGamepad = 0xFFFFFFFFu;

// Starts the subsystems; a failure is fatal ("Failed to initialize SDL subsystems: {}").
void initialize();
bool initialized();
// SDL 2 reports an added gamepad by device index: opens it and records it; returns its joystick
// instance id, or kNoGamepad when it cannot be opened.
uint32_t controller_added(int32_t device_index);
void controller_removed(uint32_t instance_id);
// Stops rumble on every open gamepad and closes them.
void shutdown();

// The open gamepad with this instance id; null when there is none.
SDL_GameController* find(uint32_t instance_id);
size_t open_count();

}  // namespace corvane::gamepad
