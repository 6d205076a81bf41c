// The title's controller program through the real program: tamblin runs the extracted title on
// the cycle clock with the boot clock at 0, so the time base the title prints is emulated time
// since boot, and scripted input must show in port 0's printed status at the reads and times
// the variables name. The title reads once per video field; its reads are port reads 2, 3 ...
// (PADInit's probe is read 1). tamblin_virtual_pad is tamblin with an SDL virtual gamepad
// plugged in: its buttons reach the port reads and the title's motor commands reach it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/run_program.h"
#include "host/testing/forged_text.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::Outcome;
using zarn::testing::required_env;

constexpr double kFieldMs = 1000.0 / 59.94;  // NTSC field

// One printed change of port 0: the title's field, time and status text.
struct Change {
  unsigned field = 0, ms = 0;
  std::string status;
};

struct TitleRun {
  Outcome outcome;
  std::string first;            // the status at the first read
  std::vector<Change> changes;  // every later change
};

TitleRun run_title(const std::string& user, const std::string& vars, const char* program = "TAMBLIN") {
  zarn::testing::TempFolder tmp;
  TitleRun r;
  r.outcome = zarn::testing::run_program(
      required_env(program), "--disc '" + required_env("TITLE_DISC") + "' --clock cycles --max-blocks 400000000", tmp.path(),
      "ZARN_RTC=0 ZARN_USER_DIR='" + user + "' " + vars);
  std::istringstream out(r.outcome.out);
  for (std::string line; std::getline(out, line);) {
    Change c;
    char status[200] = {};
    if (std::sscanf(line.c_str(), "pad: field %u, %u ms: %199[^\n]", &c.field, &c.ms, status) == 3) {
      c.status = status;
      r.changes.push_back(c);
    } else if (line.rfind("pad: port 0 ", 0) == 0) {
      r.first = line.substr(5);
    }
  }
  return r;
}

std::string connected(const char* rest) { return std::string("port 0 connected: ") + rest; }
const char* const kIdle = "buttons 0000 stick 0,0 C-stick 0,0 triggers 0,0";

class PadTitle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (required_env("TITLE_DISC").empty()) GTEST_SKIP();
  }
  zarn::testing::TempFolder user;
};

