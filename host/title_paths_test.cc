// Every path setting and argument of tamblin on runs of the test title, at paths a player's system
// allows but few programs expect: bytes that are not UTF-8 (a path is bytes here: each is used as
// it stands and shown escaped) and paths near the system's length limits (one that cannot be
// taken ends the start at once with the line that says so and gives the limit). No case may say
// "missing", "damaged" or "not writable" of a path that is none of these, or use another folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/forged_text.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::count_of;
using zarn::testing::kForged;
using zarn::testing::kForgedShown;
using zarn::testing::Outcome;
using zarn::testing::quote;
using zarn::testing::required_env;

using zarn::testing::kTitleRunLimitSeconds;
const char* const kTitleEnd = "ZTTE01 test title: end\n";
// What a path the program can use must never be called.
const char* const kFalseWords[] = {"missing or damaged", "not writable",      "cannot be kept",
                                   "incomplete",         "wrong module file", "reads return zeros"};

// `base` and further names of at most 200 bytes, `bytes` long in all.
std::string long_path(const std::string& base, size_t bytes, char letter) {
  std::string path = base;
  while (path.size() < bytes) {
    size_t name = std::min<size_t>(200, bytes - path.size() - 1);
    if (bytes - path.size() - 1 - name == 1) name -= 2;  // never leave room for an empty name
    path += "/" + std::string(name, letter);
  }
  return path;
}

// Writes `bytes` to `name` in the folder `sub` ("a/b") of `folder`, made as needed, through
// descriptors: the whole path may be longer than the system opens.
void write_below(const std::string& folder, const std::string& sub, const char* name, const std::string& bytes) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0) << folder;
  for (size_t start = 0; start < sub.size();) {
    const size_t end = std::min(sub.find('/', start), sub.size());
    const std::string part = sub.substr(start, end - start);
    start = end + 1;
    ::mkdirat(fd, part.c_str(), 0755);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(fd = next, 0) << part;
  }
  const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::close(fd);
  ASSERT_GE(file, 0) << name;
  EXPECT_EQ(::write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(file);
}

// The title's disc folder `folder`/disc (its sys/ files, as the start-up reads them) with the
// manifest beside it, naming the build's image or, with `beside`, a copy of it there. Returns
// the disc root.
std::string make_disc(const std::string& folder, bool beside = false) {
  const fs::path extracted = required_env("TITLE_EXTRACTED");
  fs::create_directories(folder);
  for (const char* name : {"boot.bin", "bi2.bin", "fst.bin", "main.dol"})
    write_below(folder, "disc/sys", name, zarn::testing::slurp((extracted / "disc/sys" / name).string()));
  std::string image = required_env("TITLE_ISO");
  if (beside) {
    fs::copy_file(image, folder + "/ztte01.iso");
    image = "ztte01.iso";
  }
  zarn::testing::write_text(folder + "/manifest.json", "{\"image\": \"" + image + "\"}\n");
  return folder + "/disc";
}

struct Launch {
  std::string vars, args;
};

struct Case {
  const char* name;
  std::function<Launch(const std::string& tmp)> craft;
  int code;
  // Texts each found exactly once in the streams; "TMP" stands for the case's folder.
  std::vector<std::string> lines;
  std::function<void(const std::string& tmp, const Outcome&)> check;
};

// tamblin on the title to its own end, in a clean environment with a user folder in `tmp`
// (which the case's variables may replace) and the title's disc unless the case names one.
Outcome run_case(const std::string& tmp, const Launch& launch) {
  const std::string disc = launch.args.find("--disc") == std::string::npos
                               ? " --disc " + quote(required_env("TITLE_EXTRACTED") + "/disc")
                               : std::string();
  return zarn::testing::run_clean("ZARN_USER_DIR=" + quote(tmp + "/user") + " " + launch.vars,
                                  "timeout " + std::to_string(kTitleRunLimitSeconds) + " " +
                                      quote(required_env("TAMBLIN")) + disc + " --clock cycles " + launch.args,
                                  tmp);
}

