// The choice reader on what a player or a script types: the words themselves, near misses (a
// capital, a blank, a longer word) and bytes that must not reach the terminal as they are.
#include "runtime/log/setting_choice.h"

#include <gtest/gtest.h>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"

namespace {

// The order matters: the tests below expect normal at 0, background at 1 and minimized at 2.
constexpr const char* kModes[] = {"normal", "background", "minimized"};

// The rows go straight to choice_problem, which logs nothing, so the reason it returns can be
// compared word for word. The "minimizedx" row shows that ignoring letter case does not loosen the
// match to a prefix.
TEST(SettingChoice, OnlyAWordWholeIsTaken) {
  struct Case {
    const char* text;
    zarn::LetterCase letter_case;
    const char* problem;  // "" when taken
    size_t index;
  } cases[] = {
      {"normal", zarn::LetterCase::exact, "", 0},
      {"minimized", zarn::LetterCase::exact, "", 2},
      {"Minimized", zarn::LetterCase::exact, "is not one of normal, background, minimized", 0},
      {"Minimized", zarn::LetterCase::any, "", 2},
      {"MINIMIZED", zarn::LetterCase::any, "", 2},
      {" normal", zarn::LetterCase::exact, "is not one of normal, background, minimized", 0},
      {"normal ", zarn::LetterCase::any, "is not one of normal, background, minimized", 0},
      {"minimize", zarn::LetterCase::exact, "is not one of normal, background, minimized", 0},
      {"minimizedx", zarn::LetterCase::any, "is not one of normal, background, minimized", 0},
      {"", zarn::LetterCase::exact, "is not one of normal, background, minimized", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 is no place in kModes, so an accepted word whose index was never stored fails the check
    // below.
    size_t index = 99;
    EXPECT_EQ(zarn::choice_problem(c.text, kModes, c.letter_case, &index), c.problem);
    // A refused row leaves index at 99; its index column is a filler and is not compared.
    if (!*c.problem) {
      EXPECT_EQ(index, c.index);
    }
  }
  // A list of one word gets the shorter wording, without "one of".
  constexpr const char* kKeep[] = {"keep"};
  size_t index = 0;
  EXPECT_EQ(zarn::choice_problem("Keep", kKeep, zarn::LetterCase::exact, &index), "is not keep");
}

// The log is compared whole at the end, which fixes the number and order of the lines too: three
// refusals give three lines, and the accepted "background" adds none.
TEST(SettingChoice, ARefusedValueGivesOneLineWithTheWordsAndWhatIsUsed) {
  zarn::testing::LogCapture log;
  EXPECT_EQ(zarn::setting_choice("ZARN_WINDOW", "fullscreen", kModes, "normal used"), std::nullopt);
  // ESC is a control byte and 0xFF cannot begin a UTF-8 sequence, so the log must show both in
  // hex.
  EXPECT_EQ(zarn::setting_choice("ZARN_WINDOW", "\x1b[2J\xff", kModes, "normal used"), std::nullopt);
  EXPECT_EQ(zarn::setting_choice("ZARN_IDLE_SKIP", "off", zarn::kSwitchWords, "1 used"), std::nullopt);
  EXPECT_EQ(zarn::setting_choice("ZARN_WINDOW", "background", kModes, "normal used"), 1u);
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_WINDOW: \"fullscreen\" is not one of normal, background, minimized: normal used\n"
            "[platform] setting ZARN_WINDOW: \"\\x1b[2J\\xff\" is not one of normal, background, minimized: normal used\n"
            "[platform] setting ZARN_IDLE_SKIP: \"off\" is not one of 0, 1: 1 used\n");
}

TEST(SettingChoice, AnUnsetOrEmptyVariableIsTheDefaultWithoutALine) {
  zarn::testing::LogCapture log;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    zarn::testing::EnvGuard v("ZARN_TEST_CHOICE", value);
    EXPECT_EQ(zarn::env_choice("ZARN_TEST_CHOICE", kModes, "none"), std::nullopt);
    // A fallback of 1 rather than 0 tells the returned fallback apart from a plain zero index.
    EXPECT_EQ(zarn::env_choice_or("ZARN_TEST_CHOICE", kModes, 1), 1u);
  }
  EXPECT_EQ(log.text(), "");
  {
    // The inner block ends this guard's life before the next guard for the same variable is made.
    zarn::testing::EnvGuard v("ZARN_TEST_CHOICE", "minimized");
    EXPECT_EQ(zarn::env_choice("ZARN_TEST_CHOICE", kModes, "none"), 2u);
    EXPECT_EQ(zarn::env_choice_or("ZARN_TEST_CHOICE", kModes, 0), 2u);
  }
  zarn::testing::EnvGuard v("ZARN_TEST_CHOICE", "max");
  // Both calls refuse "max" and log a line each: env_choice ends it with the caller's "none",
  // env_choice_or with "normal used", made from the word at its fallback 0.
  EXPECT_EQ(zarn::env_choice("ZARN_TEST_CHOICE", kModes, "none"), std::nullopt);
  EXPECT_EQ(zarn::env_choice_or("ZARN_TEST_CHOICE", kModes, 0), 0u);
  EXPECT_EQ(log.text(),
            "[platform] setting ZARN_TEST_CHOICE: \"max\" is not one of normal, background, minimized: none\n"
            "[platform] setting ZARN_TEST_CHOICE: \"max\" is not one of normal, background, minimized: normal used\n");
}

}  // namespace
