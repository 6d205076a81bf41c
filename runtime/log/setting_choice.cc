/*
 * Matches a setting's text against a word list and yields the word's index. env_choice_or builds
 * on env_choice, which hands a set variable's value to setting_choice; that one gets the reason
 * for a refusal from choice_problem and passes it to note_refused_setting. An empty reason means
 * the text was accepted.
 */
#include "runtime/log/setting_choice.h"

#include "portable/ascii_case.h"
#include "runtime/log/setting_number.h"

namespace zarn {
namespace {

bool same_word(std::string_view text, std::string_view word, LetterCase letter_case) {
  return letter_case == LetterCase::exact ? text == word : sys::equals_ignoring_ascii_case(text, word);
}

}  // namespace

std::string choice_problem(std::string_view text, std::span<const char* const> words, LetterCase letter_case,
                           size_t* index) {
  // The first match wins, so a repeated word yields its lowest index; without a match the caller's
  // index stays untouched.
  for (size_t i = 0; i < words.size(); ++i) {
    if (same_word(text, words[i], letter_case)) {
      *index = i;
      return {};
    }
  }
  std::string problem = words.size() == 1 ? "is not " : "is not one of ";
  for (size_t i = 0; i < words.size(); ++i) problem += (i ? ", " : "") + std::string(words[i]);
  return problem;
}

std::optional<size_t> setting_choice(const char* name, std::string_view text, std::span<const char* const> words,
                                     const char* instead, LetterCase letter_case) {
  size_t index = 0;
  const std::string problem = choice_problem(text, words, letter_case, &index);
  if (problem.empty()) return index;
  note_refused_setting(name, text, problem, instead);
  return std::nullopt;
}

std::optional<size_t> env_choice(const char* name, std::span<const char* const> words, const char* instead,
                                 LetterCase letter_case) {
  const char* value = env_value(name);
  if (!value) return std::nullopt;
  return setting_choice(name, value, words, instead, letter_case);
}

size_t env_choice_or(const char* name, std::span<const char* const> words, size_t fallback) {
  // Built before the variable is read; a fallback past the list reads "? used" and is still
  // returned as given.
  const std::string instead = (fallback < words.size() ? std::string(words[fallback]) : std::string("?")) + " used";
  return env_choice(name, words, instead.c_str()).value_or(fallback);
}

}  // namespace zarn