std::string replaced(std::string text, const std::string& tmp) {
  for (size_t at = 0; (at = text.find("TMP", at)) != std::string::npos; at += tmp.size()) text.replace(at, 3, tmp);
  return text;
}

void expect_case(const Case& c) {
  SCOPED_TRACE(c.name);
  zarn::testing::TempDir dir("zarn-paths");
  const std::string tmp = dir.path();
  const Launch launch = c.craft(tmp);
  const Outcome r = run_case(tmp, launch);
  const std::string all = r.out + r.err;
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.out.find(kTitleEnd) != std::string::npos, c.code == 0) << r.out;
  for (const std::string& line : c.lines) {
    EXPECT_EQ(count_of(all, replaced(line, tmp)), 1) << replaced(line, tmp) << "\n" << r.err;
  }
  for (const char* words : kFalseWords) EXPECT_EQ(all.find(words), std::string::npos) << words << "\n" << r.err;
  if (c.check) c.check(tmp, r);
}

bool has_files(const fs::path& folder, size_t count) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return !ec && n == count;
}

uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

TEST(TitlePaths, PathsThatAreNotUtf8AreUsedAsTheyStand) {
  const Case cases[] = {
      {"user folder",
       [](const std::string& tmp) {
         return Launch{"ZARN_USER_DIR=" + quote(tmp + "/u\xFFser"), ""};
       },
       0,
       {"[platform] user folder: TMP/u\\xffser/ (ZARN_USER_DIR)\n",
        "[platform] save folder: TMP/u\\xffser/saves/ (ZARN_USER_DIR)\n"},
       [](const std::string& tmp, const Outcome&) {
         // The saves and the settings files together, and nothing in the platform's own folder.
         EXPECT_TRUE(has_files(tmp + "/u\xFFser/saves", 2));
         EXPECT_TRUE(fs::is_regular_file(tmp + "/u\xFFser/controls.ini"));
         EXPECT_FALSE(fs::exists(tmp + "/xdg"));
       }},
      {"data folder",
       [](const std::string& tmp) {
         return Launch{"ZARN_DATA_DIR=" + quote(tmp + "/d\xFF"), ""};
       },
       0,
       {"[platform] Corvane data: TMP/d\\xff (ZARN_DATA_DIR)\n"},
       [](const std::string& tmp, const Outcome&) {
         EXPECT_GT(size_of(tmp + "/d\xFF/pipeline_cache.db"), 0u);
         EXPECT_FALSE(fs::exists(tmp + "/data"));
       }},
      {"disc folder",
       [](const std::string& tmp) {
         return Launch{"", "--disc " + quote(make_disc(tmp + "/g\xFF"))};
       },
       0,
       {"[platform] disc root: TMP/g\\xff/disc (--disc)\n"},
       nullptr},
      {"disc image",
       [](const std::string& tmp) {
         fs::copy_file(required_env("TITLE_ISO"), tmp + "/i\xFF.iso");
         return Launch{"ZARN_DISC_IMAGE=" + quote(tmp + "/i\xFF.iso"), ""};
       },
       0,
       {"[platform] disc image TMP/i\\xff.iso: ZTTE01, matches the executable\n"},
       nullptr},
      {"missing disc image",
       [](const std::string&) {
         return Launch{"ZARN_DISC_IMAGE=" + quote("/nonexistent/\xFF.iso"), ""};
       },
       1,
       {"zarn: disc image not found (\"/nonexistent/\\xff.iso\"): set ZARN_DISC_IMAGE"},
       [](const std::string&, const Outcome& r) {
         EXPECT_EQ(r.err.find("(manifest "), std::string::npos) << r.err;  // never the manifest's image instead
       }},
      {"files the run writes",
       [](const std::string& tmp) {
         return Launch{"ZARN_TIMING_LOG=" + quote(tmp + "/t\xFF.csv") + " ZARN_AUDIO_WAV=" + quote(tmp + "/a\xFF.wav") +
                           " ZARN_GX_STREAM=" + quote(tmp + "/s\xFF.txt"),
                       "--trace " + quote(tmp + "/r\xFF") + " --trace-limit 10 --guest-log " +
                           quote(tmp + "/g\xFF.log") + " --hw-count " + quote(tmp + "/h\xFF.json")};
       },
       0,
       {},
       [](const std::string& tmp, const Outcome& r) {
         for (const char* name : {"/t\xFF.csv", "/a\xFF.wav", "/s\xFF.txt", "/r\xFF", "/g\xFF.log", "/h\xFF.json"})
           EXPECT_GT(size_of(tmp + name), 0u) << name;
         EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
       }},
      // Not paths: each reads its bytes and names what it cannot use, never counts as unset.
      {"text settings",
       [](const std::string&) {
         return Launch{"ZARN_WATCH=" + quote("80003100,zz\xFF") + " ZARN_FORCE_ARG=" + quote("8000\xFF:r3=1") +
                           " ZARN_HLE_STACK_FILL=" + quote("C\xFF"),
                       ""};
       },
       0,
       {"zarn hle: ZARN_WATCH: not hexadecimal addresses, left out: zz\\xff\n",
        "zarn hle: ZARN_WATCH: 1 addresses watched\n",
        "zarn hle: ZARN_FORCE_ARG: invalid item \"8000\\xff:r3=1\" ignored",
        "[platform] setting ZARN_HLE_STACK_FILL: \"C\\xff\" is not a number: no stack fill\n"},
       nullptr},
  };
  for (const Case& c : cases) expect_case(c);
}

