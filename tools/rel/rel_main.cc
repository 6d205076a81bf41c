// zarn_rel: writes a REL module from a relocatable ELF, resolving imports of the main
// program against its linked ELF.
// Usage: zarn_rel --id N --main MAIN.elf MODULE.o OUTPUT.rel
#include <cstdio>
#include <cstdlib>
#include <string>

#include "portable/files.h"
#include "tools/rel/rel_writer.h"

namespace {

// Reads the whole file and hands its bytes over to the ELF parser. Both kinds of failure are
// reported here with the path, so the caller only has to choose the exit code.
bool load(const char* path, zarn::elf::File* out) {
  auto bytes = zarn::sys::read_file(path);
  std::string error;
  if (!bytes) {
    std::fprintf(stderr, "zarn_rel: cannot read %s\n", path);
    return false;
  }
  if (!zarn::elf::parse(std::move(*bytes), out, &error)) {
    std::fprintf(stderr, "zarn_rel: %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zarn::rel::WriterOptions options;
  const char* main_path = nullptr;
  const char* positional[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--id" && i + 1 < argc) {
      char* end = nullptr;
      // Base 0 accepts hex as well as decimal, so 0x10 is 16. Trailing characters leave *end
      // nonzero, and an empty argument yields 0, which is refused like the main program's id.
      unsigned long id = std::strtoul(argv[++i], &end, 0);
      if (!end || *end || id == 0 || id > 0xFFFFFFFFul) {
        std::fprintf(stderr, "zarn_rel: bad module id %s\n", argv[i]);
        return 2;
      }
      options.module_id = uint32_t(id);
    } else if (arg == "--main" && i + 1 < argc) {
      main_path = argv[++i];
    } else if (count < 2 && arg.rfind("--", 0) != 0) {
      positional[count++] = argv[i];
    } else {
      // An unknown option, an option without its value or a third positional argument ends here; a
      // count of 3 makes the check below print the usage.
      count = 3;
      break;
    }
  }
  if (count != 2 || !main_path) {
    std::fprintf(stderr, "usage: zarn_rel --id N --main MAIN.elf MODULE.o OUTPUT.rel\n");
    return 2;
  }
  zarn::elf::File main_program, module;
  // Exit code 1 means that a file or its contents failed, 2 that the command line was wrong.
  if (!load(main_path, &main_program) || !load(positional[0], &module)) return 1;
  std::vector<uint8_t> rel;
  std::string error;
  if (!zarn::rel::write_rel(module, zarn::rel::main_symbols(main_program), options, &rel, &error)) {
    std::fprintf(stderr, "zarn_rel: %s: %s\n", positional[0], error.c_str());
    return 1;
  }
  // The output is touched only after write_rel has succeeded, so a refused module leaves an
  // existing REL as it was.
  if (!zarn::sys::replace_file(positional[1], rel, &error)) {
    std::fprintf(stderr, "zarn_rel: cannot write %s: %s\n", positional[1], error.c_str());
    return 1;
  }
  return 0;
}
