// Test support: what the tests that run the test title know of it, in one place.
#pragma once

namespace zarn::testing {

// A run of the title is ended after this long should it hang: far above a run of the title,
// even under a sanitizer on a loaded machine.
inline constexpr int kTitleRunLimitSeconds = 300;

// The title's save files in the save folder (game ZTTE, maker 01, card files "ztte_save" and
// "ztte_game"), and the name its save gets beside a file that already holds the first.
inline constexpr char kTitleSave[] = "01-ZTTE-ztte_save.gci";
inline constexpr char kTitleSaveBeside[] = "01-ZTTE-ztte_save~1.gci";
inline constexpr char kTitleGameFile[] = "01-ZTTE-ztte_game.gci";

}  // namespace zarn::testing