// No line was forged, and no control byte reached the streams but the line feeds.
void expect_nothing_forged(const std::string&, const Outcome& r) {
  zarn::testing::expect_nothing_forged(r.out);
  zarn::testing::expect_nothing_forged(r.err);
}

TEST(TitlePaths, EveryPathALineNamesIsShownEscaped) {
  const Case cases[] = {
      {"files the run reads and writes",
       [](const std::string& tmp) {
         fs::copy_file(required_env("TITLE_ISO"), tmp + "/i" + kForged + ".iso");
         fs::create_directories(tmp + "/user/saves");
         zarn::testing::write_text(tmp + "/user/saves/x" + kForged + ".gci", "too short");
         // On a GPU backend: the null one presents no image, so nothing would be captured.
         return Launch{"ZARN_BACKEND=vulkan ZARN_TRACE=dvd,audiowarn ZARN_DISC_IMAGE=" + quote(tmp + "/i" + kForged + ".iso") +
                           " ZARN_AUDIO_WAV=" + quote(tmp + "/a" + kForged + ".wav") +
                           " ZARN_GX_STREAM=" + quote(tmp + "/s" + kForged + ".txt") +
                           " ZARN_CAPTURE_DIR=" + quote(tmp + "/c" + kForged) + " ZARN_CAPTURE_FRAMES=3" +
                           " ZARN_DSP_COEF=" + quote(tmp + "/k" + kForged) +
                           " ZARN_TIMELINE=" + quote(tmp + "/no" + kForged + "/timeline.txt"),
                       ""};
       },
       0,
       {"[dvd] native DVDInit (image TMP/i" + kForgedShown + ".iso)\n",
        "; image TMP/i" + kForgedShown + ".iso, rate ",
        "audio: speakers no (SDL's audio driver is \"dummy\", which plays nothing), WAV recording TMP/a" +
            kForgedShown + ".wav\n",
        "[platform] GX stream fingerprint: TMP/s" + kForgedShown + ".txt\n",
        "): TMP/c" + kForgedShown + "/",
        "setting ZARN_DSP_COEF: TMP/k" + kForgedShown + " unreadable (",
        "zarn native: cannot write the timeline TMP/no" + kForgedShown + "/timeline.txt (ZARN_TIMELINE): ",
        "card: x" + kForgedShown + ".gci ignored (size 9 invalid for a GCI file)\n"},
       expect_nothing_forged},
      // Each refusal quotes the file's own error, whose path shows escaped too.
      {"files the run cannot read or write",
       [](const std::string& tmp) {
         for (const std::string& folder :
              {"/a" + kForged + ".wav", "/s" + kForged + ".txt.1.bin", "/c" + kForged + "/capture_img000003.png"})
           fs::create_directories(tmp + folder);
         return Launch{"ZARN_BACKEND=vulkan ZARN_TRACE=audiowarn ZARN_AUDIO_WAV=" + quote(tmp + "/a" + kForged + ".wav") +
                           " ZARN_GX_STREAM=" + quote(tmp + "/s" + kForged + ".txt") + " ZARN_GX_STREAM_DUMP=1" +
                           " ZARN_CAPTURE_DIR=" + quote(tmp + "/c" + kForged) + " ZARN_CAPTURE_FRAMES=3",
                       ""};
       },
       0,
       {"WAV: cannot create TMP/a" + kForgedShown + ".wav (TMP/a" + kForgedShown +
            ".wav is a folder, not a file: it is left alone): no recording\n",
        "GX stream dump: cannot create TMP/s" + kForgedShown + ".txt.1.bin: TMP/s" + kForgedShown +
            ".txt.1.bin is a folder, not a file: it is left alone\n",
        "EFB capture: cannot write TMP/c" + kForgedShown + "/capture_img000003.png (TMP/c" + kForgedShown +
            "/capture_img000003.png is a folder, not a file: it is left alone)\n"},
       expect_nothing_forged},
      {"data folder with a damaged cache",
       [](const std::string& tmp) {
         fs::create_directories(tmp + "/d" + kForged);
         zarn::testing::write_text(tmp + "/d" + kForged + "/pipeline_cache.db", std::string(4096, 'x'));
         return Launch{"ZARN_DATA_DIR=" + quote(tmp + "/d" + kForged), ""};
       },
       0,
       {"[platform] Corvane data: TMP/d" + kForgedShown + " (ZARN_DATA_DIR)\n",
        "TMP/d" + kForgedShown + "/pipeline_cache.db' is damaged ("},
       expect_nothing_forged},
      {"data folder whose window layout cannot be read",
       [](const std::string& tmp) {
         fs::create_directories(tmp + "/d" + kForged + "/imgui.ini");
         return Launch{"ZARN_DATA_DIR=" + quote(tmp + "/d" + kForged), ""};
       },
       0,
       {"Corvane warning (corvane::imgui): Window layout file 'TMP/d" + kForgedShown +
        "/imgui.ini' is not a regular file (a folder): the menus start from their default layout, and the file is "
        "left as it is (the layout is not saved at exit)\n"},
       expect_nothing_forged},
      {"trace file that stops taking lines",
       [](const std::string& tmp) {
         fs::create_symlink("/dev/full", tmp + "/f" + kForged);
         return Launch{"ZARN_TRACE_FILE=" + quote(tmp + "/f" + kForged), ""};
       },
       0,
       {"zarn: writing the trace file TMP/f" + kForgedShown + " failed (No space left on device): log kept on stderr\n"},
       expect_nothing_forged},
      {"REL test file",
       [](const std::string& tmp) {
         return Launch{"", "--rel-test " + quote(tmp + "/r" + kForged + ".rel")};
       },
       1,
       {"zarn: REL test: file not found TMP/r" + kForgedShown + ".rel\n"},
       expect_nothing_forged},
  };
  for (const Case& c : cases) expect_case(c);
}

