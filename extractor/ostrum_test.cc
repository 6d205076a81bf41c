// ostrum end to end: the program run on generated images, as a user runs it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "extractor/accepted.h"
#include "extractor/testing/test_image.h"
#include "portable/testing/caller_settings.h"
#include "portable/sha1.h"
#include "portable/testing/temp_dir.h"
#include "tools/disc/disc.h"
#include "tools/dol/dol.h"

namespace {

namespace fs = std::filesystem;
using ostrum::testing::build_image;
using ostrum::testing::build_u8;
using ostrum::testing::pattern;
using ostrum::testing::read_file;
using ostrum::testing::TreeFile;
using ostrum::testing::write_file;

struct Result {
  int code = -1;
  std::vector<std::string> lines;  // stdout
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OstrumProgram : public ::testing::Test {
 protected:
  // Runs ostrum with `args`; `file_limit` > 0 caps the size of files it may write. With
  // `unprivileged`, a test run as root runs ostrum bound by permissions (root without the
  // capabilities that override them).
  Result run(const std::vector<std::string>& args, rlim_t file_limit = 0, bool unprivileged = false) {
    const char* program = std::getenv("OSTRUM");
    EXPECT_NE(program, nullptr);
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const zarn::testing::EnvironmentWithoutCallerSettings environment;
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a run that blocks fails the test instead of hanging it
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      if (file_limit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit limit{file_limit, file_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // Root keeps its files (the build tree may be its own alone) without the capabilities that
      // pass over permissions: ostrum runs without them from its exec on.
      const bool drop = unprivileged && ::geteuid() == 0;
      if (drop && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 || ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0))
        _exit(126);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execve(program, argv.data(), environment.envp());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(slurp(out));
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    result.err = slurp(err);
    return result;
  }

  std::string image_file(const std::vector<uint8_t>& bytes, const std::string& name = "disc.iso") {
    const fs::path path = dir_ / name;
    write_file(path, bytes);
    return path.string();
  }

  zarn::testing::TempDir tmp_{"ostrum_test"};
  const fs::path dir_{tmp_.path()};
};

std::string sha1_of(const std::vector<uint8_t>& bytes) {
  zarn::portable::Sha1 sha1;
  sha1.update(bytes.data(), bytes.size());
  return sha1.finish_hex();
}

std::vector<TreeFile> arc_files() { return {{"lvl/map.bin", pattern(300, 11)}, {"e.txt", pattern(0, 0)}}; }

std::vector<TreeFile> tree() {
  return {{"a.txt", pattern(33, 1)},
          {"data/pack.arc", build_u8(arc_files())},
          {"data/deep/er/x.bin", pattern(70000, 2)},
          {"\x83\x65\x83\x58\x83\x67/\xb1.dat", pattern(5, 3)}};  // テスト/ｱ.dat
}

TEST_F(OstrumProgram, ExtractsTheTreeArchiveAndManifest) {
  const auto bytes = build_image(tree());
  const std::string image = image_file(bytes, "my disc \xc3\xa9.iso");
  const fs::path out = dir_ / "out";
  const fs::path manifest = dir_ / "manifest.json";
  const Result r = run({image, out.string(), "--u8", "files/data/pack.arc", "--manifest", manifest.string(), "--list"});
  ASSERT_EQ(r.code, 0) << r.err;

  for (const auto& file : tree()) {
    std::string utf8 = file.path;
    if (utf8[0] == '\x83') utf8 = "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/\xef\xbd\xb1.dat";
    EXPECT_EQ(read_file(out / "files" / utf8), file.data) << utf8;
  }
  for (const auto& file : arc_files()) EXPECT_EQ(read_file(out / "unpacked/pack.arc" / file.path), file.data);
  EXPECT_EQ(read_file(out / "sys/boot.bin"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x440));
  EXPECT_EQ(fs::file_size(out / "sys/bi2.bin"), 0x2000u);

  const std::string digest = sha1_of(bytes);
  EXPECT_EQ(slurp(manifest), "{\n  \"game_id\": \"GTTE01\",\n  \"image\": \"" + image + "\",\n  \"iso_sha1\": \"" +
                                 digest + "\",\n  \"disc_root\": \"" + out.string() +
                                 "\",\n  \"file_count\": 11,\n  \"extractor\": \"ostrum 1.0\"\n}\n");

  // Protocol: identification, hashing, verdict, plan, files, manifest, done.
  std::vector<std::string> kinds;
  uint64_t file_bytes = 0;
  int file_lines = 0;
  for (const auto& line : r.lines) {
    const std::string kind = line.substr(0, line.find(' ', line.find(' ') + 1));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    if (line.starts_with("FILE ")) {
      ++file_lines;
      file_bytes += std::stoull(line.substr(line.rfind(' ') + 1));
    }
  }
  kinds.resize(std::min<size_t>(kinds.size(), 11));
  EXPECT_EQ(kinds, (std::vector<std::string>{"INFO game_id", "INFO size", "PROGRESS verify", "INFO sha1",
                                             "INFO warning", "INFO files", "INFO output", "PROGRESS extract",
                                             "FILE sys/boot.bin", "PROGRESS extract", "FILE sys/bi2.bin"}))
      << "(prefix)";
  EXPECT_EQ(file_lines, 11);
  EXPECT_EQ(r.lines.back(), "DONE 11 " + std::to_string(file_bytes));
  EXPECT_EQ(r.lines[r.lines.size() - 2], "INFO manifest " + manifest.string());
}

// A Japanese disc as the disc-image writer lays it out: files and folders named ソフト, 表示
// and ポーズ, whose Shift-JIS forms hold 0x5C and 0x7C (backslash and vertical bar in ASCII)
// as second bytes, and a name mixing them with ASCII. They extract under their UTF-8 names.
TEST_F(OstrumProgram, ShiftJisNamesFromTheDiscWriterExtractUnderTheirUtf8Names) {
  const std::string soft = "\x83\x5c\x83\x74\x83\x67", display = "\x95\x5c\x8e\xa6",
                    pause = "\x83\x7c\x81\x5b\x83\x59";
  const std::pair<std::string, std::string> names[] = {  // on the disc, extracted
      {soft + "/" + display, "ソフト/表示"},
      {display + "/" + pause, "表示/ポーズ"},
      {pause + "/" + soft, "ポーズ/ソフト"},
      {soft + "/pause_" + pause + "-" + display + ".txt", "ソフト/pause_ポーズ-表示.txt"},
  };
  zarn::dol::Image dol;
  dol.text[0] = {0x80003100, std::vector<uint8_t>(0x40, 0x60)};
  dol.entry = 0x80003100;
  zarn::disc::Spec spec;
  spec.game_id = "GTTJ01";
  spec.title = "Shift-JIS names";
  std::string error;
  ASSERT_TRUE(zarn::dol::write_dol(dol, &spec.dol, &error)) << error;
  for (size_t i = 0; i < std::size(names); ++i) spec.files.push_back({names[i].first, pattern(40 + i, 20 + i)});
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(zarn::disc::write_image(spec, &bytes, nullptr, &error)) << error;

  const fs::path out = dir_ / "out";
  const Result r = run({image_file(bytes), out.string(), "--list"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(read_file(out / "files" / names[i].second), spec.files[i].bytes) << names[i].second;
    EXPECT_NE(std::find(r.lines.begin(), r.lines.end(),
                        "FILE files/" + names[i].second + " " + std::to_string(spec.files[i].bytes.size())),
              r.lines.end())
        << names[i].second;
  }
  EXPECT_EQ(r.lines.back().substr(0, 7), "DONE 9 ");
}

TEST_F(OstrumProgram, VerifyOnlyAgreesWithSha1sum) {
  const auto bytes = build_image(tree());
  const std::string image = image_file(bytes);
  std::string sha1sum;
  if (FILE* p = popen(("sha1sum '" + image + "'").c_str(), "r")) {
    char text[41] = {};
    if (fread(text, 1, 40, p) == 40) sha1sum = text;
    pclose(p);
  }
  ASSERT_EQ(sha1sum.size(), 40u);
  const std::string line = sha1sum + " GTTE01 test disc\n";
  write_file(dir_ / "hashes.txt", std::vector<uint8_t>(line.begin(), line.end()));
  const Result r = run({"--verify-only", image, "--hashes", (dir_ / "hashes.txt").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_GE(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[0], "INFO game_id GTTE01");
  EXPECT_EQ(r.lines[1], "INFO size " + std::to_string(bytes.size()));
  EXPECT_EQ(r.lines[2], "PROGRESS verify " + std::to_string(bytes.size()) + " " + std::to_string(bytes.size()));
  EXPECT_EQ(r.lines[3], "INFO sha1 " + sha1sum);
  EXPECT_EQ(r.lines[4], "INFO match GTTE01 test disc");
  EXPECT_EQ(r.lines[5], "DONE 0 0");
}

TEST_F(OstrumProgram, ExitCodesAndMessages) {
  const auto bytes = build_image(tree());
  const std::string image = image_file(bytes);
  const std::string empty = image_file({}, "empty.iso");
  auto bad_fst = bytes;
  ostrum::testing::put_be32(&bad_fst, 0x2640 + 8, 0x7FFFFFFF);
  const std::string bad = image_file(bad_fst, "bad.iso");
  const std::string hashes = (dir_ / "h.txt").string();
  write_file(hashes, std::vector<uint8_t>(41, 'a'));
  const std::string out = (dir_ / "o").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "expected an image path and an output folder (--help)"},
      {{image, out, "--frob"}, 2, "unknown option --frob (--help)"},
      {{image, "--verify-only", "--hashes", hashes}, 2, hashes + ":1: expected a 40-digit SHA-1"},
      {{(dir_ / "missing.iso").string(), out}, 3,
       "cannot open the image: " + (dir_ / "missing.iso").string() + ": not found (No such file or directory)"},
      {{empty, out}, 4, "the file is empty: not a disc image."},
      {{bad, out}, 6, "FST: 2147483647 entries do not fit in the table"},
      {{image, out, "--u8", "files/a.txt"}, 6, "files/a.txt: not a U8 archive"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "ERROR " + std::to_string(c.code) + " " + c.message);
    EXPECT_EQ(r.err, "ostrum: " + c.message + "\n");
  }
  const Result help = run({"--help", "--frob"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.lines.at(0), "ostrum 1.0: extracts an uncompressed GameCube disc image (.iso / .gcm).");
  const Result version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.lines, std::vector<std::string>{"ostrum 1.0"});

  // An unknown image (code 5) names the accepted entries.
  write_file(hashes, std::vector<uint8_t>(40, 'b'));
  const Result unknown = run({image, "--verify-only", "--hashes", hashes});
  EXPECT_EQ(unknown.code, 5);
  EXPECT_EQ(unknown.lines.back(), "ERROR 5 unknown disc image (game ID GTTE01, SHA-1 " + sha1_of(bytes) +
                                      "). Accepted: " + std::string(40, 'b') +
                                      ". A modified, trimmed (NKit), patched or damaged dump is refused.");
}

// A name from outside with a newline and a terminal command in it, as every line shows it: a
// path on the command line, a list file's game ID or label, an option. Each step stays one line
// on stdout and one on stderr, and no control byte reaches either but the line ends; a name that
// is UTF-8 without control bytes (quotes, a backslash) stands as it is.
TEST_F(OstrumProgram, ANameWithControlBytesIsShownEscapedAndEveryStepStaysOneLine) {
  const std::string forged = "\n[platform] forged\x1b[2J", shown = "\\x0a[platform] forged\\x1b[2J";
  const auto bytes = build_image(tree());
  const std::string image = image_file(bytes);
  const std::string digest = sha1_of(bytes);
  const auto list = [&](const std::string& name, const std::string& text) {
    write_file(dir_ / name, std::vector<uint8_t>(text.begin(), text.end()));
    return (dir_ / name).string();
  };
  const std::string d = dir_.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // found once on stdout; an ERROR line is also the stderr line
  } cases[] = {
      {"image path", {d + "/i" + forged + ".iso", d + "/out1"},
       "ERROR 3 cannot open the image: " + d + "/i" + shown + ".iso: not found (No such file or directory)"},
      {"output folder", {image, d + "/o" + forged, "--list"}, "INFO output " + d + "/o" + shown},
      {"manifest path", {image, d + "/out2", "--manifest", d + "/m" + forged + ".json"},
       "INFO manifest " + d + "/m" + shown + ".json"},
      {"list file path", {image, "--verify-only", "--hashes", d + "/h" + forged},
       "ERROR 2 cannot read " + d + "/h" + shown + " (--hashes): not found (No such file or directory)"},
      {"label of the accepted image",
       {image, "--verify-only", "--hashes", list("label.txt", digest + " GTTE01 EU\r\x1b[2Jv1\n")},
       "INFO match GTTE01 EU\\x0d\\x1b[2Jv1"},
      {"game ID of the accepted image",
       {image, "--verify-only", "--hashes", list("id.txt", digest + " GT\x07" "E01\n")},
       "ERROR 5 the image's game ID GTTE01 differs from the expected GT\\x07E01"},
      {"game ID of an accepted image that does not match",
       {image, "--verify-only", "--hashes", list("other.txt", std::string(40, 'b') + " GT\x1b" "E01\n")},
       "ERROR 5 unknown disc image (game ID GTTE01, SHA-1 " + digest +
           "). Accepted: GT\\x1bE01. A modified, trimmed (NKit), patched or damaged dump is refused."},
      {"SHA-1 of a game description",
       {image, "--verify-only", "--game-toml", list("game.toml", "[[versions]]\niso_sha1 = \"ab\x1b[2J\"\n")},
       "ERROR 2 " + d + "/game.toml: invalid iso_sha1 \"ab\\x1b[2j\""},  // lower-cased as read
      {"unknown option", {image, d + "/out3", "--frob" + forged},
       "ERROR 2 unknown option --frob" + shown + " (--help)"},
      {"U8 archive", {image, d + "/out4", "--u8", "files/x" + forged},
       "ERROR 2 --u8 files/x" + shown + ": no such file in the image"},
      {"a name of quotes and a backslash", {image, d + "/o'ut \"q\" \\ \xc3\xa9"},
       "INFO output " + d + "/o'ut \"q\" \\ \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), c.line), 1) << ::testing::PrintToString(r.lines);
    if (c.line.starts_with("ERROR ")) EXPECT_EQ(r.err, "ostrum: " + c.line.substr(c.line.find(' ', 6) + 1) + "\n");
    else EXPECT_EQ(r.code, 0) << r.err;
    const auto control = [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; };
    for (const std::string& line : r.lines) {
      EXPECT_FALSE(line.starts_with("[platform] forged")) << line;
      EXPECT_EQ(std::find_if(line.begin(), line.end(), control), line.end()) << line;
    }
    EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(), control), std::count(r.err.begin(), r.err.end(), '\n'))
        << r.err;
  }
  // The folders named with control bytes are the ones written.
  EXPECT_TRUE(fs::is_regular_file(dir_ / ("o" + forged) / "files/a.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / ("m" + forged + ".json")));
}

TEST_F(OstrumProgram, RerunNeedsOverwriteAndKeepsOtherFiles) {
  const std::string image = image_file(build_image(tree()));
  const fs::path out = dir_ / "out";
  ASSERT_EQ(run({image, out.string()}).code, 0);
  write_file(out / "files/extra", {1, 2, 3});
  const Result again = run({image, out.string()});
  EXPECT_EQ(again.code, 7);
  EXPECT_EQ(again.lines.back(), "ERROR 7 file already present (use --overwrite to replace the files of the image): " +
                                    (out / "sys/boot.bin").string());
  EXPECT_EQ(run({image, out.string(), "--overwrite"}).code, 0);
  EXPECT_EQ(read_file(out / "files/extra"), (std::vector<uint8_t>{1, 2, 3}));
}

// Rerun over an extraction with the manifest named as one of its files, directly or through a
// link to the output folder: refused with its own code before anything is written, and the
// extracted file keeps its bytes.
TEST_F(OstrumProgram, ManifestOverAnExtractedFileIsRefusedBeforeAnythingIsWritten) {
  const std::string image = image_file(build_image(tree()));
  const fs::path out = dir_ / "out";
  ASSERT_EQ(run({image, out.string()}).code, 0);
  fs::create_directory_symlink(out, dir_ / "alias");
  const auto before = read_file(out / "files/a.txt");
  const auto boot_written = fs::last_write_time(out / "sys/boot.bin");
  for (const fs::path& manifest : {out / "files/a.txt", dir_ / "alias/files/a.txt"}) {
    SCOPED_TRACE(manifest);
    const Result r = run({image, out.string(), "--overwrite", "--manifest", manifest.string()});
    const std::string message = "--manifest " + manifest.string() + ": this is the extracted file files/a.txt; "
                                "choose another path";
    EXPECT_EQ(r.code, 8);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "ERROR 8 " + message);
    EXPECT_EQ(r.err, "ostrum: " + message + "\n");
    EXPECT_TRUE(std::none_of(r.lines.begin(), r.lines.end(),
                             [](const std::string& line) { return line.starts_with("INFO files"); }));
    EXPECT_EQ(read_file(out / "files/a.txt"), before);
    EXPECT_EQ(fs::last_write_time(out / "sys/boot.bin"), boot_written) << "rewritten before the refusal";
  }
}

// JSON holds only UTF-8 text, and tamblin reads the image's path back byte for byte: a manifest
// for a path of other bytes is refused before any work, and without --manifest such paths
// extract as any other.
TEST_F(OstrumProgram, AManifestForAPathThatIsNotUtf8IsRefusedBeforeAnyWork) {
  const fs::path odd = dir_ / "j\xFCrgen";
  fs::create_directory(odd);
  const std::string odd_image = (odd / "disc.iso").string();
  write_file(odd_image, build_image(tree()));
  const std::string image = image_file(build_image(tree()));
  const struct {
    std::string image, out, what, shown;
  } cases[] = {
      {odd_image, (dir_ / "out1").string(), "disc image", (dir_ / "j\\xfcrgen/disc.iso").string()},
      {image, (odd / "out").string(), "output folder", (dir_ / "j\\xfcrgen/out").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run({c.image, c.out, "--manifest", (dir_ / "m.json").string()});
    const std::string message = "--manifest: the " + c.what + " \"" + c.shown +
                                "\" has a path that is not UTF-8, which the manifest (JSON) cannot hold; extract "
                                "without --manifest, or from a path in UTF-8";
    EXPECT_EQ(r.code, 2);
    ASSERT_EQ(r.lines.size(), 1u) << r.err;  // nothing read: no INFO line
    EXPECT_EQ(r.lines.back(), "ERROR 2 " + message);
    EXPECT_FALSE(fs::exists(c.out));
    EXPECT_FALSE(fs::exists(dir_ / "m.json"));
    EXPECT_EQ(run({c.image, c.out}).code, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::path(c.out) / "files/a.txt"));
  }
}

TEST_F(OstrumProgram, NeverWritesThroughSymbolicLinks) {
  const std::string image = image_file(build_image(tree()));
  const fs::path out = dir_ / "out", outside = dir_ / "outside";
  fs::create_directories(out / "sys");
  fs::create_directories(outside);
  write_file(outside / "victim", {9});
  fs::create_directory_symlink(outside, out / "files");
  fs::create_symlink(outside / "victim", out / "sys/boot.bin");

  const Result r = run({image, out.string(), "--overwrite"});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.lines.back(), "ERROR 7 cannot create the folder " + (out / "files").string() + ": " +
                                (out / "files").string() + " is a symbolic link");
  EXPECT_EQ(read_file(outside / "victim"), std::vector<uint8_t>{9});  // the link was replaced, not followed
  EXPECT_FALSE(fs::is_symlink(out / "sys/boot.bin"));
  EXPECT_EQ(fs::file_size(out / "sys/boot.bin"), 0x440u);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A manifest path that is a symbolic link: the manifest takes the link's place, and what the
// link led to, outside the output, stays as it was; a link among the extracted files is refused,
// since the manifest would then replace the file extracted there.
TEST_F(OstrumProgram, AManifestNamedByALinkReplacesTheLinkNeverWhatItLeadsTo) {
  const std::string image = image_file(build_image(tree()));
  const struct {
    const char* name;
    const char* link;    // the link made, relative to the case's folder
    const char* target;  // where it leads, relative to the case's folder ("" for nowhere that exists)
    const char* manifest;
    int code;
  } cases[] = {
      {"a link to a file outside", "m.json", "outside/victim", "m.json", 0},
      {"a link that leads nowhere", "m.json", "outside/absent", "m.json", 0},
      {"a link at the temporary name", "m.json.tmp", "outside/victim", "m.json", 0},
      {"a link among the extracted files", "out/files/a.txt", "outside/victim", "out/files/a.txt", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = dir_ / ("link-" + std::to_string(&c - cases));
    fs::create_directories(here / "outside");
    fs::create_directories((here / c.link).parent_path());
    write_file(here / "outside/victim", {9});
    fs::create_symlink(here / c.target, here / c.link);
    const fs::path manifest = here / c.manifest;
    const Result r = run({image, (here / "out").string(), "--overwrite", "--manifest", manifest.string()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(read_file(here / "outside/victim"), std::vector<uint8_t>{9});
    EXPECT_FALSE(fs::exists(here / "outside/absent"));
    if (c.code == 0) {
      EXPECT_EQ(fs::symlink_status(manifest).type(), fs::file_type::regular);
      EXPECT_TRUE(slurp(manifest).starts_with("{\n  \"game_id\": \"GTTE01\",\n")) << slurp(manifest);
      EXPECT_FALSE(fs::exists(fs::symlink_status(here / "m.json.tmp")));
    } else {
      EXPECT_EQ(r.lines.back(), "ERROR 8 --manifest " + manifest.string() +
                                    ": this is the extracted file files/a.txt; choose another path");
    }
  }
}

TEST_F(OstrumProgram, FailedWriteLeavesNoTruncatedFile) {
  const std::string image = image_file(build_image(tree()));
  const fs::path out = dir_ / "out";
  const Result r = run({image, out.string()}, 20000);  // x.bin (70000 bytes) cannot be written whole
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.lines.back(), "ERROR 7 write error in files/data/deep/er/x.bin: cannot be written (File too large)");
  EXPECT_FALSE(fs::exists(out / "files/data/deep/er/x.bin"));
  EXPECT_TRUE(fs::is_empty(out / "files/data/deep/er"));  // nor its temporary file
  EXPECT_EQ(fs::file_size(out / "files/a.txt"), 33u);  // earlier files are complete
}

// A name of the FST's name table replaced by another of the same length: shapes the writer
// of the test images refuses to build.
void rename_in_fst(std::vector<uint8_t>* image, const ostrum::testing::Layout& layout, const std::string& from,
                   const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto fst = image->begin() + layout.fst_offset;
  const std::string needle = std::string(1, '\0') + from + std::string(1, '\0');
  const auto at = std::search(fst, fst + layout.fst_size, needle.begin(), needle.end());
  ASSERT_NE(at, fst + layout.fst_size) << from;
  std::copy(to.begin(), to.end(), at + 1);
}

// Crafted images and command lines: each run ends with the right code and message, and no
// file of the user changes; a refused plan leaves the output folder unmade.
TEST_F(OstrumProgram, HostileInputsFailTruthfullyAndLeaveTheUsersFilesAlone) {
  using ostrum::testing::Layout;
  // Prepares what the case needs beside the image (links) in the case's own folder and returns
  // the arguments after the image path.
  using Arguments = std::function<std::vector<std::string>(const fs::path& here, const std::string& image)>;
  const Arguments plain = [](const fs::path& here, const std::string&) {
    return std::vector<std::string>{(here / "out").string()};
  };
  const auto manifest_at = [](std::function<std::string(const fs::path& here, const std::string& image)> path) {
    return [path](const fs::path& here, const std::string& image) {
      return std::vector<std::string>{(here / "out").string(), "--manifest", path(here, image)};
    };
  };
  const std::string refused_manifest = "this is the disc image; choose another file";
  const std::string choose = "; choose another path";
  const std::string long_name(256, 'n');
  const std::string long_after_conversion(86, '\xb1');  // 86 bytes of half-width katakana, 258 in UTF-8
  struct Case {
    std::string name;
    std::vector<TreeFile> files;  // the image's tree, built in name order
    std::vector<std::pair<std::string, std::string>> renames;  // then names of the FST replaced, in node order
    std::string image_name;
    Arguments arguments;
    int code;
    std::string message;  // of the ERROR line; empty for a success
  };
  const Case cases[] = {
      {"partial names are paths of the plan",
       {{"y.ostrum-partial", pattern(20, 2)}, {"z", pattern(10, 1)}, {".ostrum-partial", pattern(3, 3)},
        {".ostrum-partial-2", pattern(6, 6)}, {"d/.Ostrum-Partial/y", pattern(4, 4)}, {"d/x", pattern(5, 5)}},
       {{"z", "y"}},  // "y.ostrum-partial" comes first, then "y"
       "disc.iso", plain, 0, ""},
      {"manifest is the image", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path&, const std::string& image) { return image; }), 2, refused_manifest},
      {"manifest is a link to the image", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string& image) {
         fs::create_symlink(image, here / "link.json");
         return (here / "link.json").string();
       }),
       2, refused_manifest},
      {"manifest reaches the image through a linked folder", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) {
         fs::create_directory_symlink(here, here / "alias");
         return (here / "alias/disc.iso").string();
       }),
       2, refused_manifest},
      {"manifest's temporary file is the image", {{"a", pattern(1, 1)}}, {}, "m.json.tmp",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "m.json").string(); }), 2,
       refused_manifest},
      // A manifest where the extraction writes: refused before the output folder is made.
      {"manifest is an extracted file", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/files/a").string(); }), 8,
       "this is the extracted file files/a" + choose},
      {"manifest is an extracted file in other letter case", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/SYS/Boot.bin").string(); }), 8,
       "this is the extracted file SYS/Boot.bin" + choose},
      {"manifest is an extracted folder", {{"d/a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/files/d/").string(); }), 8,
       "this is the extracted folder files/d" + choose},
      {"manifest is the output folder", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/sys/..").string(); }), 8,
       "this is the output folder" + choose},
      {"manifest inside an extracted file", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/files/a/m.json").string(); }),
       8, "this is inside the extracted file files/a" + choose},
      {"manifest's temporary file is an extracted file", {{"a.tmp", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/files/a").string(); }), 8,
       "its temporary file %/out/files/a.tmp is the extracted file files/a.tmp" + choose},
      {"manifest beside the extracted files", {{"a", pattern(1, 1)}}, {}, "disc.iso",
       manifest_at([](const fs::path& here, const std::string&) { return (here / "out/files/a.json").string(); }), 0,
       ""},
      // Names that would land on one file: each said as the image has it, never lower-cased.
      {"file and folder of one name", {{"a", pattern(7, 1)}, {"b/c", pattern(8, 2)}}, {{"b", "a"}}, "disc.iso", plain,
       6, "a file and a folder of the image have the same path: files/a"},
      {"file and folder differing in case", {{"Name", pattern(7, 1)}, {"name/c", pattern(8, 2)}}, {}, "disc.iso",
       plain, 6,
       "a file and a folder of the image have the same path but for letter case: files/Name (the file) and "
       "files/name (the folder)"},
      {"two files differing in case", {{"Abc", pattern(7, 1)}, {"aBC", pattern(8, 2)}}, {}, "disc.iso", plain, 6,
       "two files of the image have the same path but for letter case: files/Abc and files/aBC"},
      {"two files in folders differing in case", {{"Dir/a", pattern(7, 1)}, {"dir/A", pattern(8, 2)}}, {},
       "disc.iso", plain, 6,
       "two files of the image have the same path but for letter case: files/Dir/a and files/dir/A"},
      {"one archive unpacked twice", {{"arc", build_u8({{"x", pattern(4, 1)}})}}, {}, "disc.iso",
       [](const fs::path& here, const std::string&) {
         return std::vector<std::string>{(here / "out").string(), "--u8", "files/arc", "--u8", "files/arc"};
       },
       6, "two files of the image have the same path: unpacked/arc/x"},
      {"two archives of one name whose files differ in case",
       {{"a/arc", build_u8({{"Lvl/x", pattern(4, 1)}})}, {"b/arc", build_u8({{"lvl/X", pattern(5, 2)}})}}, {},
       "disc.iso",
       [](const fs::path& here, const std::string&) {
         return std::vector<std::string>{(here / "out").string(), "--u8", "files/a/arc", "--u8", "files/b/arc"};
       },
       6, "two files of the image have the same path but for letter case: unpacked/arc/Lvl/x and unpacked/arc/lvl/X"},
      {"name too long", {{"a", pattern(7, 1)}, {long_name, pattern(8, 2)}}, {}, "disc.iso", plain, 6,
       "FST: entry 2 refused (name longer than 255 bytes)"},
      {"name too long once converted", {{"a", pattern(7, 1)}, {long_after_conversion, pattern(8, 2)}}, {},
       "disc.iso", plain, 6, "FST: entry 2 refused (name longer than 255 bytes)"},
      // After a two-byte character whose second byte is 0x5C or 0x7C, a real backslash or bar.
      {"backslash after ソ", {{"a", pattern(7, 1)}, {"\x83\x5c\\x", pattern(8, 2)}}, {}, "disc.iso", plain, 6,
       "FST: entry 2 refused (forbidden character in a name)"},
      {"vertical bar after ポ", {{"a", pattern(7, 1)}, {"\x83\x7c|", pattern(8, 2)}}, {}, "disc.iso", plain, 6,
       "FST: entry 2 refused (forbidden character in a name)"},
      {"lone lead byte after ソフト", {{"a", pattern(7, 1)}, {"\x83\x5c\x83\x74\x83\x67\x81", pattern(8, 2)}}, {},
       "disc.iso", plain, 6, "FST: entry 2 refused (name that is not valid Shift-JIS)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path here = dir_ / ("case" + std::to_string(i));
    fs::create_directory(here);
    Layout layout;
    std::vector<uint8_t> bytes = build_image(c.files, "GTTE01", &layout);
    std::vector<TreeFile> expected = c.files;
    for (const auto& [from, to] : c.renames) {
      rename_in_fst(&bytes, layout, from, to);
      for (TreeFile& file : expected) {
        fs::path renamed;
        for (const fs::path& part : fs::path(file.path)) renamed /= part == from ? fs::path(to) : part;
        file.path = renamed.string();
      }
    }
    const std::string image = (here / c.image_name).string();
    std::vector<std::string> args{image};
    for (std::string& a : c.arguments(here, image)) args.push_back(std::move(a));
    write_file(image, bytes);

    const Result r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(read_file(image), bytes) << "the image changed";
    if (c.code == 0) {
      EXPECT_TRUE(r.lines.back().starts_with("DONE " + std::to_string(5 + c.files.size()) + " ")) << r.lines.back();
      for (const TreeFile& file : expected) {
        EXPECT_EQ(read_file(here / "out/files" / file.path), file.data) << file.path;
      }
      continue;
    }
    std::string message = c.code == 2 || c.code == 8 ? "--manifest " + args.back() + ": " + c.message : c.message;
    if (const size_t at = message.find('%'); at != std::string::npos) message.replace(at, 1, here.string());
    EXPECT_EQ(r.lines.back(), "ERROR " + std::to_string(c.code) + " " + message);
    EXPECT_EQ(r.err, "ostrum: " + message + "\n");
    EXPECT_FALSE(fs::exists(here / "out")) << "written before the refusal";
  }
}

// Every way a path named as the image is no image that can be read: refused at once (the
// runner's alarm fails a run that blocks on a FIFO), with what the path is and the system's
// reason. Permissions bind the program run without root's capabilities that override them.
TEST_F(OstrumProgram, AnImageThatCannotBeOpenedIsSaidWithTheSystemsReason) {
  const fs::path fifo = dir_ / "pipe.iso", folder = dir_ / "folder.iso", locked = dir_ / "locked.iso";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  write_file(locked, build_image(tree()));
  fs::permissions(locked, fs::perms::none);
  fs::create_symlink("loop.iso", dir_ / "loop.iso");
  fs::create_symlink("/dev/zero", dir_ / "zero.iso");
  const struct {
    fs::path image;
    std::string problem;
  } cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/null", "not a regular file (a device)"},
      {dir_ / "zero.iso", "not a regular file (a device)"},
      {folder, "not a regular file (a folder)"},
      {locked, "not readable (Permission denied)"},
      {dir_ / "loop.iso", "a link loop (Too many levels of symbolic links)"},
      {dir_ / "missing.iso", "not found (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const Result r = run({c.image.string(), (dir_ / "out").string()}, 0, /*unprivileged=*/true);
    const std::string message = "cannot open the image: " + c.image.string() + ": " + c.problem;
    EXPECT_EQ(r.code, 3);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "ERROR 3 " + message);
    EXPECT_EQ(r.err, "ostrum: " + message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace

// Both list options read their file by one rule, before the image is opened: a FIFO never holds
// the run, a device is never read (/dev/full would fill the memory), a list past the bound is
// refused; each as a usage error that names the option and what the file is.
TEST_F(OstrumProgram, AListFileThatCannotBeReadIsAUsageErrorSayingWhatItIs) {
  const std::string image = image_file(build_image(tree()));
  const fs::path fifo = dir_ / "list.fifo", large = dir_ / "large.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(large, std::vector<uint8_t>(ostrum::kMaxListBytes + 1, '#'));
  fs::create_symlink("loop", dir_ / "loop");
  const struct {
    fs::path list;
    std::string problem;
  } kinds[] = {
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/full", "not a regular file (a device)"},
      {dir_, "not a regular file (a folder)"},
      {dir_ / "loop", "a link loop (Too many levels of symbolic links)"},
      {large, "larger than 1048576 bytes"},
      {dir_ / "missing.txt", "not found (No such file or directory)"},
  };
  for (const char* option : {"--hashes", "--game-toml"}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(option) + " " + kind.list.string());
      const Result r = run({image, "--verify-only", option, kind.list.string()});
      const std::string message = "cannot read " + kind.list.string() + " (" + option + "): " + kind.problem;
      EXPECT_EQ(r.code, 2);
      ASSERT_FALSE(r.lines.empty());
      EXPECT_EQ(r.lines.back(), "ERROR 2 " + message);
      EXPECT_EQ(r.err, "ostrum: " + message + "\n");
    }
  }
}

// A manifest that cannot be written is refused before the image is read, so that no extraction
// runs only to fail at its end; the line says what the manifest path is.
TEST_F(OstrumProgram, AManifestThatCannotBeWrittenIsRefusedBeforeTheExtraction) {
  const std::string image = image_file(build_image(tree()));
  const fs::path out = dir_ / "out";
  const fs::path fifo = dir_ / "manifest.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.json");
  const struct {
    fs::path manifest;
    std::string problem;
  } cases[] = {
      {dir_ / "folder.json", "not a regular file (a folder)"},
      {fifo, "not a regular file (a FIFO)"},
      {"/dev/full", "not a regular file (a device)"},
      {dir_ / "missing/manifest.json", "cannot be created (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const Result r = run({image, out.string(), "--manifest", c.manifest.string()});
    const std::string message = "cannot write the manifest " + c.manifest.string() + ": " + c.problem;
    EXPECT_EQ(r.code, 7);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "ERROR 7 " + message);
    EXPECT_EQ(r.err, "ostrum: " + message + "\n");
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l.rfind("INFO sha1", 0) == 0; }),
              0);
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  // A folder that the extraction makes, the output folder's parent here, takes the manifest.
  const fs::path made = dir_ / "new";
  const Result r = run({image, (made / "disc").string(), "--manifest", (made / "manifest.json").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(made / "manifest.json"));
}
