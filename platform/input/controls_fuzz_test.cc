// Mutated controls.ini texts, from the default file and a few hand-made seeds: the parser and
// the load never crash (the sanitizer tree runs this too), always give a status and a problem
// list, and what they give stays within the model's bounds. The generator is seeded: every
// run sees the same texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/input/controls_load.h"
#include "platform/input/controls_text.h"
#include "platform/input/input_names.h"
#include "portable/testing/temp_dir.h"

namespace {

const char* const kSeeds[] = {
    "[keyboard]\nport = 2\nA = X, C\nSTART = NONE\n[gamepad]\nstick_dead_zone = 12,5%\nB = EAST, LEFT_TRIGGER\n"
    "[gamepad.xbox]\nB = WEST\n",
    "version = 1\n[gamepad.playstation]\nA = SOUTH\r\nA = NORTH\r\n[nothing]\nA = B\n[keyboard\nX = Y\n",
    "\xEF\xBB\xBF[keyboard]\nA = ,,,\n = \n=\n[]\n[gamepad.]\ntrigger_button_threshold = 1e-3\n",
};

// Bytes the grammar gives a meaning to, and a few it does not.
const char kSyntax[] = "[]=,#;%\n\r\t -.0123456789eEaAxX\xEF\xBB\xBF\xFF\xFE";

std::string mutate(std::string text, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  const int edits = 1 + int(pick(8));
  for (int e = 0; e < edits; ++e) {
    const size_t at = pick(text.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a byte
        if (!text.empty()) text[std::min(at, text.size() - 1)] ^= char(1 + pick(255));
        break;
      case 1:  // insert a syntax byte
        text.insert(at, 1, kSyntax[pick(sizeof kSyntax - 1)]);
        break;
      case 2:  // insert any byte, NUL included
        text.insert(at, 1, char(pick(256)));
        break;
      case 3:  // delete a range
        text.erase(at, pick(64));
        break;
      case 4:  // duplicate a range somewhere else
        if (!text.empty()) {
          const size_t from = pick(text.size());
          text.insert(pick(text.size() + 1), text.substr(from, pick(200)));
        }
        break;
      case 5:  // a long run around the line limit
        text.insert(at, kMaxControlsLine - 8 + pick(16), "x=,"[pick(3)]);
        break;
      case 6:  // a known name
        text.insert(at, zarn_input_key_name(int(pick(kLastNamedScancode + 1))));
        break;
    }
  }
  return text;
}

size_t line_count(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')) + 1; }

void expect_within_bounds(const ControlSection& s) {
  for (int c = 0; c < kCommandCount; ++c) {
    const InputList& list = s.inputs[c];
    ASSERT_LE(list.size(), size_t(kMaxInputsPerCommand));
    if (!s.input_set[c]) {
      ASSERT_TRUE(list.empty());
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const ControlInput& in = list[i];
      ASSERT_EQ(std::count(list.begin(), list.end(), in), 1);
      // Every input the parser stores has a name, so its text reads back as the same input.
      const std::string text = zarn_input_input_text(in);
      ASSERT_NE(text[0], '#') << text;
      if (in.kind == kInputKey) {
        ASSERT_EQ(zarn_input_parse_key(text), in.code);
      } else {
        ASSERT_EQ(zarn_input_gamepad_input_name(text), in);
      }
    }
  }
  for (int v = 0; v < kSettingCount; ++v) {
    ASSERT_GE(s.settings[v], 0);
    ASSERT_LE(s.settings[v], kFullTravel);
  }
}

void expect_sane(const ControlsConfig& config, const std::vector<ControlsProblem>& problems, size_t lines) {
  ASSERT_GE(config.keyboard_port, -1);
  ASSERT_LE(config.keyboard_port, 3);
  expect_within_bounds(config.keyboard);
  expect_within_bounds(config.gamepad);
  for (const ControlSection& s : config.types) expect_within_bounds(s);
  for (const ControlsProblem& p : problems) {
    ASSERT_GE(p.line, 0);
    ASSERT_LE(size_t(p.line), lines);
    ASSERT_FALSE(p.text.empty());
  }
}

TEST(ControlsFuzz, MutatedTextsParseWithinBounds) {
  std::mt19937 rng(20240611);
  std::vector<std::string> seeds(std::begin(kSeeds), std::end(kSeeds));
  seeds.push_back(zarn_input_default_ini_text());
  for (int i = 0; i < 3000; ++i) {
    const std::string text = mutate(seeds[size_t(i) % seeds.size()], rng);
    const ControlsParse r = zarn_input_parse_controls_ini(text.data(), text.size());
    ASSERT_NO_FATAL_FAILURE(expect_sane(r.config, r.problems, line_count(text))) << "mutation " << i;
    // A text that goes on mutating keeps exercising deeper damage.
    if (i % 7 == 0) seeds[size_t(i) % seeds.size()] = text.size() < (1u << 16) ? text : seeds[size_t(i) % seeds.size()];
  }
}

TEST(ControlsFuzz, MutatedFilesLoadWithAStatus) {
  zarn::testing::TempDir dir;
  const std::filesystem::path path = dir / "controls.ini";
  std::mt19937 rng(7);
  const std::string base = zarn_input_default_ini_text();
  for (int i = 0; i < 100; ++i) {
    const std::string text = mutate(base, rng);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
    }
    const ControlsLoadResult r = zarn_input_load_controls_ini(path.string());
    ASSERT_EQ(r.status, kControlsRead) << r.detail;
    ASSERT_NO_FATAL_FAILURE(expect_sane(r.config, r.problems, line_count(text))) << "mutation " << i;
  }
}

}  // namespace
