// The gamepad table, port assignment, rumble and the pad layer with SDL's virtual joysticks
// (vendor and product ids, a rumble callback), as the event pump drives them: an arrival opens
// the gamepad and registers its router source, a removal takes both away. The configuration
// folder holds the fixtures: keyboard_bindings.dat (read once, at pad::initialize),
// controller_ports.dat and mapping files. SDL's dummy video driver gives the window.
#include "platform/input/gamepad.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/entry/testing/private_display.h"
#include "platform/input/gamepad_test_support.h"
#include "platform/input/pad.h"
#include "platform/input/pad_files_test_support.h"
#include "platform/input/pad_layer.h"
#include "platform/input/router_sdl.h"

namespace corvane {
namespace {

using testing::LogLines;
using testing::VirtualPad;

// A GUID no virtual pad of these tests has.
const std::string kAbsentGuid = "030000005e040000ea02000000007801";

// SDL 2 names a gamepad after the first device it made a mapping for with the same USB ids:
// every named pad of these tests has ids of its own.
class GamepadTest : public testing::GamepadEnvironment {};

TEST_F(GamepadTest, ArrivalAndRemovalAreLoggedWithTheNameEscaped) {
  VirtualPad pad("Test \"pad\"\n", 0x045E, 0x028E);
  const uint32_t id = pad.arrive();
  ASSERT_NE(id, gamepad::kNoGamepad);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(LogLines::instance().matching("Added controller 'Test \\\"pad\\\"\\x0a' (instance " +
                                          std::to_string(id) + ", vid 045e, pid 028e, type 2)").size(),
            1u);
  EXPECT_EQ(pad.arrive(), id) << "SDL reports an open gamepad again: still one record";
  EXPECT_EQ(gamepad::open_count(), 1u);
  const gamepad::GamepadRecord* r = gamepad::find(id);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->has_rumble);
  EXPECT_TRUE(r->dead_zones.emulate_trigger_buttons);
  EXPECT_FALSE(r->mapping_loaded);
  pad.leave();
  EXPECT_EQ(LogLines::instance().matching("Removed controller 'Test \\\"pad\\\"\\x0a' (instance " + std::to_string(id))
                .size(),
            1u);
  EXPECT_EQ(gamepad::find(id), nullptr);
  gamepad::controller_removed(id);  // unknown now: nothing

  VirtualPad remote("Remote", 0x05AC, 0x0003);
  EXPECT_EQ(remote.arrive(), gamepad::kNoGamepad);
  EXPECT_TRUE(LogLines::instance().matching("Added controller 'Remote'").empty());

  VirtualPad adapter("", 0x057E, 0x0337);
  const gamepad::GamepadRecord* a = gamepad::find(adapter.arrive());
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->gamecube_adapter);
  EXPECT_FALSE(a->dead_zones.emulate_trigger_buttons);
  EXPECT_EQ(a->sdl_type, 11);
}

