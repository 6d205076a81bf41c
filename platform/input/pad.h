// The platform layer's controller bindings and rumble (corvane::pad): one keyboard binding set
// per port from keyboard_bindings.dat, one mapping per gamepad from its mapping file (loaded the
// first time the pad layer looks at the gamepad's port), and the game's motor commands carried
// to the gamepad on a port with the mapping's strengths. Both files come from the configuration
// folder and are only read. Main thread only.
#pragma once
#include <cstdint>

#include "platform/input/gamepad.h"
#include "platform/input/pad_mapping.h"

namespace corvane::pad {

// The console SDK's motor commands.
enum MotorCommand : uint32_t { kMotorStop = 0, kMotorRumble = 1, kMotorStopHard = 2 };

// Once: the default keyboard bindings, keyboard_bindings.dat over them, and the "corvane.pad"
// input layer. Always true. The window start-up calls it before controls.ini is read.
bool initialize();
// Port 0..3 (any other port: the defaults).
const KeyboardPortBindings& keyboard_bindings_for_port(int port);

// The gamepad's defaults (once) and its mapping file. Nothing for a gamepad on no port or
// without a configuration folder: it stays unloaded.
void load_mapping(gamepad::GamepadRecord& record);
void load_mapping_once(gamepad::GamepadRecord& record);
// The default buttons for the gamepad's type and product.
void default_buttons(gamepad::GamepadRecord& record);

// A motor command for the gamepad on the port; nothing when there is none. A GameCube adapter
// gets SDL's on/off convention, any other gamepad the mapping's strengths.
void control_motor(int port, uint32_t command);

}  // namespace corvane::pad
