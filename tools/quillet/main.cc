// quillet: translates a DOL and its REL modules into C++ chunks and module tables.
//   quillet --dol main.dol [--rel file.rel ...] --config game.toml --out DIR [--shards N]
//           [--disc-root PATH] [--no-kernels] [--hook ADDRESS ...]
//           [--hook-symbol NM_LISTING:NAME ...]
// Writes DIR/guest_tables.cc and DIR/guest_0.cc .. guest_{N-1}.cc (chunks spread over a fixed
// number of files so the build knows its outputs beforehand). Exit code 1 on bad input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/quillet/image.h"
#include "tools/quillet/translate.h"

namespace {

// Reads the whole file into out, replacing whatever it held, and returns false when the file can't
// be opened. Callers turn that into their own message, while write_if_changed treats it as "no old
// version". An empty file that opens is a success with zero bytes.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  // Binary mode keeps each byte as stored. This matters for the DOL and REL images, and for the
  // exact comparison in write_if_changed on hosts that translate line endings.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

// Replaces the file only when its content changes, so unchanged shards are not recompiled.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  // Compares the old file byte for byte with the new text and returns early when they match, so
  // the modification time stays as it was and a timestamp-driven build sees nothing new. Otherwise
  // the text goes to a sibling file that is then renamed over the target, so a failed write leaves
  // the previous version in place. Returns false when writing or renaming fails.
  std::vector<uint8_t> old;
  if (read_file(path.string(), &old) && std::string(old.begin(), old.end()) == text) return true;
  std::filesystem::path tmp = path;
  // += appends to the file name without a separator, so guest_0.cc becomes guest_0.cc.tmp in the
  // same directory. Staying in that directory keeps the rename within one file system.
  tmp += ".tmp";
  {
    // The inner scope closes the stream before the rename below. The explicit flush brings out
    // errors that buffered output would otherwise report only in the destructor, where nobody
    // could see them.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!(f << text) || !f.flush()) return false;
  }
  // With an error_code the rename reports failure through ec instead of throwing, so the caller
  // can print its own message and exit with 1.
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// Prints to stderr and returns the exit code, so that main can report and stop in one statement:
// return fail(...).
int fail(const std::string& message) {
  std::fprintf(stderr, "quillet: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Works in a fixed order: arguments, configuration, hooks, images, linking, translation, output.
// Nothing is written before translation has finished, so bad input found earlier leaves the
// results of the previous run untouched. Each error ends the run at once through fail.
int main(int argc, char** argv) {
  std::string dol_path, config_path, out_dir, disc_root;
  std::vector<std::string> rel_paths;
  int shards = 8;
  bool kernels = true;
  std::vector<uint32_t> extra_hooks;  // added to the configuration's list (tests, local runs)
  std::vector<std::string> hook_symbols;  // LISTING:NAME, the address of NAME in an nm listing
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after the current option and advances i, which it captures by reference, so
    // the loop doesn't read the value as an option. When the option comes last it yields an empty
    // string: a bare --dol or --out then ends in the usage message, and a bare --shards becomes 0,
    // which the range check rejects.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--dol") dol_path = next();
    else if (a == "--rel") rel_paths.push_back(next());
    else if (a == "--config") config_path = next();
    else if (a == "--out") out_dir = next();
    else if (a == "--disc-root") disc_root = next();
    else if (a == "--shards") shards = std::atoi(next().c_str());
    else if (a == "--no-kernels") kernels = false;
    else if (a == "--hook-symbol") hook_symbols.push_back(next());
    else if (a == "--hook") extra_hooks.push_back(static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 0)));
    else return fail("unknown argument " + a);
  }
  // The configuration and the RELs are optional here; only the DOL and the output directory are
  // required. atoi gives 0 for text that isn't a number, so "--shards abc" fails the same test as
  // "--shards 0".
  if (dol_path.empty() || out_dir.empty() || shards < 1 || shards > 256) {
    return fail("usage: quillet --dol main.dol [--rel f.rel ...] --config game.toml --out DIR [--shards N]");
  }
  // Collects what translation needs besides the DOL itself: the configuration, the digest and the
  // linked RELs. It is filled step by step below and must be complete before translate is called.
  quillet::BuildInfo build;
  std::string error;
  if (!config_path.empty()) {
    std::vector<uint8_t> text;
    if (!read_file(config_path, &text)) return fail("cannot read " + config_path);
    if (!quillet::parse_config(std::string(text.begin(), text.end()), &build.config, &error)) return fail(error);
  }
  // Applied after parse_config has filled build.config, so the command line wins over the file
  // wherever the option stands among the arguments. An empty value keeps the configured path.
  if (!disc_root.empty()) build.config.disc_root = disc_root;
  // Turns each LISTING:NAME into an address and adds it to extra_hooks, so this must run before
  // the loop that checks and merges that list.
  for (const std::string& hs : hook_symbols) {
    // Splits at the last colon, so the listing's path may contain colons itself:
    // "C:/out/game.nm:main" gives the path "C:/out/game.nm" and the name "main".
    size_t colon = hs.rfind(':');
    std::vector<uint8_t> listing;
    if (colon == std::string::npos || !read_file(hs.substr(0, colon), &listing)) return fail("cannot read " + hs);
    std::istringstream in(std::string(listing.begin(), listing.end()));
    std::string addr, type, name;
    bool found = false;
    // Reads the listing as whitespace-separated triples, such as "80003100 T main". The search
    // goes on after a match, so a name listed at several addresses hooks each of them.
    while (in >> addr >> type >> name) {
      if (name == hs.substr(colon + 1)) {
        // nm prints addresses in hexadecimal without 0x, hence the explicit base 16: "80003100"
        // becomes 0x80003100.
        extra_hooks.push_back(static_cast<uint32_t>(std::strtoul(addr.c_str(), nullptr, 16)));
        found = true;
      }
    }
    // A name that isn't in the listing stops the run; otherwise the caller would get a build that
    // silently lacks the hook it asked for.
    if (!found) return fail("no symbol " + hs);
  }
  for (uint32_t h : extra_hooks) {
    // PowerPC instructions are 4 bytes long and aligned to 4, so any other address can't be the
    // start of one: 0x80003102 leaves a remainder of 2 and is refused.
    if (h % 4 != 0) return fail("hook address not 4-aligned");
    build.config.hooks.push_back(h);
  }
  // unique drops only neighbouring duplicates, so the sort has to come first. With 0x80003124 from
  // the configuration and 0x80003100 and 0x80003124 from the command line, the list ends as
  // 0x80003100, 0x80003124. The sorted order also makes the list independent of the order in which
  // hooks were given.
  std::sort(build.config.hooks.begin(), build.config.hooks.end());
  build.config.hooks.erase(std::unique(build.config.hooks.begin(), build.config.hooks.end()), build.config.hooks.end());
  std::vector<uint8_t> dol_bytes;
  if (!read_file(dol_path, &dol_bytes)) return fail("cannot read " + dol_path);
  quillet::DolImage dol;
  if (!quillet::parse_dol(dol_bytes, &dol, &error)) return fail(dol_path + ": " + error);
  // Taken over the raw bytes of the file, not over the parsed image, so parts that parse_dol might
  // not use count as well.
  build.dol_digest = quillet::fnv1a64(dol_bytes);
  for (const std::string& p : rel_paths) {
    std::vector<uint8_t> bytes;
    if (!read_file(p, &bytes)) return fail("cannot read " + p);
    quillet::RelImage rel;
    // The module's name is the file name without directory and last extension: "files/stage.rel"
    // is passed on as "stage".
    if (!quillet::parse_rel(bytes, std::filesystem::path(p).stem().string(), &rel, &error)) return fail(p + ": " + error);
    // Ids must be unique among the modules: the sort below orders by id alone. The check runs
    // before the new module is added, so it can't match itself, and the message names the later of
    // the two files.
    for (const auto& other : build.rels) {
      if (other.id == rel.id) return fail(p + ": REL id " + std::to_string(rel.id) + " given twice");
    }
    build.rels.push_back(std::move(rel));
  }
  // Makes the module order independent of the order of the --rel arguments. Since ids are unique
  // by now, the order is fully determined even though std::sort isn't stable.
  std::sort(build.rels.begin(), build.rels.end(), [](auto& a, auto& b) { return a.id < b.id; });
  // Runs once over the complete, sorted set and changes the modules in place, so it must follow
  // the last push_back and precede translate.
  if (!quillet::link_rels(&build.rels, &error)) return fail(error);

