// zarn_disc: writes a console disc image, and optionally the same disc as an extracted
// folder (disc/sys/*.bin, disc/sys/main.dol, disc/files/..., manifest.json). Disc paths are
// given in UTF-8 and stored in code page 932, the disc's encoding; the extracted folder names
// the files in UTF-8 again, as ostrum does.
// Usage: zarn_disc --id ID --title TEXT --dol MAIN.dol [--file DISC=HOST]...
//                  [--u8-file ARCHIVE:INNER=HOST]... --out IMAGE [--extract DIR]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "portable/disc_header.h"
#include "portable/file_names.h"
#include "portable/files.h"
#include "portable/json_escape.h"
#include "tools/disc/disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::disc::File;

// Returns the exit status for a bad command line, so that main can end with `return usage()`.
// Failures of files or of the writers give 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: zarn_disc --id ID --title TEXT --dol MAIN.dol [--file DISC=HOST]...\n"
               "                 [--u8-file ARCHIVE:INNER=HOST]... --out IMAGE [--extract DIR]\n");
  return 2;
}

// Reports the failure itself, so callers only have to return; `out` is untouched then.
bool read(const std::string& path, std::vector<uint8_t>* out) {
  auto bytes = zarn::sys::read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "zarn_disc: cannot read %s\n", path.c_str());
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

bool write(const fs::path& path, std::span<const uint8_t> bytes) {
  std::error_code ec;
  // The result in ec is ignored on purpose of the next step: a bare file name has an empty parent
  // and needs no folder, and a folder that could not be made shows up as a failed replace_file.
  fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (!zarn::sys::replace_file(path, bytes, &error)) {
    std::fprintf(stderr, "zarn_disc: cannot write %s: %s\n", path.string().c_str(), error.c_str());
    return false;
  }
  return true;
}

std::string json_string(const std::string& s) { return "\"" + zarn::sys::json_escape(s) + "\""; }

// `path` (UTF-8) in the disc's code page.
bool disc_path(zarn::sys::ShiftJis& converter, const std::string& path, std::string* out) {
  if (converter.from_utf8(path, out)) return true;
  std::fprintf(stderr, "zarn_disc: the disc path %s has no code page 932 form\n", path.c_str());
  return false;
}

// The sys files are slices of the finished image at the places given in `layout`, so both must
// come from the same write_image call. The disc files are taken from spec.files instead of the
// image. The first failure ends the work and leaves the files already written.
bool extract(const fs::path& dir, const fs::path& image_path, const std::vector<uint8_t>& image,
             const zarn::disc::Spec& spec, const zarn::disc::Layout& layout) {
  const fs::path disc = dir / "disc";
  std::span<const uint8_t> img(image);
  using namespace zarn::portable::disc_layout;
  if (!write(disc / "sys/boot.bin", img.subspan(0, kDiscHeaderSize)) ||
      !write(disc / "sys/bi2.bin", img.subspan(kBi2Offset, kBi2Size)) ||
      !write(disc / "sys/apploader.img", img.subspan(kApploaderOffset, layout.apploader_size)) ||
      !write(disc / "sys/main.dol", img.subspan(layout.dol_offset, layout.dol_size)) ||
      !write(disc / "sys/fst.bin", img.subspan(layout.fst_offset, layout.fst_size)))
    return false;
  zarn::sys::ShiftJis converter;
  for (const File& f : spec.files) {
    std::string name;  // the writer accepted the path, so it converts
    if (!converter.to_utf8(f.path, &name) || !write(disc / "files" / name, f.bytes)) return false;
  }
  // The 5 stands for the sys files written above. An archive counts as one file, so two plain
  // files and one archive give 8.
  const std::string manifest = "{\n  \"game_id\": " + json_string(spec.game_id) +
                               ",\n  \"image\": " + json_string(fs::absolute(image_path).lexically_normal().string()) +
                               ",\n  \"disc_root\": " + json_string(fs::absolute(disc).lexically_normal().string()) +
                               ",\n  \"file_count\": " + std::to_string(spec.files.size() + 5) +
                               ",\n  \"extractor\": \"zarn_disc\"\n}\n";
  return write(dir / "manifest.json", std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()));
}

}  // namespace

int main(int argc, char** argv) {
  zarn::disc::Spec spec;
  std::string dol_path, out_path, extract_dir;
  // The map is sorted by name, so archive_order keeps the order in which the archives first appear
  // on the command line; the build loop below follows it.
  std::map<std::string, std::vector<File>> archives;
  std::vector<std::string> archive_order;
  zarn::sys::ShiftJis converter;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so an option at the end of the line is an error.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--id") {
      spec.game_id = value;
    } else if (arg == "--title") {
      spec.title = value;
    } else if (arg == "--dol") {
      dol_path = value;
    } else if (arg == "--out") {
      out_path = value;
    } else if (arg == "--extract") {
      extract_dir = value;
    } else if (arg == "--file" || arg == "--u8-file") {
      // The split is at the first '=', so the host path may hold more of them:
      // "data/a.txt=out/x=1.txt" gives "data/a.txt" and "out/x=1.txt".
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      File f;
      if (!disc_path(converter, value.substr(0, eq), &f.path) || !read(value.substr(eq + 1), &f.bytes)) return 1;
      if (arg == "--file") {
        spec.files.push_back(std::move(f));
        continue;
      }
      // Searching the converted bytes works because a trail byte in code page 932 is 0x40 or
      // higher, while ':' is 0x3A. For "snd/a.arc:b/c.bin" the archive is "snd/a.arc" and f.path
      // becomes "b/c.bin".
      const size_t colon = f.path.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == f.path.size()) return usage();
      const std::string archive = f.path.substr(0, colon);
      f.path = f.path.substr(colon + 1);
      if (!archives.count(archive)) archive_order.push_back(archive);
      archives[archive].push_back(std::move(f));
    } else {
      return usage();
    }
  }
  // The title may stay empty, and --extract is optional.
  if (spec.game_id.empty() || dol_path.empty() || out_path.empty()) return usage();
  if (!read(dol_path, &spec.dol)) return 1;
  std::string error;
  // A built archive becomes an ordinary disc file, so this loop has to finish before write_image
  // lays out spec.files.
  for (const std::string& name : archive_order) {
    File f{name, {}};
    if (!zarn::disc::write_u8(archives[name], &f.bytes, &error)) {
      std::fprintf(stderr, "zarn_disc: archive %s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    spec.files.push_back(std::move(f));
  }
  std::vector<uint8_t> image;
  zarn::disc::Layout layout;
  if (!zarn::disc::write_image(spec, &image, &layout, &error)) {
    std::fprintf(stderr, "zarn_disc: %s\n", error.c_str());
    return 1;
  }
  // The image is written before the extraction, so a failed extraction leaves it in place.
  if (!write(out_path, image)) return 1;
  if (!extract_dir.empty() && !extract(extract_dir, out_path, image, spec, layout)) return 1;
  return 0;
}
