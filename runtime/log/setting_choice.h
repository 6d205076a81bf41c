// The one reader of settings that choose from words ("normal", "fit", "0" or "1"), beside the
// number reader and with its line. A value is one of the setting's words, whole and exactly
// (a blank or another letter case makes another text, unless the setting takes any case);
// any other text is refused with one log line naming the setting, the value (escaped), the
// words and what is used instead:
//   setting NAME: "TEXT" is not one of WORD, WORD: INSTEAD
// A setting whose every other value has a meaning of its own (any value but "0" switches it on)
// is no choice and is not read here. Reentrant; the line goes through zarn_log (kind platform).
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// The words of an on/off switch, in the order of their meaning: index 0 off, 1 on.
inline constexpr const char* kSwitchWords[] = {"0", "1"};

enum class LetterCase { exact, any };

// Why `text` is none of `words` ("is not one of a, b" or "is not a" for one word), empty when
// it is one; `index` receives its place among them.
std::string choice_problem(std::string_view text, std::span<const char* const> words, LetterCase letter_case,
                           size_t* index);

// The place of `text` among `words`, or nullopt after the line with `instead`. An empty text is
// no word: callers that read it as unset test for it first.
std::optional<size_t> setting_choice(const char* name, std::string_view text, std::span<const char* const> words,
                                     const char* instead, LetterCase letter_case = LetterCase::exact);

// The environment variable `name` read as above: nullopt when it is unset or empty (which counts
// as unset, without a line) and when its value is refused (after the line with `instead`).
std::optional<size_t> env_choice(const char* name, std::span<const char* const> words, const char* instead,
                                 LetterCase letter_case = LetterCase::exact);
// The place of the variable's word, or `fallback` (after the line "WORD used", the word at
// `fallback`, for a refused value).
size_t env_choice_or(const char* name, std::span<const char* const> words, size_t fallback);

}  // namespace zarn
