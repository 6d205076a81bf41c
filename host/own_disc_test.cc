// The README's "Your own disc" flow, followed as a new user would on a disc that stands for
// theirs: the test title's image, with nothing of the title's own game.toml. Every command is
// the README's, word for word (checked against README.md), run by the shell in a folder laid
// out like the top of the repository; the steps a user does by hand (filling in the template)
// are scripted from what the programs print. The flow builds a second tree of tamblin with
// GAME_DIR, twice, so this test takes minutes: it carries the label own_disc.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::env;
using zarn::testing::lines_of;
using zarn::testing::Outcome;
using zarn::testing::quote;
using zarn::testing::slurp;

// The value of the first "INFO <key> <value>" line of ostrum's output.
std::string info(const std::string& out, const std::string& key) {
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("INFO " + key + " ", 0) == 0) return line.substr(6 + key.size());
  }
  return "";
}

// Replaces the one occurrence of `from` in `text`; fails the test when it is not there.
void replace(std::string* text, const std::string& from, const std::string& to) {
  size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << "no \"" << from << "\" in\n" << *text;
  text->replace(at, from.size(), to);
}

class OwnDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("ZARN_SOURCE_DIR").empty() || env("ZARN_BINARY_DIR").empty() || env("TITLE_ISO").empty())
      GTEST_FAIL() << "run the test through ctest (its environment names the build)";
    readme_ = slurp(env("ZARN_SOURCE_DIR") + "/README.md");
    ASSERT_FALSE(readme_.empty());
    // The top of a checkout as the README's commands see it: the built tree at build/, the
    // template, and the user's image at game.iso.
    fs::create_directories(top_);
    fs::create_directory_symlink(env("ZARN_BINARY_DIR"), top_ / "build");
    fs::create_symlink(fs::path(env("ZARN_SOURCE_DIR")) / "game.toml.example", top_ / "game.toml.example");
    fs::copy_file(env("TITLE_ISO"), top_ / "game.iso");
  }

  // Runs one of the README's commands at the top of the checkout, with only PATH and a user
  // folder of the test's in the environment: no compiler launcher reaches the build, whose
  // parallel jobs follow ZARN_JOBS. "-S ." names the source tree, which is elsewhere here.
  // A command given `seconds` is ended after them (exit code 124), so that a game that hangs
  // fails the test at once.
  Outcome readme_command(const std::string& command, int seconds = 0) {
    EXPECT_NE(readme_.find(command), std::string::npos) << "README.md does not give the command\n" << command;
    std::string line = command;
    const std::string source = "cmake -S . ";
    if (size_t at = line.find(source); at != std::string::npos)
      line.replace(at, source.size(), "cmake -S " + quote(env("ZARN_SOURCE_DIR")) + " ");
    std::string vars = "ZARN_USER_DIR=" + quote((top_ / "user").string());
    if (!env("ZARN_JOBS").empty()) vars += " CMAKE_BUILD_PARALLEL_LEVEL=" + quote(env("ZARN_JOBS"));
    const std::string limit = seconds > 0 ? "timeout -k 5 " + std::to_string(seconds) + " " : "";
    return zarn::testing::run_clean(vars, limit + "bash -c " + quote("cd " + quote(top_.string()) + " && " + line),
                                    tmp_.path());
  }

  fs::path toml() const { return top_ / "out" / "game" / "game.toml"; }

  zarn::testing::TempFolder tmp_;
  fs::path top_ = fs::path(tmp_.path()) / "checkout";
  std::string readme_;
};