  // The braces fill the options with the shard count and whether kernels are enabled. The output
  // loop below indexes t.shards from 0 to shards - 1, so the result has to hold an entry for each
  // of them.
  quillet::Translation t = quillet::translate(dol, build, {shards, kernels});
  // Warnings go to stderr and leave the exit code alone; the output is still written.
  for (const std::string& w : t.warnings) std::fprintf(stderr, "quillet: warning: %s\n", w.c_str());

  std::filesystem::path out(out_dir);
  std::error_code ec;
  // An existing directory is no error. ec is there to keep this call from throwing; if the
  // directory can't be made, the first write below fails and reports it.
  std::filesystem::create_directories(out, ec);
  // The shards keep their number and names even when they hold no chunk.
  for (int i = 0; i < shards; ++i) {
    // The prefix is part of the text that write_if_changed compares, so editing it here rewrites
    // each shard on the next run and causes them all to be recompiled.
    std::string text = "// Generated by quillet.\n#include \"runtime/cpu/translated_code.h\"\n" + t.shards[i];
    if (!write_if_changed(out / ("guest_" + std::to_string(i) + ".cc"), text)) return fail("cannot write " + out_dir);
  }
  // The tables are written after the last shard, so an error in any shard returns before the
  // tables file is touched.
  if (!write_if_changed(out / "guest_tables.cc", t.tables)) {
    return fail("cannot write " + out_dir);
  }
  std::printf("quillet: %zu chunks in %zu modules\n", t.chunks, t.modules);
  return 0;
}
