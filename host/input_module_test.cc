// The input module's set-up and port reads on hand-driven devices, with the log read back.
#include "host/input_module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/input/input_test_support.h"
#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

using zarn::pad::PadStatus;
using zarn::testing::FakeDevices;
using zarn::testing::LogCapture;
using zarn::testing::TempDir;

constexpr int kReturn = 40, kRight = 79;

struct Reads {
  PadStatus status[4];
  uint8_t connected[4];
};
Reads read(InputModule& m) {
  Reads r;
  m.read_ports(r.status, r.connected);
  return r;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Saves and restores the trace mask around a test that turns a kind on.
struct TraceOn {
  explicit TraceOn(LogKind kind) : saved(zarn_trace_mask.load()) { zarn_trace_mask |= 1u << uint32_t(kind); }
  ~TraceOn() { zarn_trace_mask = saved; }
  uint32_t saved;
};

TEST(InputModule, DefaultsWithoutAUserFolder) {
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {});
  const Reads r = read(m);  // the first read runs the set-up
  EXPECT_TRUE(m.initialised());
  EXPECT_EQ(r.connected[0], 1);  // the keyboard's port, although no key is held
  EXPECT_EQ(r.status[0], PadStatus{});
  for (int p = 1; p < 4; ++p) EXPECT_EQ(r.connected[p], 0) << p;

  const std::string text = log.text();
  EXPECT_NE(text.find("[platform] input: no user folder: default mappings\n"), std::string::npos) << text;
  // The table names each key by position and, in brackets, as the layout has it.
  EXPECT_NE(text.find("input: keyboard on port 1 (QWERTY positions; in brackets, the key on this keyboard): A = X "
                      "[X]; B = Z [Z]; X = C [C]; Y = S [S]; Z = D [D]; L = Q [A]; R = W [W]; START = RETURN [?]; "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("input: SDL gamepads assigned by Corvane; mappings of a standard gamepad: A = SOUTH; B = EAST; "),
            std::string::npos);
  EXPECT_NE(text.find("; button thresholds: trigger 95.068%, stick 50%\n"), std::string::npos);

  // The set-up runs once.
  m.init();
  read(m);
  EXPECT_EQ(log.count("input: no user folder"), 1);
  EXPECT_EQ(m.reads(), 2u);
}

// The line the host logs before the window opens names the default keys of the key table.
TEST(InputModule, TheSummaryNamesTheDefaultKeys) {
  EXPECT_STREQ(zarn_input_summary(),
               "input: keyboard and SDL gamepads, mappings read from controls.ini (user folder; default, QWERTY "
               "positions: stick = arrows, C-stick = I/J/K/L, A = X, B = Z, X = C, Y = S, Z = D, START = Enter, L = Q, "
               "R = W, analog triggers = A and E, D-pad = T/F/G/H); path and effective table right after the window "
               "opens");
}

TEST(InputModule, UserFolderFileAndItsProblems) {
  TempDir dir;
  std::string folder = dir.path() + "/";
  std::string text = "[keyboard]\nport = 0\n";
  for (int i = 0; i < 45; ++i) text += "nonsense\n";
  write(folder + "controls.ini", text);
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {folder, ""});
  m.init();
  const std::string out = log.text();
  EXPECT_NE(out.find("input: " + folder + "controls.ini: read\n"), std::string::npos) << out;
  EXPECT_EQ(log.count("controls.ini, line "), 40);
  EXPECT_NE(out.find("controls.ini, line 42: \"nonsense\": missing \"=\" (line ignored)\n"), std::string::npos);
  EXPECT_EQ(out.find("controls.ini, line 43:"), std::string::npos);
  EXPECT_NE(out.find("controls.ini: ... and 5 more problems\n"), std::string::npos);
  EXPECT_NE(out.find("controls.ini: 45 problem(s); the faulty entries keep their default value\n"), std::string::npos);
  EXPECT_NE(out.find("input: keyboard disabled (port = 0)\n"), std::string::npos);
  const Reads r = read(m);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(r.connected[p], 0) << p;

  // An absent file is created, and the line says so.
  TempDir fresh;
  LogCapture log2;
  InputModule created(devices, {fresh.path() + "/", ""});
  created.init();
  EXPECT_EQ(log2.count("controls.ini: absent: created with the default values\n"), 1) << log2.text();

  // A file that cannot be used: the reason follows the status.
  TempDir folder_in_the_way;
  std::filesystem::create_directory(folder_in_the_way.path() + "/controls.ini");
  LogCapture log3;
  InputModule refused(devices, {folder_in_the_way.path() + "/", ""});
  refused.init();
  EXPECT_EQ(log3.count("controls.ini: not read: default values; not a file: default values\n"), 1) << log3.text();
}