// The line of a setting refused for its length.
std::string refused(const char* name, const std::string& value, const std::string& problem) {
  return "[platform] setting " + std::string(name) + ": \"" + value + "\" " + problem + ": the start ends\n";
}

std::string too_long(size_t bytes, size_t room, size_t limit, const char* taker = "this system") {
  const std::string more =
      room ? ", and the names the program forms from it need " + std::to_string(room) + " more" : "";
  return "is too long: " + std::to_string(bytes) + " bytes" + more + ", where " + taker + " takes paths of at most " +
         std::to_string(limit) + " bytes";
}

// A disc folder `bytes` long with its files in it: it runs while sys/main.dol and the manifest
// above it fit the system's limit, and is refused with its line beyond.
Case disc_root_case(const char* name, size_t bytes) {
  constexpr size_t kRoom = 17;  // "/../manifest.json"
  const bool fits = bytes + kRoom <= 4095;
  const auto root = [bytes](const std::string& tmp) { return long_path(tmp, bytes - 5, 'p') + "/disc"; };
  return {name,
          [bytes](const std::string& tmp) {
            return Launch{"", "--disc " + quote(make_disc(long_path(tmp, bytes - 5, 'p')))};
          },
          fits ? 0 : 1,
          {},
          [=](const std::string& tmp, const Outcome& r) {
            if (fits) return;
            EXPECT_EQ(r.err,
                      "zarn: the disc root \"" + root(tmp) + "\" (--disc) " + too_long(bytes, kRoom, 4095) + "\n");
          }};
}

