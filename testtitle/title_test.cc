// Checks the built test title: every artefact parses back and agrees with the ELF files it
// came from, the tools reproduce it byte for byte, and the qemu-ppc reference run matches
// the recorded expected results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "portable/files.h"
#include "portable/testing/caller_settings.h"
#include "tools/disc/disc.h"
#include "tools/disc/node_table.h"
#include "tools/dol/dol.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf32.h"
#include "tools/rel/rel.h"
#include "tools/rel/rel_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace zarn;

std::vector<uint8_t> read(const fs::path& path) {
  auto bytes = sys::read_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? *bytes : std::vector<uint8_t>{};
}

elf::File read_elf(const fs::path& path) {
  elf::File f;
  std::string error;
  EXPECT_TRUE(elf::parse(read(path), &f, &error)) << path << ": " << error;
  return f;
}

uint32_t symbol(const elf::File& f, const std::string& name) {
  for (const elf::Symbol& s : f.symbols)
    if (s.name == name) return s.value;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// Runs a command without the caller's ZARN_ settings; its standard output, and its exit status
// in `status`.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(("env " + zarn::testing::unset_caller_settings_words() + command).c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "title_test.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Title, DolMatchesTheLinkedProgram) {
  const elf::File elf = read_elf(TITLE_ELF);
  const std::vector<uint8_t> file = read(TITLE_DOL);
  dol::Image dol;
  std::string error;
  ASSERT_TRUE(dol::parse_dol(file, &dol, &error)) << error;
  EXPECT_EQ(dol.entry, symbol(elf, "__start"));
  EXPECT_EQ(dol.text[0].address, 0x80003100u);
  const elf::Section* init = elf.find(".init");
  const elf::Section* text = elf.find(".text");
  ASSERT_TRUE(init && text);
  EXPECT_EQ(dol.text[1].address, text->addr);
  auto same_start = [&](const dol::Section& s, const elf::Section& e) {
    auto bytes = elf.contents(e);
    return s.bytes.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), s.bytes.begin());
  };
  EXPECT_TRUE(same_start(dol.text[0], *init));
  EXPECT_TRUE(same_start(dol.text[1], *text));
  const elf::Section* bss = elf.find(".bss");
  ASSERT_TRUE(bss);
  EXPECT_LE(dol.bss_address, bss->addr);
  EXPECT_EQ(dol.bss_address + dol.bss_size, bss->addr + bss->size);
  for (const dol::Section& s : dol.data) {
    if (!s.bytes.empty()) {
      EXPECT_LE(s.address + s.bytes.size(), dol.bss_address + 32);
    }
  }
}

