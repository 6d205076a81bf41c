// The input module: turns the keyboard and gamepads into the four controller ports. Its
// set-up loads controls.ini from the user folder once, logs what it found, builds the
// keyboard bindings and parses the key scripts; each port read finds each port's gamepad,
// keeps merged bindings per port for it, and computes each port's status. One object per run,
// owned by the host; main thread only, no locks. A port read allocates nothing in the steady
// state.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/scripted_input.h"
#include "platform/input/bindings.h"
#include "platform/input/controls_load.h"
#include "platform/input/input_devices.h"
#include "portable/pad_status.h"

inline constexpr size_t kMaxReportedProblems = 40;
inline constexpr size_t kMinKeyboardOverlay = 512;

// The fixed description of the input set-up that the host logs before the window opens.
const char* zarn_input_summary();

struct InputSetup {
  std::string user_folder;  // UTF-8, ending with a separator; empty: no user folder
  std::string key_scripts;  // the value of ZARN_INPUT_KEYS
};

class InputModule {
 public:
  InputModule(InputDevices& devices, InputSetup setup) : devices_(devices), setup_(std::move(setup)) {}

  // The set-up; runs once (later calls and reads do nothing more).
  void init();
  bool initialised() const { return initialised_; }
  // The keys down now were pressed before the game's input began (the setup menu's Enter that
  // started the game): each reads as released until it has been let go, so that it never
  // reaches a port. Keys pressed later, and the scripted keys, are not affected.
  void hold_back_keys_down();
  // One port read (the first one runs the set-up): statuses with analog A and B 0, and
  // whether each port has a controller (the keyboard's port, or a gamepad).
  void read_ports(zarn::pad::PadStatus out[zarn::pad::kPortCount], uint8_t connected[zarn::pad::kPortCount]);

  InputDevices& devices() { return devices_; }
  const ControlsConfig& config() const { return config_; }
  const ControlBindings& keyboard_bindings() const { return keyboard_; }
  uint64_t reads() const { return reads_; }

 private:
  struct PortCache {
    uint32_t gamepad_id = 0;
    ControlBindings merged = ControlBindings{};  // no inputs, default settings
    zarn::pad::PadStatus last;
    uint8_t last_connected = 0;
    bool has_last = false;
  };

  void report_load(const ControlsLoadResult& load);
  // The keyboard with the held-back keys released and the scripted keys of this read pressed.
  KeyboardState adjusted_keyboard(KeyboardState live);
  std::string keyboard_table();
  void read_port(int port, const KeyboardState& keyboard, zarn::pad::PadStatus* out, uint8_t* connected);

  InputDevices& devices_;
  InputSetup setup_;
  bool initialised_ = false;
  ControlsConfig config_;
  ControlBindings keyboard_;
  std::array<PortCache, zarn::pad::kPortCount> ports_;
  uint64_t reads_ = 0;
  std::vector<KeyInputScript> key_scripts_;
  std::vector<int> held_back_;  // scancodes, until each is seen released
  std::vector<uint8_t> overlay_;
};
