#include "extractor/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "extractor/plan.h"
#include "extractor/report.h"
#include "portable/files.h"
#include "portable/utf8.h"
#include "portable/write_all.h"

namespace ostrum {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kChunk = 0x400000;
constexpr const char* kPartialName = ".ostrum-partial";

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::absolute(path, ec);
  if (ec) fail(Exit::write_error, "cannot make the path absolute: " + path_to_utf8(path));
  return result;
}

bool lexists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates the folders from `root` down to `folder`, refusing to pass through a symbolic link.
void create_folders(const fs::path& root, const fs::path& folder) {
  // The output folder itself is the user's choice and may be reached through links.
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) fail(Exit::write_error, "cannot create the folder " + path_to_utf8(folder) + ": " + ec.message());
  fs::path current = root;
  for (const fs::path& part : folder.lexically_relative(root)) {
    if (part == ".") continue;
    current /= part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        fail(Exit::write_error,
             "cannot create the folder " + path_to_utf8(folder) + ": " + path_to_utf8(current) + " is a symbolic link");
      }
      if (S_ISDIR(st.st_mode)) continue;
      fail(Exit::write_error, "cannot create the folder " + path_to_utf8(folder) + ": " + std::strerror(ENOTDIR));
    }
    if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
      fail(Exit::write_error, "cannot create the folder " + path_to_utf8(folder) + ": " + std::strerror(errno));
    }
  }
}

// Removes the partial file when the copy fails, so nothing truncated stays behind.
struct PartialFile {
  fs::path path;
  int fd = -1;
  bool done = false;
  ~PartialFile() {
    if (fd >= 0) ::close(fd);
    if (!done) ::unlink(path.c_str());
  }
};

// A file is written under a temporary name in its own folder and renamed when complete, so a
// failed run never leaves a truncated file under a real name. The name is short and the same
// for every file of a folder, so it never makes a long name too long, and it is never a path of
// the plan (compared ignoring case, files and folders): writing it must not touch another
// planned file. Only one file is written at a time, so one name per folder is enough.
class PartialNames {
 public:
  explicit PartialNames(const std::vector<FileEntry>& plan) : planned_(planned_names(plan)) {}

  std::string of(const std::string& relative) const {
    const std::string folder = relative.substr(0, relative.rfind('/') + 1);
    std::string name = folder + kPartialName;
    for (uint64_t n = 2; taken(name); ++n) name = folder + kPartialName + "-" + std::to_string(n);
    return name;
  }

 private:
  bool taken(const std::string& relative) const {
    const std::string folded = fold_ascii_case(relative);
    return planned_.files.contains(folded) || planned_.folders.contains(folded);
  }

  PlannedNames planned_;
};

// What a failed write of `path` met, in the words of every refused file.
std::string write_problem(const fs::path& path, int code) {
  return zarn::sys::file_problem(path, code ? code : EIO, zarn::sys::FileUse::write);
}

void write_file(const ImageReader& image, const FileEntry& file, const fs::path& destination, const fs::path& temp,
                uint8_t* buffer, Progress* progress) {
  PartialFile partial{temp};
  // O_NOFOLLOW: a symbolic link planted under the temporary name is never written through.
  partial.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (partial.fd < 0) {
    partial.done = true;  // not ours to remove
    fail(Exit::write_error, "cannot create " + path_to_utf8(destination) + ": " + write_problem(temp, errno));
  }
  for (uint64_t copied = 0; copied < file.size;) {
    const uint64_t n = std::min(kChunk, file.size - copied);
    bool write_failed = false;
    if (!image.copy_to(partial.fd, file.offset + copied, n, &write_failed)) {
      image.read(file.offset + copied, buffer, n);
      write_failed = !zarn::sys::write_all(partial.fd, buffer, n);
    }
    if (write_failed) fail(Exit::write_error, "write error in " + file.path + ": " + write_problem(temp, errno));
    progress->advance(n);
    copied += n;
  }
  const int fd = partial.fd;
  partial.fd = -1;
  if (::close(fd) != 0) fail(Exit::write_error, "write error when closing " + file.path + ": " + write_problem(temp, errno));
  // rename replaces a link at the destination itself rather than writing through it.
  if (::rename(temp.c_str(), destination.c_str()) != 0)
    fail(Exit::write_error, "cannot create " + path_to_utf8(destination) + ": " + write_problem(destination, errno));
  partial.done = true;
}

}  // namespace

fs::path output_root(const fs::path& folder) {
  fs::path root = absolute_path(folder).lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return root;
}

void write_plan(const ImageReader& image, const std::vector<FileEntry>& plan, const Options& options) {
  const fs::path root = output_root(options.output);
  if (!options.overwrite) {
    for (const FileEntry& file : plan) {
      const fs::path d = destination_path(root, file.path);
      if (lexists(d)) {
        fail(Exit::write_error,
             "file already present (use --overwrite to replace the files of the image): " + path_to_utf8(d));
      }
    }
  }
  uint64_t total = 0;
  for (const FileEntry& file : plan) total += file.size;
  print_line("INFO files " + std::to_string(plan.size()));
  print_line("INFO output " + path_to_utf8(root));

  Progress progress("extract", total);
  const auto buffer = std::make_unique<uint8_t[]>(kChunk);
  const PartialNames partial_names(plan);
  for (const FileEntry& file : plan) {
    const fs::path d = destination_path(root, file.path);
    create_folders(root, d.parent_path());
    write_file(image, file, d, destination_path(root, partial_names.of(file.path)), buffer.get(), &progress);
    if (options.list) print_line("FILE " + file.path + " " + std::to_string(file.size));
  }
}