// Each REL, relocated at its fixed slot as the port does, branches to the main program's
// functions and holds the addresses its own code expects.
TEST(Title, RelsLinkAtTheirFixedSlots) {
  const elf::File main_elf = read_elf(TITLE_ELF);
  const auto symbols = rel::main_symbols(main_elf);
  const std::vector<std::string> rels = {TITLE_RELS};
  ASSERT_EQ(rels.size(), 2u);
  for (size_t i = 0; i < rels.size(); ++i) {
    SCOPED_TRACE(rels[i]);
    std::vector<uint8_t> image = read(rels[i]);
    rel::Module m;
    std::string error;
    ASSERT_TRUE(rel::parse_rel(image, &m, &error)) << error;
    EXPECT_EQ(m.id, i + 1);
    ASSERT_LT(m.prolog_section, m.sections.size());
    EXPECT_TRUE(m.sections[m.prolog_section].executable);
    for (const rel::Import& imp : m.imports) EXPECT_TRUE(imp.module == 0 || imp.module == m.id);
    const uint32_t load = 0x81800000 + uint32_t(i) * 0x10000;
    const uint32_t bss = (load + m.fix_size + 7) & ~7u;
    ASSERT_TRUE(rel::relocate_rel(image, load, bss, &error)) << error;
    // Every REL24 to module 0 lands on a main-program function.
    std::set<uint32_t> functions;
    for (const elf::Symbol& s : main_elf.symbols)
      if (s.type() == 2) functions.insert(s.value);
    for (const rel::Import& imp : m.imports) {
      if (imp.module != 0) continue;
      uint32_t section = 0, position = 0;
      for (const rel::Record& r : imp.records) {
        position += r.distance;
        if (r.type == rel::kDolphinSection) section = r.section, position = 0;
        if (r.type != rel::kRel24) continue;
        const uint32_t at = m.sections[section].offset + position;
        const uint32_t insn = be::load32(&image[at]);
        const int32_t disp = int32_t((insn & 0x03FFFFFC) << 6) >> 6;
        EXPECT_TRUE(functions.count(load + at + uint32_t(disp))) << std::hex << (load + at);
      }
    }
    if (i == 1) {
      // relasm: its data section holds the relocated fields of every type.
      const elf::File obj = read_elf(std::vector<std::string>{TITLE_REL_OBJECTS}[1]);
      const elf::Section* data = obj.find(".data");
      ASSERT_TRUE(data);
      const uint32_t f = m.sections[data->index].offset;
      const uint32_t target = bss + symbol(obj, "target_word");
      EXPECT_EQ(be::load32(&image[f + 0]), target);
      EXPECT_EQ(be::load32(&image[f + 4]), symbols.at("OSReport"));
      EXPECT_EQ(be::load32(&image[f + 8]), 0x48000002 | (target & 0x03FFFFFC));
      EXPECT_EQ(be::load32(&image[f + 12]), 0x41820002 | (target & 0xFFFC));
      EXPECT_EQ(be::load16(&image[f + 24]), target & 0xFFFF);
      EXPECT_EQ(be::load16(&image[f + 26]), target >> 16);
      EXPECT_EQ(be::load16(&image[f + 30]), (target + 0x8000) >> 16);
    }
  }
}

TEST(Title, DiscImageHoldsTheTitle) {
  const std::vector<uint8_t> img = read(TITLE_ISO);
  ASSERT_GE(img.size(), 0x2460u);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 6), "ZTTE01");
  EXPECT_EQ(be::load32(&img[0x1C]), 0xC2339F3Du);
  const std::vector<uint8_t> dol = read(TITLE_DOL);
  const uint32_t dol_offset = be::load32(&img[0x420]);
  ASSERT_LE(dol_offset + dol.size(), img.size());
  EXPECT_TRUE(std::equal(dol.begin(), dol.end(), img.begin() + dol_offset));

  const uint32_t fst_offset = be::load32(&img[0x424]), fst_size = be::load32(&img[0x428]);
  ASSERT_LE(uint64_t(fst_offset) + fst_size, img.size());
  std::vector<disc::TableEntry> entries;
  std::string error;
  ASSERT_TRUE(disc::read_node_table(std::span(img).subspan(fst_offset, fst_size), 0, img.size(), &entries, &error))
      << error;
  std::map<std::string, disc::TableEntry> by_path;
  for (const auto& e : entries) by_path[e.path] = e;
  const std::vector<std::string> rels = {TITLE_RELS};
  for (const char* name : {"rel/relmod.rel", "rel/relasm.rel"}) {
    ASSERT_TRUE(by_path.count(name)) << name;
    const std::vector<uint8_t> file = read(fs::path(TITLE_DIR) / fs::path(name).filename());
    const auto& e = by_path[name];
    ASSERT_EQ(e.size, file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), img.begin() + e.offset)) << name;
  }
  ASSERT_TRUE(by_path.count("data/message.txt"));
  // Source files named in UTF-8 are named in code page 932 on the disc: data/ソフト/表示.
  EXPECT_TRUE(by_path.count("data/\x83\x5c\x83\x74\x83\x67/\x95\x5c\x8e\xa6"));
  ASSERT_TRUE(by_path.count("data/pack.arc"));
  const auto& arc = by_path["data/pack.arc"];
  ASSERT_GE(arc.size, 32u);
  EXPECT_EQ(be::load32(&img[arc.offset]), disc::kU8Magic);
  std::vector<disc::TableEntry> packed;
  ASSERT_TRUE(disc::read_node_table(
      std::span(img).subspan(arc.offset + be::load32(&img[arc.offset + 4]), be::load32(&img[arc.offset + 8])),
      arc.offset, arc.size, &packed, &error))
      << error;
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].path, "levels/one.txt");
  EXPECT_EQ(packed[1].path, "readme.txt");

  // The extracted form: system files are slices of the image, the manifest names it.
  const fs::path root = fs::path(TITLE_EXTRACTED);
  const std::vector<uint8_t> boot = read(root / "disc/sys/boot.bin");
  EXPECT_TRUE(boot.size() == 0x440 && std::equal(boot.begin(), boot.end(), img.begin()));
  EXPECT_EQ(read(root / "disc/sys/main.dol"), dol);
  const std::vector<uint8_t> fst = read(root / "disc/sys/fst.bin");
  EXPECT_TRUE(fst.size() == fst_size && std::equal(fst.begin(), fst.end(), img.begin() + fst_offset));
  EXPECT_EQ(read(root / "disc/sys/bi2.bin").size(), 0x2000u);
  EXPECT_EQ(read(root / "disc/files/data/message.txt").size(), by_path["data/message.txt"].size);
  const std::vector<uint8_t> manifest = read(root / "manifest.json");
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_NE(text.find("\"image\": \"" + fs::absolute(TITLE_ISO).lexically_normal().string() + "\""), std::string::npos)
      << text;
}