TEST_F(OwnDisc, TheReadmeFlowBuildsAndRunsTheGame) {
  // 1. The template, and the image's game ID and SHA-1.
  ASSERT_EQ(readme_command("mkdir -p out/game && cp game.toml.example out/game/game.toml").code, 0);
  Outcome verify = readme_command("build/extractor/ostrum game.iso --verify-only");
  ASSERT_EQ(verify.code, 0) << verify.out << verify.err;
  const std::string game_id = info(verify.out, "game_id"), sha1 = info(verify.out, "sha1");
  ASSERT_EQ(game_id.size(), 6u) << verify.out;
  ASSERT_EQ(sha1.size(), 40u) << verify.out;
  std::string text = slurp(toml().string());
  replace(&text, "id = \"GAMEID\"", "id = \"" + game_id + "\"");
  replace(&text, "game_id = \"GAMEID\"", "game_id = \"" + game_id + "\"");
  replace(&text, "iso_sha1 = \"0000000000000000000000000000000000000000\"", "iso_sha1 = \"" + sha1 + "\"");
  zarn::testing::write_text(toml().string(), text);

  // 2. Extraction, checked against the [[versions]] table just written.
  Outcome extract = readme_command(
      "build/extractor/ostrum game.iso out/game/disc --manifest out/game/manifest.json --game-toml out/game/game.toml");
  ASSERT_EQ(extract.code, 0) << extract.out << extract.err;
  EXPECT_EQ(info(extract.out, "match"), game_id + " NTSC-U") << extract.out;

  // 3. The REL modules with their ids, into [rel]: the title's modules, by id from 1.
  Outcome rels = readme_command(
      "find out/game/disc/files -name '*.rel' -exec sh -c 'echo $(od -An -tu4 --endian=big -N4 \"$0\") \"$0\"' {} \\;");
  ASSERT_EQ(rels.code, 0) << rels.err;
  std::vector<std::string> names;
  for (std::stringstream s(env("TITLE_REL_NAMES")); s.good();) {
    std::string name;
    std::getline(s, name, ',');
    names.push_back(name);
  }
  std::string rel_table;
  const std::regex rel_line("([0-9]+) out/game/disc/files/((?:.*/)?([^/]+)\\.rel)");
  size_t listed = 0;
  for (const std::string& line : lines_of(rels.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, rel_line)) << line;
    const size_t id = std::stoul(m[1]);
    ASSERT_TRUE(id >= 1 && id <= names.size()) << line;
    EXPECT_EQ(m[3], names[id - 1]) << line;
    rel_table += m[1].str() + " = { file = \"" + m[2].str() + "\", name = \"" + m[3].str() + "\" }\n";
    ++listed;
  }
  EXPECT_EQ(listed, names.size()) << rels.out;
  replace(&text, "[rel]\n", "[rel]\n" + rel_table);
  zarn::testing::write_text(toml().string(), text);

  // 4. The first build, and a short run that lists the functions needing a hook site.
  const std::string build = "cmake --build build-game --target tamblin";
  Outcome configure = readme_command(
      "cmake -S . -B build-game -G Ninja -DGAME_DIR=$PWD/out/game/disc -DGAME_TOML=$PWD/out/game/game.toml");
  ASSERT_EQ(configure.code, 0) << configure.out << configure.err;
  Outcome first_build = readme_command(build);
  ASSERT_EQ(first_build.code, 0) << first_build.out << first_build.err;
  const std::string first_run =
      "build-game/host/tamblin --disc out/game/disc --max-seconds 5 >/dev/null 2>out/game/first-run.log || "
      "{ echo \"tamblin failed (exit code $?):\"; grep -i -A1 -e fatal -e 'catalog functions' out/game/first-run.log; }";
  // A game that cannot start shows as a failure, with its message: here its main.dol is away.
  const fs::path dol = top_ / "out" / "game" / "disc" / "sys" / "main.dol";
  fs::rename(dol, dol.string() + ".away");
  Outcome failed = readme_command(first_run, 60);
  fs::rename(dol.string() + ".away", dol);
  EXPECT_NE(failed.out.find("tamblin failed (exit code 1):\n"), std::string::npos) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("zarn: fatal error: "), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("The game files are missing or damaged."), std::string::npos) << failed.out;

  Outcome run_once = readme_command(first_run, 60);
  ASSERT_EQ(run_once.code, 0) << "the first run must end by its time limit\n" << run_once.out << run_once.err;
  EXPECT_EQ(run_once.out, "");
  Outcome listing = readme_command(
      "sed -n 's/.*(\\([0-9A-F]\\{8\\}\\)) was not compiled with a hook.*/0x\\1,/p' out/game/first-run.log | sort -u");
  ASSERT_EQ(listing.code, 0) << listing.err;
  const std::vector<std::string> hooks = lines_of(listing.out);
  ASSERT_FALSE(hooks.empty()) << "the first run listed no function";
  for (const std::string& h : hooks) EXPECT_TRUE(std::regex_match(h, std::regex("0x[0-9A-F]{8},"))) << h;

  // 5. The addresses into [hle.hooks], the second build, and the game's run.
  std::string hook_lines;
  for (const std::string& h : hooks) hook_lines += h + "\n";
  replace(&text, "addresses = [\n", "addresses = [\n" + hook_lines);
  zarn::testing::write_text(toml().string(), text);
  Outcome second_build = readme_command(build);
  ASSERT_EQ(second_build.code, 0) << second_build.out << second_build.err;
  EXPECT_EQ(second_build.out.find("quillet: warning: hook address"), std::string::npos) << second_build.out;

  Outcome run = readme_command("build-game/host/tamblin --disc out/game/disc", 120);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(game_id + " test title: start\n"), std::string::npos) << run.out << run.err;
  // Paced: the busy-wait line of the end of the game may stand between the title's last line
  // and the stop.
  const size_t end = run.out.find(game_id + " test title: end\n");
  EXPECT_NE(end, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Stop: ", end), run.out.find("Stop: stop requested\n", end)) << run.out;
  EXPECT_NE(run.out.find("Stop: stop requested\n", end), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("was not compiled with a hook"), std::string::npos) << run.err;
}

}  // namespace
