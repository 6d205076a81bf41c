// zarn_ucode: writes the test title's DSP microcode images as C source, each an image whose
// IRAM hash is the one given, so that the DSP emulation takes it for that microcode.
// Usage: zarn_ucode OUTPUT.c NAME=HASH:SIZE ...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "portable/files.h"
#include "tools/audio_data/c_source.h"
#include "tools/audio_data/ucode_image.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zarn_ucode OUTPUT.c NAME=HASH:SIZE ...\n");
    return 2;
  }
  std::string text = "/* Written by zarn_ucode: DSP microcode images of the test title. */\n";
  for (int i = 2; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t eq = item.find('='), colon = item.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) {
      std::fprintf(stderr, "zarn_ucode: %s is not NAME=HASH:SIZE\n", argv[i]);
      return 2;
    }
    const std::string name = item.substr(0, eq);
    char* end = nullptr;
    const unsigned long hash = std::strtoul(item.c_str() + eq + 1, &end, 16);
    const unsigned long size = std::strtoul(item.c_str() + colon + 1, nullptr, 10);
    if (end != item.c_str() + colon || size < 32 || size % 32 || size > 0x10000 || hash > 0xFFFFFFFFul) {
      std::fprintf(stderr, "zarn_ucode: %s: hash in hex, size a multiple of 32 up to 65536\n", argv[i]);
      return 2;
    }
    const auto image = zarn::audio_data::forge_ucode_image("zarn stand-in microcode " + name, uint32_t(size),
                                                           uint32_t(hash));
    text += zarn::audio_data::c_byte_array(name, image);
  }
  std::string error;
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  if (!zarn::sys::replace_file(argv[1], bytes, &error)) {
    std::fprintf(stderr, "zarn_ucode: cannot write %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
