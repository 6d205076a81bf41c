/*
 * Carries a job from the accepted lists to the final DONE line, with each step either returning or
 * leaving through a thrown Failure. The order matters: checks that need no image come first, the
 * digest is judged before a plan exists, and the plan is complete before the first file is
 * written.
 */
#include "extractor/run.h"

#include <memory>

#include "extractor/accepted.h"
#include "extractor/image_reader.h"
#include "extractor/plan.h"
#include "extractor/report.h"
#include "extractor/writer.h"
#include "portable/files.h"
#include "portable/sha1.h"

namespace ostrum {

std::string hash_image(const ImageReader& image) {
  constexpr uint64_t kChunk = 0x400000;
  zarn::portable::Sha1 sha1;
  Progress progress("verify", image.size());
  const auto buffer = std::make_unique<uint8_t[]>(kChunk);
  for (uint64_t offset = 0; offset < image.size();) {
    // The last chunk may be short: 10 MiB is read as 4, 4 and 2 MiB. An empty image skips the loop
    // and prints no progress.
    const uint64_t n = std::min(kChunk, image.size() - offset);
    image.read(offset, buffer.get(), n);
    sha1.update(buffer.get(), n);
    progress.advance(n);
    offset += n;
  }
  return sha1.finish_hex();
}

namespace {

void refuse_manifest_on_image(const Options& options, const ImageReader& image) {
  if (options.manifest.empty()) return;
  // Writing the manifest, or its temporary file, over the image would destroy the user's disc.
  const std::filesystem::path manifest = utf8_to_path(options.manifest);
  if (image.is_same_file(manifest) || image.is_same_file(zarn::sys::replace_temp_path(manifest))) {
    fail(Exit::usage, "--manifest " + options.manifest + ": this is the disc image; choose another file");
  }
}

}  // namespace

void run(const Options& options) {
  std::vector<AcceptedImage> accepted;
  if (!options.game_toml.empty()) parse_game_toml(options.game_toml, read_lines(options.game_toml, "--game-toml"), &accepted);
  if (!options.hashes.empty()) parse_hashes(options.hashes, read_lines(options.hashes, "--hashes"), &accepted);

  // Verifying writes no manifest, so these checks do not apply to it.
  if (!options.verify_only) {
    refuse_manifest_of_other_bytes(options);
    refuse_unwritable_manifest(options);
  }
  ImageReader image(options.image);
  refuse_manifest_on_image(options, image);
  const std::string game_id = check_image(image);
  print_line("INFO game_id " + game_id);
  print_line("INFO size " + std::to_string(image.size()));

  const std::string digest = hash_image(image);
  print_line("INFO sha1 " + digest);
  judge_image(accepted, digest, game_id);
  if (options.verify_only) {
    print_line("DONE 0 0");
    return;
  }

  const std::vector<FileEntry> plan = build_plan(image, options.system_only, options.u8_archives);
  // Needs the plan's names, and must come before write_plan puts anything in the output folder.
  refuse_manifest_in_plan(options, plan);
  write_plan(image, plan, options);
  // Written last, so a failed extraction never reaches it.
  if (!options.manifest.empty()) write_manifest(options, game_id, digest, plan.size());
  uint64_t bytes = 0;
  // An unpacked archive counts twice here, once as itself and once through its contents.
  for (const FileEntry& file : plan) bytes += file.size;
  print_line("DONE " + std::to_string(plan.size()) + " " + std::to_string(bytes));
}

}  // namespace ostrum