TEST(TitlePaths, APathTheSystemCannotTakeEndsTheStartWithItsLimit) {
  const Case cases[] = {
      disc_root_case("disc folder at the longest path that fits", 4078),
      disc_root_case("disc folder one byte longer", 4079),
      disc_root_case("disc folder of 4090 bytes", 4090),
      {"disc image beside the manifest of a disc folder of 4000 bytes",
       [](const std::string& tmp) {
         return Launch{"", "--disc " + quote(make_disc(long_path(tmp, 3995, 'p'), true))};
       },
       1,
       {},
       [](const std::string& tmp, const Outcome& r) {
         const std::string image = long_path(tmp, 3995, 'p') + "/disc/../ztte01.iso";
         EXPECT_EQ(count_of(r.err, "zarn: disc image (named by the manifest): \"" + image + "\" " +
                                       too_long(4014, 0, 1023, "the disc reader") + "\n"),
                   1)
             << r.err;
         EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
       }},
      {"user folder of 4000 bytes",
       [](const std::string& tmp) {
         return Launch{"ZARN_USER_DIR=" + quote(long_path(tmp, 4000, 'u')), ""};
       },
       0,
       {},
       [](const std::string& tmp, const Outcome& r) {
         const std::string user = long_path(tmp, 4000, 'u');
         EXPECT_TRUE(has_files(user + "/saves", 2));
         EXPECT_TRUE(fs::is_regular_file(user + "/controls.ini"));
         // The crash handler's folder is shorter: said, and the reports go to the one it has
         // (a sanitizer build has no crash handler, and nothing to say).
         const bool handler = r.err.find("crash handler: off") == std::string::npos;
         EXPECT_EQ(count_of(r.err, "[platform] crash reports: the folder \"" + user + "/crashes\" " +
                                       too_long(4008, 0, 1038, "the crash handler") + ": reports go to "),
                   handler ? 1 : 0)
             << r.err;
       }},
      {"capture folder of 2000 bytes, which the crash handler cannot take for its reports",
       [](const std::string& tmp) {
         return Launch{"ZARN_CAPTURE_DIR=" + quote(long_path(tmp, 2000, 'c')), ""};
       },
       0,
       {},
       [](const std::string& tmp, const Outcome& r) {
         const bool handler = r.err.find("crash handler: off") == std::string::npos;
         EXPECT_EQ(count_of(r.err, "[platform] crash reports: the capture folder \"" + long_path(tmp, 2000, 'c') +
                                       "\" (ZARN_CAPTURE_DIR) " + too_long(2000, 0, 1038, "the crash handler") +
                                       ": reports go to "),
                   handler ? 1 : 0)
             << r.err;
       }},
      {"data folder at the longest path its database takes",
       [](const std::string& tmp) {
         return Launch{"ZARN_DATA_DIR=" + quote(long_path(tmp, 486, 'd')), ""};
       },
       0,
       {},
       [](const std::string& tmp, const Outcome&) {
         EXPECT_GT(size_of(long_path(tmp, 486, 'd') + "/pipeline_cache.db"), 0u);
       }},
      {"data folder one byte longer",
       [](const std::string& tmp) {
         return Launch{"ZARN_DATA_DIR=" + quote(long_path(tmp, 487, 'd')), ""};
       },
       1,
       {},
       [](const std::string& tmp, const Outcome& r) {
         EXPECT_EQ(r.err, refused("ZARN_DATA_DIR", long_path(tmp, 487, 'd'),
                                  too_long(487, 26, 512, "the caches' database (SQLite)")));
       }},
      {"every path setting past the system's limit",
       [](const std::string& tmp) {
         std::string vars;
         for (const char* name :
              {"ZARN_USER_DIR", "ZARN_CAPTURE_DIR", "ZARN_AUDIO_WAV", "ZARN_AUDIO_CAPTURE", "ZARN_TIMING_LOG",
               "ZARN_HW_COUNT_FILE", "ZARN_GX_STREAM", "ZARN_DSP_COEF", "ZARN_TIMELINE", "ZARN_DAWN_LIBRARY"})
           vars += std::string(name) + "=" + quote(long_path(tmp, 5000, 'x')) + " ";
         vars += "ZARN_DATA_DIR=" + quote(long_path(tmp, 600, 'x')) +
                 " ZARN_CRASH_DIR=" + quote(long_path(tmp, 1100, 'x')) +
                 " ZARN_DISC_IMAGE=" + quote(long_path(tmp, 1100, 'x')) +
                 " ZARN_TRACE_FILE=" + quote(tmp + "/" + std::string(300, 'n'));
         return Launch{vars, ""};
       },
       1,
       {},
       [](const std::string& tmp, const Outcome& r) {
         const std::string path = long_path(tmp, 5000, 'x');
         const std::string lines[] = {
             refused("ZARN_USER_DIR", path, too_long(5000, 90, 4095)),
             refused("ZARN_DATA_DIR", long_path(tmp, 600, 'x'),
                     too_long(600, 26, 512, "the caches' database (SQLite)")),
             refused("ZARN_DISC_IMAGE", long_path(tmp, 1100, 'x'), too_long(1100, 0, 1023, "the disc reader")),
             refused("ZARN_CAPTURE_DIR", path, too_long(5000, 48, 4095)),
             refused("ZARN_CRASH_DIR", long_path(tmp, 1100, 'x'), too_long(1100, 0, 1038, "the crash handler")),
             refused("ZARN_AUDIO_WAV", path, too_long(5000, 4, 4095)),
             refused("ZARN_AUDIO_CAPTURE", path, too_long(5000, 15, 4095)),
             refused("ZARN_TIMING_LOG", path, too_long(5000, 0, 4095)),
             refused("ZARN_HW_COUNT_FILE", path, too_long(5000, 0, 4095)),
             refused("ZARN_GX_STREAM", path, too_long(5000, 4, 4095)),
             refused("ZARN_DSP_COEF", path, too_long(5000, 0, 4095)),
             refused("ZARN_TRACE_FILE", tmp + "/" + std::string(300, 'n'),
                     "is too long: it holds a name of 300 bytes, where this system takes names of at most 255 bytes"),
             refused("ZARN_TIMELINE", path, too_long(5000, 0, 4095)),
             refused("ZARN_DAWN_LIBRARY", path, too_long(5000, 0, 4095)),
         };
         // Nothing before them but the trace file that the log could not open.
         std::string expected =
             "zarn: cannot write the trace file " + tmp + "/" + std::string(300, 'n') +
             " (ZARN_TRACE_FILE): cannot be created (File name too long): log kept on stderr\n";
         for (const std::string& line : lines) expected += line;
         EXPECT_EQ(r.err, expected);
       }},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(TitlePaths, AFileArgumentTheSystemCannotTakeIsRefusedWithItsLimit) {
  for (const char* option : {"--dol", "--trace", "--guest-log", "--rel-test", "--hw-count"}) {
    SCOPED_TRACE(option);
    zarn::testing::TempDir dir("zarn-paths");
    const std::string path = long_path(dir.path(), 5000, 'f');
    const Outcome r = run_case(dir.path(), Launch{"", std::string(option) + " " + quote(path)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string(option) + ": \"" + path + "\" " + too_long(5000, 0, 4095) + "\n");
  }
}

}  // namespace

namespace {

// A ZARN_USER_DIR that cannot hold the saves says why in the system's words, for the folder's
// step that failed: a link loop, or a folder that permissions close (the title then runs as a
// user whom they bind: root ignores them).
TEST(TitlePaths, AUserFolderThatCannotHoldSavesSaysTheSystemsReason) {
  const std::string as_user = zarn::testing::bound_by_permissions();
  const struct {
    const char* name;
    std::function<void(const std::string& tmp)> make;
    const char* problem;
  } cases[] = {
      {"a link loop", [](const std::string& tmp) { fs::create_symlink("user", tmp + "/user"); },
       "a link loop (Too many levels of symbolic links)"},
      {"a folder of mode 000",
       [](const std::string& tmp) {
         fs::create_directory(tmp + "/user");
         chmod((tmp + "/user").c_str(), 0);
       },
       "not writable (Permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir dir("zarn-paths");
    const std::string tmp = dir.path();
    chmod(tmp.c_str(), 0777);
    c.make(tmp);
    const Outcome r = zarn::testing::run_clean(
        "ZARN_USER_DIR=" + quote(tmp + "/user"),
        "timeout " + std::to_string(kTitleRunLimitSeconds) + " " + as_user + quote(required_env("TAMBLIN")) +
            " --disc " + quote(required_env("TITLE_EXTRACTED") + "/disc") + " --clock cycles",
        tmp);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string why = "the save folder " + tmp + "/user/saves/: " + c.problem;
    EXPECT_EQ(count_of(r.err, "zarn: your saves cannot be kept: " + why + ". "), 1) << r.err;
    EXPECT_EQ(count_of(r.err, "[platform] WARNING: saves cannot be kept: " + why + "\n"), 1) << r.err;
    EXPECT_EQ(r.err.find("a file is in its place"), std::string::npos) << r.err;
    chmod((tmp + "/user").c_str(), 0700);
  }
}

// The DSP coefficient table is read as every input file is: a FIFO never holds the start (no
// signal ended that wait) and a device is never read; the run goes on with the free table.
TEST(TitlePaths, ACoefficientTableThatIsNoFileIsRefusedAtOnce) {
  for (const std::string kind : {"a FIFO", "a device"}) {
    SCOPED_TRACE(kind);
    zarn::testing::TempDir dir("zarn-paths");
    const std::string tmp = dir.path();
    const std::string path = kind == "a FIFO" ? tmp + "/coef.fifo" : "/dev/full";
    if (kind == "a FIFO") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    const Outcome r = run_case(tmp, Launch{"ZARN_DSP_COEF=" + quote(path), ""});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(kTitleEnd), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.err, "[platform] setting ZARN_DSP_COEF: " + path + " unreadable (not a regular file (" + kind +
                                  "); 4096 bytes expected): free table used\n"),
              1)
        << r.err;
  }
}

}  // namespace
