// Scripted input for automated runs, read once from the environment at start-up:
//   ZARN_INPUT         "T:BUTTONS[:SECONDS];..."   port 0's buttons held during emulated time
//   ZARN_INPUT_FRAMES  "N:BUTTONS[:COUNT];..."     port 0's buttons and full stick deflections
//                                                  held while the game builds images N..
//   ZARN_INPUT_KEYS    "READ:KEY+KEY[:COUNT];..."  keyboard keys held during port reads
// Parsing logs each entry (kind platform); applying marks each entry's first use. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portable/pad_status.h"

struct TimedInputScript {
  double start = 0;        // emulated seconds at which the buttons go down
  double duration = 0.2;   // seconds they stay down
  uint16_t buttons = 0;
};

struct FrameInputScript {
  uint64_t first_frame = 0;
  uint64_t frame_count = 10;
  uint16_t buttons = 0;
  bool applied = false;
  // +127, -127, or 0 to leave the live value.
  int8_t stick_x = 0, stick_y = 0, cstick_x = 0, cstick_y = 0;
};

struct KeyInputScript {
  uint64_t first_read = 0;  // 1 is the first port read
  uint64_t read_count = 10;
  std::vector<int32_t> keys;  // SDL 3 scancodes, in the order written
  bool applied = false;
};

// "A+START": the named buttons' bits; stick names add nothing; other parts are logged and
// skipped. Names are exact and case-sensitive, and nothing is trimmed.
uint16_t zarn_input_parse_buttons(std::string_view text);

std::vector<TimedInputScript> zarn_input_parse_timed_scripts(std::string_view value);
std::vector<FrameInputScript> zarn_input_parse_frame_scripts(std::string_view value);
std::vector<KeyInputScript> zarn_input_parse_key_scripts(std::string_view value);

// Port 0 of a refresh: the timed entries active at `seconds` and the frame entries active for
// image `image` OR their buttons in (frame entries also set their stick values) and connect
// the port. `vi_fields` is for the log line of a frame entry's first use.
void zarn_input_apply_timed_scripts(const std::vector<TimedInputScript>& scripts, double seconds,
                                    zarn::pad::PadStatus* pad, uint8_t* connected);
void zarn_input_apply_frame_scripts(std::vector<FrameInputScript>& scripts, uint64_t image, uint64_t vi_fields,
                                    zarn::pad::PadStatus* pad, uint8_t* connected);
// Marks the keys of the entries active at port read `read` in `keys` (one byte per scancode).
void zarn_input_apply_key_scripts(std::vector<KeyInputScript>& scripts, uint64_t read, uint8_t* keys,
                                  size_t key_count);