TEST_F(PadTitle, KeyboardPortWithoutInputStaysIdle) {
  const TitleRun r = run_title(user.path(), "");
  EXPECT_EQ(r.outcome.code, 0) << r.outcome.out << r.outcome.err;
  EXPECT_EQ(r.first, connected(kIdle)) << r.outcome.out;
  EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
  EXPECT_NE(r.outcome.out.find("pad: 120 fields read\n"), std::string::npos);
  const std::string& err = r.outcome.err;
  EXPECT_NE(err.find("native PAD: 10 functions replaced, missing: none"), std::string::npos) << err;
  EXPECT_NE(err.find("input: " + user.path() + "/controls.ini: absent: created with the default values\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(user.path() + "/controls.ini"));
}

TEST_F(PadTitle, TimedScriptPressesFromItsStartForItsDuration) {
  const TitleRun r = run_title(user.path(), "ZARN_INPUT='1.5:A+START'");
  EXPECT_NE(r.outcome.err.find("scripted input: t=1.50 s, buttons 1100, 0.20 s\n"), std::string::npos)
      << r.outcome.err;
  EXPECT_EQ(r.first, connected(kIdle));
  ASSERT_EQ(r.changes.size(), 2u) << r.outcome.out;
  const Change& down = r.changes[0];
  const Change& up = r.changes[1];
  EXPECT_EQ(down.status, connected("buttons 1100 stick 0,0 C-stick 0,0 triggers 0,0"));
  EXPECT_EQ(up.status, connected(kIdle));
  // The first read after the first field at or past 1.5 s, and the same at 1.7 s.
  EXPECT_GE(down.ms, 1500u);
  EXPECT_LT(down.ms, 1500u + unsigned(kFieldMs) + 1);
  EXPECT_GE(up.ms, 1700u);
  EXPECT_LT(up.ms, 1700u + unsigned(kFieldMs) + 1);
  // 0.2 s is twelve fields (0.2 x 59.94 = 11.99), give or take the one the edges fall in.
  EXPECT_GE(up.field - down.field, 11u);
  EXPECT_LE(up.field - down.field, 13u);

  // The same run again gives the same reads and times, and so does the entry with its length
  // written out and a further field, which is ignored.
  for (const char* value : {"1.5:A+START", "1.5:A+START:0.2:extra"}) {
    SCOPED_TRACE(value);
    const TitleRun again = run_title(user.path(), std::string("ZARN_INPUT='") + value + "'");
    ASSERT_EQ(again.changes.size(), 2u) << again.outcome.err;
    EXPECT_EQ(again.changes[0].field, down.field);
    EXPECT_EQ(again.changes[0].ms, down.ms);
    EXPECT_EQ(again.changes[1].ms, up.ms);
  }
}

TEST_F(PadTitle, KeyScriptHoldsAKeyForItsReads) {
  // Reads 30 to 39 are the title's fields 28 to 37: START through the keyboard's bindings.
  const TitleRun r = run_title(user.path(), "ZARN_INPUT_KEYS='30:RETURN:10;0:RETURN'");
  EXPECT_NE(r.outcome.err.find("ZARN_INPUT_KEYS: keys RETURN held at reads 30 to 39\n"), std::string::npos)
      << r.outcome.err;
  EXPECT_NE(r.outcome.err.find("ZARN_INPUT_KEYS: \"0:RETURN\" invalid (READ:KEY+KEY[:COUNT]): ignored\n"),
            std::string::npos);
  EXPECT_NE(r.outcome.err.find("ZARN_INPUT_KEYS: input #1 applied (read 30)\n"), std::string::npos);
  ASSERT_EQ(r.changes.size(), 2u) << r.outcome.out;
  EXPECT_EQ(r.changes[0].field, 28u);
  EXPECT_EQ(r.changes[0].status, connected("buttons 1000 stick 0,0 C-stick 0,0 triggers 0,0"));
  EXPECT_EQ(r.changes[1].field, 38u);
  EXPECT_EQ(r.changes[1].status, connected(kIdle));
}

TEST_F(PadTitle, FrameScriptActsOnTheImageBeingBuilt) {
  // The title presents no image, so the game is building image 1 throughout: an entry from
  // image 1 acts from the first read on, one from image 2 never.
  const TitleRun r = run_title(user.path(), "ZARN_INPUT_FRAMES='1:B+SRIGHT+CDOWN:5;2:X'");
  EXPECT_EQ(r.first, connected("buttons 0200 stick 127,0 C-stick 0,-127 triggers 0,0")) << r.outcome.out;
  EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
  EXPECT_NE(r.outcome.err.find("frame-scripted input: frame 1, buttons 0200, 5 frames\n"), std::string::npos)
      << r.outcome.err;
  EXPECT_NE(r.outcome.err.find("scripted input applied (no. 1, frame 1, VI field "), std::string::npos);
  EXPECT_EQ(r.outcome.err.find("scripted input applied (no. 2"), std::string::npos);
}

TEST_F(PadTitle, ControlsIniDecidesTheKeyboardPort) {
  {
    std::ofstream ini(user.path() + "/controls.ini");
    ini << "[keyboard]\nport = 0\nbogus line\n";
  }
  // Without the keyboard port 0 has no controller at PADInit, so it never delivers: a timed
  // script connects the hook's port, but the game's port stays off until a new probe.
  const TitleRun r = run_title(user.path(), "ZARN_INPUT='0.5:A:1'");
  EXPECT_EQ(r.first, "port 0 no controller: buttons 0000 stick 0,0 C-stick 0,0 triggers 0,0") << r.outcome.out;
  EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
  const std::string& err = r.outcome.err;
  EXPECT_NE(err.find("controls.ini: read\n"), std::string::npos) << err;
  EXPECT_NE(err.find("controls.ini, line 3: \"bogus line\": missing \"=\" (line ignored)\n"), std::string::npos);
  EXPECT_NE(err.find("input: keyboard disabled (port = 0)\n"), std::string::npos);
}

// A command line with no input after "=" unassigns the command, as the file's format has it (a
// comment cut from the value, a lone comma and a bare "=" alike), and says so with its line; it
// is no problem (nothing keeps a default), and "NONE" written out is said by nothing.
TEST_F(PadTitle, ACommandLeftWithoutInputIsUnassignedAndSaidWithItsLine) {
  const struct {
    const char* line;     // in the file, in this order
    const char* command;  // the command said unassigned, or null
  } lines[] = {
      {"[keyboard]", nullptr}, {"A =", "A"}, {"B = ; jump", "B"}, {"X = ,", "X"},
      {"Y = NONE", nullptr}, {"[gamepad]", nullptr}, {"START =", "START"},
  };
  {
    std::ofstream ini(user.path() + "/controls.ini");
    for (const auto& l : lines) ini << l.line << "\n";
  }
  zarn::testing::TempFolder tmp;
  const Outcome r = zarn::testing::run_program(required_env("TAMBLIN"),
                                               "--disc '" + required_env("TITLE_DISC") + "' --max-blocks 100000",
                                               tmp.path(), "ZARN_USER_DIR='" + user.path() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  int said = 0;
  for (size_t n = 0; n < std::size(lines); ++n) {
    SCOPED_TRACE(lines[n].line);
    const std::string line = "controls.ini, line " + std::to_string(n + 1) + ": ";
    if (!lines[n].command) {
      EXPECT_EQ(zarn::testing::count_of(r.err, line), 0) << r.err;
      continue;
    }
    ++said;
    const std::string command = lines[n].command;
    EXPECT_EQ(zarn::testing::count_of(r.err, line + command + ": no input after \"=\": the command is not assigned (as "
                                                 "with \"" + command + " = NONE\")\n"),
              1)
        << r.err;
  }
  EXPECT_EQ(zarn::testing::count_of(r.err, "controls.ini, line "), said) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "problem(s)"), 0) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, ": A = NONE; B = NONE; X = NONE; Y = NONE; Z = D [D]"), 1) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "; START = NONE; "), 1) << r.err;
}