TEST_F(GamepadTest, PortsFollowTheUsersPreferences) {
  using gamepad::PortPreferences;
  using Pads = std::deque<VirtualPad>;
  using File = std::function<std::optional<std::vector<uint8_t>>(const Pads&)>;
  auto preferences = [](int port, uint8_t kind, std::string guid = "") {
    PortPreferences p;
    p.ports[size_t(port)] = {kind, std::move(guid), ""};
    return p;
  };
  struct Case {
    const char* what;
    File file;
    int pads;
    std::vector<int> ports;  // each pad's player index, in arrival order
  };
  const Case cases[] = {
      {"no file: SDL's player indexes", [](const Pads&) { return std::nullopt; }, 2, {0, 1}},
      {"an invalid file: SDL's player indexes",
       [](const Pads&) { return std::vector<uint8_t>{'C', 'P', 'R', 'T', 9}; }, 2, {0, 1}},
      {"port 0 kept free: its gamepad is taken off every port",
       [&](const Pads&) { return testing::ports_file(preferences(0, gamepad::kKeepFree)); }, 1, {-1}},
      {"port 0 kept free: the second pad keeps its own port",
       [&](const Pads&) { return testing::ports_file(preferences(0, gamepad::kKeepFree)); }, 2, {-1, 1}},
      {"the second pad preferred on port 3",
       [&](const Pads& pads) { return testing::ports_file(preferences(3, gamepad::kPreferred, pads[1].guid())); }, 2,
       {0, 3}},
      {"the preferred controller absent: the pad on its port is taken off every port",
       [&](const Pads&) { return testing::ports_file(preferences(0, gamepad::kPreferred, kAbsentGuid)); }, 1, {-1}},
  };
  const std::string path = config().config_dir + "/controller_ports.dat";
  for (const Case& c : cases) {
    gamepad::shutdown();  // the preferences are read again at the next arrival
    std::filesystem::remove(path);
    Pads pads;
    for (int i = 0; i < c.pads; ++i) pads.emplace_back("Pad " + std::to_string(i), 0x1234, uint16_t(0x100 + i));
    if (c.pads > 1) pads[1].arrive();  // its GUID, for the file; then off again
    const auto file = c.file(pads);
    if (c.pads > 1) pads[1].leave();
    if (file) testing::write_file(path, *file);
    gamepad::shutdown();
    for (VirtualPad& p : pads) p.arrive();
    for (int i = 0; i < c.pads; ++i) EXPECT_EQ(pads[size_t(i)].port(), c.ports[size_t(i)]) << c.what << ", pad " << i;
    for (int port = 0; port < pad::kPortCount; ++port) {
      const gamepad::GamepadRecord* r = gamepad::find_by_port(port);
      EXPECT_EQ(gamepad::instance_for_port(port), r ? r->instance : 0u) << c.what;
      EXPECT_EQ(gamepad::gamepad_at(gamepad::index_for_port(port)), r ? r->handle : nullptr) << c.what;
    }
  }
  EXPECT_EQ(LogLines::instance().matching("Ignoring invalid controller port preference file '" + path + "'").size(),
            1u);

  // Two pads of one model without serials: the first in table order takes the preferred port;
  // the other keeps SDL's player index, unless that was the preferred port: then it has none.
  gamepad::shutdown();
  std::filesystem::remove(path);
  VirtualPad first("Twin", 0x2345, 0x0001), second("Twin", 0x2345, 0x0001);
  first.arrive();
  second.arrive();
  ASSERT_EQ(first.guid(), second.guid());
  const int sdls_own[2] = {first.port(), second.port()};
  ASSERT_NE(sdls_own[0], sdls_own[1]);
  testing::write_file(path, testing::ports_file(preferences(0, gamepad::kPreferred, first.guid())));
  first.leave();
  second.leave();
  gamepad::shutdown();
  first.arrive();
  second.arrive();
  EXPECT_EQ(gamepad::index_for_port(0), 0);
  const VirtualPad* twins[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (gamepad::find(twins[i]->id())->handle == gamepad::gamepad_at(0)) continue;
    EXPECT_EQ(twins[i]->port(), sdls_own[i] == 0 ? -1 : sdls_own[i]) << "twin " << i;
  }
  std::filesystem::remove(path);
}

TEST_F(GamepadTest, MotorCommandsReachTheDevice) {
  gamepad::shutdown();
  VirtualPad pad("Rumbler", 0x3456, 0x0001);
  VirtualPad adapter("GC", 0x057E, 0x0337);
  pad.arrive();
  adapter.arrive();
  ASSERT_EQ(pad.port(), 0);
  ASSERT_EQ(adapter.port(), 1);
  using Rumble = VirtualPad::Rumble;
  pad::control_motor(0, pad::kMotorRumble);  // before the mapping is loaded: the defaults
  pad::control_motor(0, pad::kMotorStop);
  EXPECT_EQ(pad.rumbles(), (std::vector<Rumble>{{0x7FFF, 0x7FFF}, {0, 0}}));
  pad::control_motor(1, pad::kMotorStop);  // SDL's on/off convention for the adapter
  pad::control_motor(1, pad::kMotorRumble);
  pad::control_motor(1, pad::kMotorStopHard);
  pad::control_motor(1, 7);
  pad::control_motor(3, pad::kMotorRumble);  // no gamepad on port 3
  EXPECT_EQ(adapter.rumbles(), (std::vector<Rumble>{{0, 1}, {1, 1}, {0, 0}}));

  // The mapping file's strengths, once the pad layer has looked at the port.
  pad::GamepadMapping m = testing::sample_mapping();
  testing::write_file(config().config_dir + "/Rumbler_3456_0001.controller", testing::mapping_file(m));
  pad::port_state(0);
  EXPECT_TRUE(gamepad::find_by_port(0)->mapping_loaded);
  EXPECT_EQ(gamepad::find_by_port(0)->buttons, m.buttons);
  pad::control_motor(0, pad::kMotorRumble);
  pad::control_motor(0, pad::kMotorStopHard);
  EXPECT_EQ(pad.rumbles(), (std::vector<Rumble>{{0x7FFF, 0x7FFF}, {0, 0}, {0x1234, 0x5678}, {0, 0}}));

  pad::control_motor(0, pad::kMotorRumble);
  gamepad::shutdown();  // stops every motor
  EXPECT_EQ(pad.rumbles().back(), (Rumble{0, 0}));
}