void refuse_manifest_in_plan(const Options& options, const std::vector<FileEntry>& plan) {
  if (options.manifest.empty()) return;
  // Where a path really is: the links that exist followed, as the writes will follow them.
  const auto real = [](const fs::path& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(absolute_path(path), ec);
    return ec ? absolute_path(path).lexically_normal() : result;
  };
  const fs::path root = real(output_root(options.output));
  const fs::path manifest = utf8_to_path(options.manifest);
  const PlannedNames planned = planned_names(plan);
  const auto refuse = [&](const std::string& why) {
    fail(Exit::manifest_in_plan, "--manifest " + options.manifest + ": " + why + "; choose another path");
  };
  // The manifest replaces the name it is given, a link there included (never what the link
  // leads to): where it lands is its folder's real place and its own name.
  const auto own_place = [&](const fs::path& path) {
    const fs::path name = path.filename();
    return name.empty() || name == "." || name == ".." ? real(path) : real(absolute_path(path).parent_path()) / name;
  };
  for (const fs::path& candidate : {manifest, zarn::sys::replace_temp_path(manifest)}) {
    const fs::path relative = own_place(candidate).lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;  // outside the output folder
    // The manifest goes through its temporary file, which would replace or remove what it meets.
    const std::string is = candidate == manifest ? "this is" : "its temporary file " + path_to_utf8(candidate) + " is";
    std::string path = relative.generic_string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();  // a folder named with its separator
    if (path == ".") refuse(is + " the output folder");
    const std::string folded = fold_ascii_case(path);
    if (planned.files.contains(folded)) refuse(is + " the extracted file " + path);
    if (planned.folders.contains(folded)) refuse(is + " the extracted folder " + path);
    for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
      if (planned.files.contains(folded.substr(0, slash)))
        refuse(is + " inside the extracted file " + path.substr(0, slash));
    }
  }
}

std::string manifest_text(const std::string& game_id, const std::string& image, const std::string& digest,
                          const std::string& disc_root, uint64_t file_count) {
  return "{\n"
         "  \"game_id\": \"" + json_escape(game_id) + "\",\n"
         "  \"image\": \"" + json_escape(image) + "\",\n"
         "  \"iso_sha1\": \"" + digest + "\",\n"
         "  \"disc_root\": \"" + json_escape(disc_root) + "\",\n"
         "  \"file_count\": " + std::to_string(file_count) + ",\n"
         "  \"extractor\": \"ostrum " + kVersion + "\"\n"
         "}\n";
}

namespace {

std::string manifest_image(const Options& options) {
  return path_to_utf8(absolute_path(options.image).lexically_normal());
}

}  // namespace

void refuse_manifest_of_other_bytes(const Options& options) {
  if (options.manifest.empty()) return;
  const std::pair<const char*, std::string> paths[] = {{"disc image", manifest_image(options)},
                                                       {"output folder", path_to_utf8(output_root(options.output))}};
  for (const auto& [what, path] : paths) {
    if (zarn::sys::is_utf8(path)) continue;
    fail(Exit::usage, std::string("--manifest: the ") + what + " \"" + path +
                          "\" has a path that is not UTF-8, which the manifest (JSON) cannot hold; extract without "
                          "--manifest, or from a path in UTF-8");
  }
}

void refuse_unwritable_manifest(const Options& options) {
  if (options.manifest.empty()) return;
  // Checked before the extraction, which may take minutes: the manifest replaces the name it is
  // given (a link there too), through a temporary file beside it.
  const fs::path path = utf8_to_path(options.manifest);
  int code = 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    const fs::path folder = absolute_path(path).lexically_normal().parent_path();
    const fs::path root = output_root(options.output);
    const auto within = [](const fs::path& inner, const fs::path& outer) {
      const fs::path relative = inner.lexically_relative(outer);
      return !relative.empty() && *relative.begin() != "..";
    };
    // The extraction makes the output folder with its parents, and folders inside it (those are
    // judged with the plan, code 8): a manifest may go into any of them.
    const bool made_by_extraction = within(folder, root) || within(root, folder);
    std::error_code ec;
    const bool exists = fs::exists(folder, ec);
    if (!exists && !made_by_extraction) {
      code = ENOENT;
    } else if (exists && ::access(folder.c_str(), W_OK | X_OK) != 0) {
      code = errno;
    }
  }
  if (code) fail(Exit::write_error, "cannot write the manifest " + options.manifest + ": " + write_problem(path, code));
}

void write_manifest(const Options& options, const std::string& game_id, const std::string& digest,
                    uint64_t file_count) {
  const std::string text =
      manifest_text(game_id, manifest_image(options), digest, path_to_utf8(output_root(options.output)), file_count);
  const fs::path path = utf8_to_path(options.manifest);
  // Replaced whole (temporary file, flush, rename): a failed write keeps the old manifest. A
  // link at the path is replaced too, never written through to a file outside the output.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const zarn::sys::ReplaceOutcome written =
      zarn::sys::replace_file_steps(path, {bytes, text.size()}, zarn::sys::AtLink::replace);
  if (!written) fail(Exit::write_error, "cannot write the manifest " + options.manifest + ": " + write_problem(path, written.code));
  print_line("INFO manifest " + path_to_utf8(absolute_path(path)));
}

}  // namespace ostrum