TEST_F(PadTitle, AGamepadsButtonsReachThePortReadsAndItsMotorRuns) {
  // tamblin_virtual_pad: an Xbox 360 pad holding its south button and its left stick right.
  const TitleRun r = run_title(user.path(), "", "TAMBLIN_VIRTUAL_PAD");
  EXPECT_EQ(r.outcome.code, 0) << r.outcome.out << r.outcome.err;
  EXPECT_EQ(r.first, connected("buttons 0100 stick 127,0 C-stick 0,0 triggers 0,0")) << r.outcome.out;
  EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
  // The title runs the motor while A is held and stops it hard at its end.
  const std::string& out = r.outcome.out;
  const size_t on = out.find("virtual pad: rumble 32767 32767\n");
  EXPECT_NE(on, std::string::npos) << out;
  EXPECT_NE(out.find("virtual pad: rumble 0 0\n", on), std::string::npos) << out;
  const std::string& err = r.outcome.err;
  EXPECT_NE(err.find("Added controller 'Title test pad' (instance 1, vid 045e, pid 028e, type 2)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("input: port 1: gamepad \"Title test pad\" (SDL type 2, 045E:028E, section [gamepad.xbox])"),
            std::string::npos)
      << err;

  // Without the keyboard, the gamepad alone connects port 0.
  {
    std::ofstream ini(user.path() + "/controls.ini");
    ini << "[keyboard]\nport = 0\n";
  }
  const TitleRun alone = run_title(user.path(), "", "TAMBLIN_VIRTUAL_PAD");
  EXPECT_EQ(alone.first, connected("buttons 0100 stick 127,0 C-stick 0,0 triggers 0,0")) << alone.outcome.out;
}

// On a real backend the first frame stays open until the title's first display copy, so the
// first event pump comes only then (about 0.5 s in), long after PADInit's probe: the pad that
// was plugged in at launch must be known to the start-up itself. With the keyboard off it alone
// connects port 0 at that probe.
TEST_F(PadTitle, APadPluggedInAtLaunchIsThereAtTheFirstProbe) {
  {
    std::ofstream ini(user.path() + "/controls.ini");
    ini << "[keyboard]\nport = 0\n";
  }
  const TitleRun r = run_title(user.path(), "ZARN_BACKEND=vulkan", "TAMBLIN_VIRTUAL_PAD");
  EXPECT_EQ(r.outcome.code, 0) << r.outcome.out << r.outcome.err;
  EXPECT_NE(r.outcome.err.find("graphics backend: Vulkan in use"), std::string::npos) << r.outcome.err;
  EXPECT_EQ(r.first, connected("buttons 0100 stick 127,0 C-stick 0,0 triggers 0,0")) << r.outcome.out;
  EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
  // SDL reports the arrival again at the first pump: the table knows the pad, it is added once.
  size_t added = 0;
  for (size_t at = 0; (at = r.outcome.err.find("Added controller 'Title test pad'", at)) != std::string::npos; ++at)
    ++added;
  EXPECT_EQ(added, 1u) << r.outcome.err;
}