TEST(InputModule, GamepadsComeAndGoPerPort) {
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {});
  FakeDevices::Pad pad;
  pad.id = 7;
  pad.info = {kSdlTypeXboxOne, 0x045E, 0x02EA, "Pad \"one\"\n"};  // the device names itself
  pad.state.buttons[0] = 1;  // SOUTH: A
  pad.state.buttons[1] = 1;  // EAST: X on an Xbox gamepad
  devices.pads[2] = pad;
  Reads r = read(m);
  EXPECT_EQ(r.connected[2], 1);
  EXPECT_EQ(r.status[2].buttons, zarn::pad::kButtonA | zarn::pad::kButtonX);
  EXPECT_NE(log.text().find("input: port 3: gamepad \"Pad \\\"one\\\"\\x0a\" (SDL type 3, 045E:02EA, section [gamepad.xbox]): "
                            "A = SOUTH; B = WEST; X = EAST; "),
            std::string::npos)
      << log.text();
  read(m);
  EXPECT_EQ(devices.info_requests, 1);  // the merged bindings are kept while the id stays

  devices.pads[2].id = 0;
  r = read(m);
  read(m);
  EXPECT_EQ(r.connected[2], 0);
  EXPECT_EQ(r.status[2], PadStatus{});
  EXPECT_EQ(log.count("input: port 3: gamepad removed\n"), 1);
  devices.pads[2].id = 8;  // the same device back under a new id
  read(m);
  EXPECT_EQ(log.count("input: port 3: gamepad \""), 2);
  EXPECT_EQ(devices.info_requests, 2);

  // The keyboard's port also reads its gamepad; both add up.
  devices.pads[0] = pad;
  devices.hold(kRight);
  r = read(m);
  EXPECT_EQ(r.status[0].stick_x, 127);
  EXPECT_EQ(r.status[0].buttons, zarn::pad::kButtonA | zarn::pad::kButtonX);
}

TEST(InputModule, TracedReadsWriteOneLinePerChange) {
  TraceOn trace(LogKind::pad);
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {});
  read(m);
  devices.hold(kReturn);
  for (int i = 0; i < 5; ++i) read(m);
  devices.hold(kReturn, false);
  for (int i = 0; i < 5; ++i) read(m);
  const std::string out = log.text();
  EXPECT_EQ(log.count("[pad] input: port 1 "), 3) << out;
  EXPECT_NE(out.find("[pad] input: port 1 (read 1): connected buttons 0000 stick 0,0 C-stick 0,0 triggers 0,0\n"),
            std::string::npos);
  EXPECT_NE(out.find("[pad] input: port 1 (read 2): connected buttons 1000 "), std::string::npos);
  EXPECT_NE(out.find("[pad] input: port 1 (read 7): connected buttons 0000 "), std::string::npos);
  EXPECT_EQ(log.count("[pad] input: port 2 (read 1): empty buttons 0000"), 1);
}