// The tools give the same bytes when run again on the same inputs.
TEST(Title, ToolsReproduceTheArtefacts) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  int status = 0;
  const fs::path dol = tmp.path() / "main.dol";
  run(quote(DOL_TOOL) + " " + quote(TITLE_ELF) + " " + quote(dol.string()), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read(dol), read(TITLE_DOL));
  const std::vector<std::string> rels = {TITLE_RELS}, objects = {TITLE_REL_OBJECTS};
  for (size_t i = 0; i < rels.size(); ++i) {
    const fs::path out = tmp.path() / ("module" + std::to_string(i + 1) + ".rel");
    run(quote(REL_TOOL) + " --id " + std::to_string(i + 1) + " --main " + quote(TITLE_ELF) + " " +
            quote(objects[i]) + " " + quote(out.string()),
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read(out), read(rels[i])) << rels[i];
  }
  // The disc: the recorded arguments with another output.
  std::ifstream args_file(DISC_ARGS);
  std::string command = quote(DISC_TOOL), arg;
  while (std::getline(args_file, arg)) command += " " + quote(arg);
  const fs::path iso = tmp.path() / "again.iso";
  run(command + " --out " + quote(iso.string()), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read(iso), read(TITLE_ISO));
}

// The title's own OSLink (run under qemu-ppc) and the host relocation agree on every byte
// of every loaded section of both RELs.
TEST(Title, StandInOSLinkMatchesTheHostRelocation) {
  for (const std::string& path : std::vector<std::string>{TITLE_RELS}) {
    SCOPED_TRACE(path);
    int status = 0;
    const std::string out = run(quote(QEMU) + " " + quote(OSLINK_ELF) + " < " + quote(path), &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> original = read(path);
    ASSERT_EQ(out.size(), 16 + original.size());
    const uint8_t* head = reinterpret_cast<const uint8_t*>(out.data());
    const uint32_t buffer = be::load32(head), bss = be::load32(head + 4);
    EXPECT_EQ(be::load32(head + 8), 1u) << "OSLink failed";
    EXPECT_EQ(be::load32(head + 12), original.size());
    std::vector<uint8_t> expected = original;
    std::string error;
    ASSERT_TRUE(rel::relocate_rel(expected, buffer, bss, &error)) << error;
    rel::Module m;
    ASSERT_TRUE(rel::parse_rel(original, &m, &error)) << error;
    for (size_t i = 0; i < m.sections.size(); ++i) {
      const rel::Section& s = m.sections[i];
      if (!s.offset || !s.size) continue;
      EXPECT_TRUE(std::equal(expected.begin() + s.offset, expected.begin() + s.offset + s.size, head + 16 + s.offset))
          << "section " << i;
    }
    // OSLink turned the prolog into an address inside the module's code.
    const uint32_t prolog = be::load32(head + 16 + 0x34);
    const rel::Section& code = m.sections[m.prolog_section];
    EXPECT_EQ(prolog, buffer + code.offset + m.prolog);
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The recorded results are those of a qemu-ppc run now, on both CPU models, and name every
// kernel the title reports.
TEST(Title, QemuReferenceMatchesTheRecordedResults) {
  const std::vector<uint8_t> recorded_bytes = read(TITLE_EXPECTED);
  const std::string recorded(recorded_bytes.begin(), recorded_bytes.end());
  for (const char* cpu : {"", " -cpu 750cl"}) {
    int status = 0;
    const std::string out = run(quote(QEMU) + cpu + " " + quote(REFERENCE_ELF), &status);
    EXPECT_EQ(status, 0) << cpu;
    EXPECT_EQ(out, recorded) << cpu;
  }
  const std::vector<std::string> got = lines(recorded);
  const char* const names[] = {"int_crc32", "int_multiply", "int_divide", "int_int64", "int_bits",
                               "int_sort", "int_switch", "int_calls", "int_bytes", "int_compare",
                               "fp_horner", "fp_matrix", "fp_divide", "fp_convert", "fp_special",
                               "fp_mandelbrot", "fp_series", "switch_interp"};
  ASSERT_EQ(got.size(), std::size(names));
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string prefix = std::string("kernel ") + names[i] + " ";
    ASSERT_EQ(got[i].rfind(prefix, 0), 0u) << got[i];
    const std::string hex = got[i].substr(prefix.size());
    EXPECT_EQ(hex.size(), 8u) << got[i];
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << got[i];
  }
  // The title's program carries the same kernel names (it prints them through OSReport).
  const std::vector<uint8_t> title = read(TITLE_ELF);
  const std::string title_text(title.begin(), title.end());
  for (const char* name : names) EXPECT_NE(title_text.find(name), std::string::npos) << name;
}

// The recorded paired-single results follow from the instructions' definitions on the
// title's inputs: ps0 and ps1 computed independently, all values exact.
TEST(Title, PairedExpectedValuesFollowTheInstructions) {
  const float a0 = 1.5f, a1 = -2.25f, b0 = 3.0f, b1 = 0.5f, c0 = 4.0f, c1 = 8.0f;
  const float want[12] = {
      a0 + b0, a1 + b1,                    // ps_add f4, f1, f2
      a0 * b0, a1 * b1,                    // ps_mul f5, f1, f2
      a0 * b0 + c0, a1 * b1 + c1,          // ps_madd f6, f1(A), f2(C), f3(B)
      a0 + c1, b1,                         // ps_sum0 f7, f1(A), f2(C), f3(B): A0 + B1, C1
      a1, b0,                              // ps_merge10 f8, f1, f2: A1, B0
      -(c0 * a0 - b0), -(c1 * a1 - b1)};   // ps_nmsub f9, f3(A), f1(C), f2(B)
  const std::vector<uint8_t> bytes = read(PAIRED_EXPECTED);
  const std::vector<std::string> got = lines(std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(got.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &want[i], 4);
    char line[32];
    std::snprintf(line, sizeof line, "paired %d %08X", i, bits);
    EXPECT_EQ(got[i], line);
  }
}

}  // namespace