// SDL 2 refuses to set a hint whose variable is set in the environment, even to the value the
// program wants, and reads the variable itself: a player who keeps one of these for other SDL
// programs still plays, with one line that says the environment's value stands.
TEST_F(PadTitle, APlayersOwnSdlVariableStandsAndTheGameRuns) {
  struct Case {
    const char* assignment;
    const char* also;  // what makes the program set that hint
  };
  const Case cases[] = {
      {"SDL_MOUSE_TOUCH_EVENTS=0", ""},
      {"SDL_TOUCH_MOUSE_EVENTS=1", ""},
      {"SDL_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE=1", ""},
      {"SDL_GAMECONTROLLER_USE_BUTTON_LABELS=1", ""},
      // Set by the host before the platform starts, for a window that must not take the focus.
      {"SDL_WINDOW_NO_ACTIVATION_WHEN_SHOWN=0", "ZARN_WINDOW=background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    const std::string text = c.assignment;
    const std::string name = text.substr(0, text.find('=')), value = text.substr(text.find('=') + 1);
    const TitleRun r = run_title(user.path(), text + " " + c.also);
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.err;
    EXPECT_EQ(r.first, connected(kIdle)) << r.outcome.out;
    EXPECT_NE(r.outcome.out.find("pad: 120 fields read\n"), std::string::npos) << r.outcome.out;
    const std::string line = "Corvane warning (corvane::window): " + name + " is set by the environment (\"" + value +
                             "\"): that value stands\n";
    const size_t at = r.outcome.err.find(line);
    EXPECT_NE(at, std::string::npos) << r.outcome.err;
    EXPECT_EQ(r.outcome.err.find(line, at + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(r.outcome.err.find("Error setting"), std::string::npos) << r.outcome.err;
  }
}

// controller_ports.dat in the data folder: port preferences, each port's kind with an SDL GUID
// text and no serial (the platform layer's version-2 file).
std::string port_preferences_file(const std::vector<std::pair<uint8_t, std::string>>& ports) {
  auto u32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  std::string bytes = "CPRT";
  u32(bytes, 2);
  for (const auto& [kind, guid] : ports) {
    bytes += char(kind);
    u32(bytes, uint32_t(guid.size()));
    bytes += guid;
    u32(bytes, 0);
  }
  return bytes;
}

// The virtual pad is on port 0 by SDL's choice. A preference that keeps port 0 free of gamepads,
// or that waits on port 0 for a controller that is not plugged in, takes it off port 0 and puts
// it on no other port: with the keyboard off, the game's port 0 has no controller and the input
// module finds the gamepad on none of the four ports.
TEST_F(PadTitle, AGamepadThePreferencesTakeOffItsPortReachesNoPort) {
  {
    std::ofstream ini(user.path() + "/controls.ini");
    ini << "[keyboard]\nport = 0\n";
  }
  struct Case {
    const char* what;
    uint8_t kind;      // of port 0: 1 keep free, 2 the preferred controller
    const char* guid;  // of the preferred controller
  } cases[] = {
      {"port 0 kept free", 1, ""},
      {"port 0 waits for another controller", 2, "030000005e040000ea02000000007801"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zarn::testing::TempFolder data;
    std::ofstream(data.path() + "/controller_ports.dat", std::ios::binary)
        << port_preferences_file({{c.kind, c.guid}, {0, ""}, {0, ""}, {0, ""}});
    const TitleRun r = run_title(user.path(), "ZARN_DATA_DIR='" + data.path() + "'", "TAMBLIN_VIRTUAL_PAD");
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.out << r.outcome.err;
    const std::string& err = r.outcome.err;
    EXPECT_NE(err.find("Added controller 'Title test pad'"), std::string::npos) << err;
    EXPECT_EQ(err.find("Ignoring invalid controller port preference file"), std::string::npos) << err;
    EXPECT_EQ(r.first, "port 0 no controller: buttons 0000 stick 0,0 C-stick 0,0 triggers 0,0") << r.outcome.out;
    EXPECT_TRUE(r.changes.empty()) << r.outcome.out;
    EXPECT_EQ(err.find(": gamepad \"Title test pad\""), std::string::npos) << "the gamepad reached a port\n" << err;
  }
}

}  // namespace

namespace {

// The data folder's bindings files that cannot be used are named in their warnings with the
// folder as every line shows a path: a newline and a terminal command in it appear escaped.
TEST_F(PadTitle, ABindingsFileThatCannotBeUsedIsNamedEscaped) {
  const std::string data = user.path() + "/d" + zarn::testing::kForged;
  const std::string shown = user.path() + "/d" + zarn::testing::kForgedShown;
  std::filesystem::create_directories(data);
  std::ofstream(data + "/controller_ports.dat", std::ios::binary) << "CPRT";
  std::ofstream(data + "/Title test pad_045E_028E.controller", std::ios::binary) << std::string("CTRL\x03\0\0\0", 8);
  const TitleRun r = run_title(user.path(), "ZARN_DATA_DIR=" + zarn::testing::quote(data), "TAMBLIN_VIRTUAL_PAD");
  EXPECT_EQ(r.outcome.code, 0) << r.outcome.err;
  const std::string& err = r.outcome.err;
  for (const std::string& line :
       {"Corvane warning (corvane::gamepad): Ignoring invalid controller port preference file '" + shown +
            "/controller_ports.dat'\n",
        "Corvane warning (corvane::pad): Unable to read controller bindings header! Path: \"" + shown +
            "/Title test pad_045E_028E.controller\"\n"})
    EXPECT_EQ(zarn::testing::count_of(err, line), 1) << line << "\n" << err;
  EXPECT_EQ(err.find("\n[platform] forged"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