TEST(InputModule, KeyScriptsHoldKeysForRangesOfReads) {
  LogCapture log;
  FakeDevices devices;
  devices.keyboard_present = false;  // no window: the scripted keys still reach the keyboard's port
  InputModule m(devices, {"", "5:RETURN;0:RETURN;5x:RETURN;5:RETURN:0;5:NOSUCHKEY;;20:kp_enter+right:2:9;30:"});
  std::vector<uint64_t> start_held, right_held;
  for (uint64_t r = 1; r <= 30; ++r) {
    const Reads now = read(m);
    if (now.status[0].buttons & zarn::pad::kButtonStart) start_held.push_back(r);
    if (now.status[0].stick_x == 127) right_held.push_back(r);
  }
  EXPECT_EQ(start_held, (std::vector<uint64_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_TRUE(right_held == (std::vector<uint64_t>{20, 21})) << right_held.size();
  const std::string out = log.text();
  EXPECT_NE(out.find("ZARN_INPUT_KEYS: keys RETURN held at reads 5 to 14\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ZARN_INPUT_KEYS: keys kp_enter+right held at reads 20 to 21\n"), std::string::npos);
  for (const char* bad : {"0:RETURN", "5x:RETURN", "5:RETURN:0", "5:NOSUCHKEY", "30:"}) {
    EXPECT_EQ(log.count(std::string("ZARN_INPUT_KEYS: \"") + bad + "\" invalid (READ:KEY+KEY[:COUNT]): ignored\n"), 1)
        << bad;
  }
  EXPECT_EQ(log.count("ZARN_INPUT_KEYS: input #1 applied (read 5)\n"), 1);
  EXPECT_EQ(log.count("ZARN_INPUT_KEYS: input #2 applied (read 20)\n"), 1);
  EXPECT_EQ(log.count("applied"), 2);
}

TEST(InputModule, KeyScriptsPressNothingWithTheKeyboardOff) {
  TempDir dir;
  write(dir.path() + "/controls.ini", "[keyboard]\nport = 0\n");
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {dir.path() + "/", "1:RETURN"});
  const Reads r = read(m);
  EXPECT_EQ(r.status[0], PadStatus{});
  EXPECT_EQ(r.connected[0], 0);
  EXPECT_EQ(log.count("ZARN_INPUT_KEYS: input #1 applied (read 1)\n"), 1);
}

TEST(InputModule, ScriptedKeysJoinTheLiveKeys) {
  FakeDevices devices;
  devices.hold(kRight);
  InputModule m(devices, {"", "1:UP"});
  const Reads r = read(m);
  EXPECT_EQ(r.status[0].stick_x, 127);
  EXPECT_EQ(r.status[0].stick_y, 127);
}

}  // namespace

// The setup menu's Enter is still down when the game's input begins: it never reaches the
// port, while keys pressed afterwards, the same key pressed again and the scripted keys do.
TEST(InputModule, KeysHeldAtTheHandOverReachNoPortUntilReleased) {
  LogCapture log;
  FakeDevices devices;
  InputModule m(devices, {"", "3:RETURN:1"});
  m.init();
  devices.hold(kReturn);
  m.hold_back_keys_down();
  EXPECT_EQ(log.count("input: keys held when the game's input began, ignored until released: RETURN\n"), 1)
      << log.text();
  std::vector<uint64_t> start_held;
  auto read_and_note = [&] {
    const Reads r = read(m);
    if (r.status[0].buttons & zarn::pad::kButtonStart) start_held.push_back(m.reads());
    return r;
  };
  read_and_note();
  devices.hold(kRight);  // pressed after the hand-over
  EXPECT_EQ(read_and_note().status[0].stick_x, 127);
  read_and_note();  // read 3: the script presses RETURN for one read
  for (int i = 0; i < 3; ++i) read_and_note();
  EXPECT_EQ(start_held, std::vector<uint64_t>{3});
  devices.hold(kReturn, false);
  read_and_note();
  devices.hold(kReturn);  // a new press
  read_and_note();
  EXPECT_EQ(start_held, (std::vector<uint64_t>{3, 8}));
}