TEST_F(GamepadTest, TheMappingFileOfADeviceNameIsReadOnlyInsideTheFolder) {
  gamepad::shutdown();
  // A file the name would reach if it were used as it stands.
  std::filesystem::create_directories(config().config_dir + "/sub");
  pad::GamepadMapping m = testing::sample_mapping();
  testing::write_file(config().config_dir + "/sub/x_4567_0001.controller", testing::mapping_file(m));
  testing::write_file(config().config_dir + "/sub_x_4567_0001.controller", testing::mapping_file(m));
  VirtualPad slash("sub/x", 0x4567, 0x0001);
  slash.arrive();
  pad::port_state(slash.port());
  EXPECT_EQ(gamepad::find_by_port(slash.port())->rumble_low, 0x1234) << "read as sub_x_...";
  slash.leave();
  VirtualPad dots("../x", 0x4567, 0x0002);
  dots.arrive();
  pad::port_state(dots.port());
  const gamepad::GamepadRecord* r = gamepad::find_by_port(dots.port());
  EXPECT_TRUE(r->mapping_loaded);
  EXPECT_EQ(r->rumble_low, pad::kDefaultRumble) << "refused: the defaults stay";
  EXPECT_EQ(r->buttons, pad::default_gamepad_buttons(1, 0x0002));
  EXPECT_EQ(LogLines::instance().matching("Controller name '../x' cannot name a mapping file").size(), 1u);
}

TEST_F(GamepadTest, ThePadLayerFollowsTheGamepadOnEachPort) {
  gamepad::shutdown();
  VirtualPad one("One", 0x5678, 0x0001), two("Two", 0x5678, 0x0002);
  one.arrive_and_register();
  two.arrive_and_register();
  ASSERT_EQ(two.port(), 1);
  const binding::ActionId a = pad::action(pad::kActA);
  two.press(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(pad::port_state(1).actions.current(a), 1.0f);
  EXPECT_EQ(pad::port_state(0).actions.current(a), 0.0f);

  // keyboard_bindings.dat gave port 1 the key X for A; port 0's keyboard is off.
  two.press(SDL_CONTROLLER_BUTTON_A, false);
  testing::route_key(SDL_SCANCODE_X, true);
  EXPECT_EQ(pad::port_state(1).actions.current(a), 1.0f);
  EXPECT_EQ(pad::port_state(0).actions.current(a), 0.0f);
  input::detail::focus_lost();
  EXPECT_EQ(pad::port_state(1).actions.current(a), 0.0f) << "focus loss releases the key";

  // Gone: its source goes, then its record; the port's set follows at the next look.
  two.press(SDL_CONTROLLER_BUTTON_B, true);
  const uint64_t source = pad::port_state(1).snapshot.gamepad_source;
  ASSERT_NE(source, 0u);
  two.leave_and_unregister();
  EXPECT_EQ(input::router().find_gamepad(two.id()), nullptr);
  EXPECT_EQ(pad::port_state(1).snapshot.gamepad_source, 0u);
  EXPECT_EQ(pad::port_state(1).actions.current(pad::action(pad::kActB)), 0.0f);
}

}  // namespace
}  // namespace corvane
